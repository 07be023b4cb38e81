#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora {

// The settings file, read and written at every call: nothing is cached, keys keep file order, a new key
// goes after the existing keys of its section, a missing file reads as empty. Each write replaces the file
// atomically; a refused write raises EIniFileException "Unable to write to <full path>".
class TIniFile
{
public:
    explicit TIniFile(QString fileName);
    const QString &fileName() const { return m_fileName; }

    QByteArray ReadText(const QByteArray &section, const QByteArray &key, const QByteArray &defaultValue) const;
    void WriteText(const QByteArray &section, const QByteArray &key, const QByteArray &value);
    qint32 ReadNumber(const QByteArray &section, const QByteArray &key, qint32 defaultValue) const;
    void WriteNumber(const QByteArray &section, const QByteArray &key, qint32 value);
    bool ReadFlag(const QByteArray &section, const QByteArray &key, bool defaultValue) const;
    void WriteFlag(const QByteArray &section, const QByteArray &key, bool value);
    // Key names of a section in file order; an empty name ends the listing.
    QList<QByteArray> ListKeys(const QByteArray &section) const;

private:
    QString m_fileName;
};

// The executable's full path with its extension changed to ".INI".
QString SettingsFilePath();

} // namespace velmora

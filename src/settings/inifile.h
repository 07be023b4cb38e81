#pragma once

#include "settings/inidocument.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>

namespace velmora {

// The settings file, seen afresh at every call: the file is parsed once per object and again only when it
// changed on disk. Keys keep file order, a new key goes after the existing keys of its section, a missing
// file reads as empty. A write that changes the file replaces it atomically under a lock file beside it, so
// two programs never lose each other's writes; a refused write raises EIniFileException
// "Unable to write to <full path> (<reason>)". A file that cannot be read is never rewritten, nor one that
// is read-only by its mode, not the user's own or reached through another user's symbolic link. A new file
// is its owner's alone, mode 0600 (saved messages may hold secrets); a rewritten one keeps its mode.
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
    // Applies `change` to the file as it stands under its lock and writes the result back once, when it
    // changed: a change worked out from what the file holds then is never lost to another program's write.
    // The values it sets must pass IniDocument::canHold.
    void Update(const std::function<void(IniDocument &)> &change);
    // Whether a write would be taken: the file (or where its links lead) passes the rules above and the user
    // may read and write it, or, when there is none, its folder exists and the user may make files in it.
    bool canWrite() const;

private:
    // What identifies one version of the file on disk.
    struct Stamp
    {
        bool exists = false;
        bool regular = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        timespec modified {};
        bool operator==(const Stamp &other) const;
    };

    Stamp stamp() const;
    void refresh() const;
    void load() const;
    struct Target
    {
        QString path;
        int mode = -1; // of the file there now; -1 when there is none
    };

    Target writeTarget() const;
    void write(const Target &target, const QByteArray &data) const;
    [[noreturn]] void refuse(const QString &reason) const;

    QString m_fileName;
    mutable IniDocument m_document;
    mutable Stamp m_stamp;
    mutable bool m_loaded = false;
    mutable bool m_readable = true;
    // False while the file's time stamp is too recent to tell a later change of the same size apart.
    mutable bool m_settled = false;
};

} // namespace velmora

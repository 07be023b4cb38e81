#include "settings/inifile.h"

#include "core/errors.h"
#include "core/filename.h"
#include "core/inttext.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <string>

// The Debian header keeps its template bodies behind SI_IMPLEMENTATION; we want the header-only form.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace velmora {

namespace {

// Longest key listing, counting a terminator after each name and one at the end.
constexpr qsizetype ListKeysCapacity = 16384;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// SimpleIni trims the blanks on both sides of a value. A trailing blank is part of what the user wrote
// ("2 " is not a number), so each value is quoted after its leading blanks; with quote parsing on,
// SimpleIni strips exactly that pair of quotes and keeps the rest whole.
QByteArray quoteValues(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 8 + 16);
    const char *d = data.constData();
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && d[end] != '\r' && d[end] != '\n')
            ++end;
        qsizetype p = i;
        while (p < end && isBlank(d[p]))
            ++p;
        const char *eq = std::find(d + p, d + end, '=');
        const bool keyLine = p < end && d[p] != ';' && d[p] != '#' && d[p] != '[' && eq != d + end && eq != d + p;
        if (keyLine) {
            qsizetype v = (eq - d) + 1;
            while (v < end && isBlank(d[v]))
                ++v;
            out.append(d + i, v - i).append('"').append(d + v, end - v).append('"');
        } else {
            out.append(d + i, end - i);
        }
        if (end < n)
            out.append(d[end]);
        i = end + 1;
    }
    return out;
}

// SimpleIni puts two blank lines before each section after the first; one is enough.
class CompactWriter : public CSimpleIniA::OutputWriter
{
public:
    explicit CompactWriter(std::string &out)
        : m_out(out)
    {
    }
    void Write(const char *text) override
    {
        if (text[0] == '\n' && text[1] == '\0' && m_out.ends_with("\n\n"))
            return;
        m_out.append(text);
    }

private:
    std::string &m_out;
};

// False when the file is there but cannot be read or parsed; a missing file loads as empty.
bool load(CSimpleIniA &ini, const QString &fileName)
{
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetSpaces(false);
    ini.SetQuotes(true);
    QFile file(fileName);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = quoteValues(file.readAll());
    else if (file.exists())
        return false;
    const bool loaded = ini.LoadData(data.constData(), size_t(data.size())) >= 0;
    if (!loaded)
        ini.Reset();
    // Values are written back as they are held.
    ini.SetQuotes(false);
    return loaded;
}

} // namespace

TIniFile::TIniFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QByteArray TIniFile::ReadText(const QByteArray &section, const QByteArray &key, const QByteArray &defaultValue) const
{
    CSimpleIniA ini;
    load(ini, m_fileName);
    const char *value = ini.GetValue(section.constData(), key.constData(), nullptr);
    if (!value || !*value)
        return defaultValue;
    return QByteArray(value);
}

void TIniFile::WriteText(const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    const QString refused = QStringLiteral("Unable to write to ") + QFileInfo(m_fileName).absoluteFilePath();
    CSimpleIniA ini;
    // Rewriting a file we could not read would throw its other settings away.
    if (!load(ini, m_fileName))
        throw EIniFileException(refused);
    std::string data;
    CompactWriter writer(data);
    if (ini.SetValue(section.constData(), key.constData(), value.constData()) < 0 || ini.Save(writer, false) < 0)
        throw EIniFileException(refused);

    // Written beside the old file and renamed over it, so a crash never leaves half a settings file.
    // Unbuffered, because a buffered QSaveFile commits a file cut short by a full disk as if it were whole.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || file.write(data.data(), qint64(data.size())) != qint64(data.size()) || !file.commit())
        throw EIniFileException(refused);
}

qint32 TIniFile::ReadNumber(const QByteArray &section, const QByteArray &key, qint32 defaultValue) const
{
    return StrToIntDef(ReadText(section, key, QByteArray()), defaultValue);
}

void TIniFile::WriteNumber(const QByteArray &section, const QByteArray &key, qint32 value)
{
    WriteText(section, key, IntToStr(value));
}

bool TIniFile::ReadFlag(const QByteArray &section, const QByteArray &key, bool defaultValue) const
{
    return ReadNumber(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteFlag(const QByteArray &section, const QByteArray &key, bool value)
{
    WriteText(section, key, value ? QByteArray("1") : QByteArray("0"));
}

QList<QByteArray> TIniFile::ListKeys(const QByteArray &section) const
{
    CSimpleIniA ini;
    load(ini, m_fileName);
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section.constData(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());

    QList<QByteArray> names;
    qsizetype used = 1;
    for (const CSimpleIniA::Entry &entry : keys) {
        const QByteArray name(entry.pItem);
        if (name.isEmpty() || used + name.size() + 1 > ListKeysCapacity)
            break;
        used += name.size() + 1;
        names.append(name);
    }
    return names;
}

QString SettingsFilePath()
{
    return ChangeFileExt(QCoreApplication::applicationFilePath(), QStringLiteral(".INI"));
}

} // namespace velmora

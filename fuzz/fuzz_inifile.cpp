// The settings file under random contents and the program's own writes: after each write every other key
// reads as before, the written key reads back, and writing the same values again leaves the file byte for
// byte as it was.
#include "core/hex.h"
#include "core/inttext.h"
#include "fuzzcheck.h"
#include "settings/inidocument.h"
#include "settings/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>

using namespace velmora;

namespace {

const QByteArray Main = "TfrmVelmoraMain";
const QByteArray MainKeys[] = {"ComposeDataType", "ComposeHeaderLength", "ComposeData", "HeaderSettings", "PreviewFirst"};
const QByteArray Connect = "TfrmConnect";
const QByteArray ConnectKeys[] = {"ActiveHost", "ActivePort"};
const QByteArray Histories[] = {"TfrmConnect.Hosts", "TfrmConnect.Ports"};
// No stored value can hold a line break, so this never reads back from the file.
const QByteArray Missing = "\n(missing)";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("\n(unreadable)");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
}

QByteArray take(FuzzedDataProvider &input, size_t most)
{
    const std::string s = input.ConsumeRandomLengthString(most);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Names that may be sections of the file: the program's own and whatever stands in brackets on a line.
QList<QByteArray> candidateSections(const QByteArray &text)
{
    QList<QByteArray> names{Main, Connect, Histories[0], Histories[1]};
    QByteArray normalized = text;
    normalized.replace('\r', '\n');
    for (const QByteArray &line : normalized.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.contains(']') && names.size() < 24) {
            names.append(trimmed.mid(1, trimmed.indexOf(']') - 1));
            names.append(trimmed.mid(1, trimmed.lastIndexOf(']') - 1).trimmed());
        }
    }
    return names;
}

struct Setting {
    QByteArray section, key, value;
    bool sameKey(const QByteArray &s, const QByteArray &k) const
    {
        return section.toLower() == s.toLower() && key.toLower() == k.toLower();
    }
};

// Every key of the candidate sections as the file holds it, empty names and empty values included.
QList<Setting> snapshot(const QByteArray &text, const QList<QByteArray> &sections)
{
    const IniDocument document(text);
    QList<Setting> all;
    for (const QByteArray &section : sections) {
        document.forEachKey(section, [&](const QByteArray &key) {
            all.append({section, key, document.value(section, key).value_or(Missing)});
            return true;
        });
    }
    return all;
}

// One write the program makes: a compose setting, a last pick, or a history entry (any text, empty value).
Setting programWrite(FuzzedDataProvider &input)
{
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        const QByteArray key = MainKeys[input.ConsumeIntegralInRange<size_t>(0, std::size(MainKeys) - 1)];
        if (key == "ComposeData")
            return {Main, key, StrToHex(take(input, 64))};
        if (key.startsWith("Compose"))
            return {Main, key, IntToStr(input.ConsumeIntegralInRange(-1, 3))};
        return {Main, key, input.ConsumeBool() ? "1" : "0"};
    }
    case 1:
        return {Connect, ConnectKeys[input.ConsumeBool() ? 1 : 0], IntToStr(input.ConsumeIntegral<qint32>())};
    default:
        return {Histories[input.ConsumeBool() ? 1 : 0], take(input, 32), QByteArray()};
    }
}

QString folder()
{
    // Each write syncs the file to disk; a memory file system keeps that cheap.
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        auto memory = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/velmora-fuzz-XXXXXX"));
        return memory->isValid() ? std::move(memory) : std::make_unique<QTemporaryDir>();
    }();
    FUZZ_CHECK(dir->isValid());
    return dir->path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString path = folder() + QStringLiteral("/velmora.INI");
    const QByteArray original = take(input, 2048);
    writeFile(path, original);
    const QList<QByteArray> sections = candidateSections(original);

    TIniFile ini(path);
    QList<Setting> written;
    for (int step = 0; step < 8 && input.remaining_bytes() > 0; ++step) {
        const Setting s = programWrite(input);
        const QList<Setting> before = snapshot(readFile(path), sections);
        ini.WriteText(s.section, s.key, s.value);
        written.append(s);

        // The written key reads back; every other key, and every earlier write not overwritten since, as before.
        const QByteArray fileAfter = readFile(path);
        const IniDocument after(fileAfter);
        TIniFile fresh(path);
        FUZZ_CHECK(after.value(s.section, s.key) == s.value);
        FUZZ_CHECK(fresh.ReadText(s.section, s.key, Missing) == (s.value.isEmpty() ? Missing : s.value));
        for (const Setting &other : before) {
            if (!other.sameKey(s.section, s.key))
                FUZZ_CHECK(after.value(other.section, other.key).value_or(Missing) == other.value);
        }
        for (qsizetype i = 0; i + 1 < written.size(); ++i) {
            bool overwritten = false;
            for (qsizetype j = i + 1; j < written.size(); ++j)
                overwritten = overwritten || written[j].sameKey(written[i].section, written[i].key);
            if (!overwritten)
                FUZZ_CHECK(after.value(written[i].section, written[i].key) == written[i].value);
        }
        // The same value once more changes nothing.
        ini.WriteText(s.section, s.key, s.value);
        FUZZ_CHECK(readFile(path) == fileAfter);
    }

    // All the writes again, as the next run's procedures would make them: the file stays as it is.
    const QByteArray fileAfter = readFile(path);
    TIniFile again(path);
    for (const Setting &s : written)
        again.WriteText(s.section, s.key, s.value);
    FUZZ_CHECK(readFile(path) == fileAfter);
    FUZZ_CHECK(QDir(folder()).entryList(QDir::Files | QDir::Hidden) == QStringList{QStringLiteral("velmora.INI")});
    return 0;
}

/*
 * Checks how four 16-bit version parts are formatted as "Version a.b.c Build d" and how a version
 * record is found in a file's bytes. The file rows write fixtures into a temporary folder while
 * the data function runs, so initTestCase must confirm that folder first. Each lookup that finds
 * no whole record, and each missing path or folder, must give an empty result.
 */
#include "ui/fileversion.h"
#include "testversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>

using namespace velmora;

namespace {

// A version record as a build embeds it, assembled at run time so that this test's own
// executable does not carry a second, fake one.
QByteArray foreignRecord(quint16 a, quint16 b, quint16 c, quint16 d)
{
    // The marker is kept reversed in the literal and turned round here, so the marker bytes appear
    // only in memory at run time.
    QByteArray marker("REVELIF-AROMLEV\x7f");
    std::reverse(marker.begin(), marker.end());
    // Each part goes out low byte first, so 300 becomes 0x2C then 0x01, giving a record eight
    // bytes longer than the marker.
    for (quint16 part : {a, b, c, d})
        marker.append(char(part & 0xFF)).append(char(part >> 8));
    return marker;
}

} // namespace

class TestFileVersion : public QObject
{
    Q_OBJECT

private slots:
    // A failure here stops every test function, since no fixture file could be written.
    void initTestCase();
    void formatFileVersion_data();
    void formatFileVersion();
    void fileVersionText_data();
    void fileVersionText();

private:
    // The folder and the fixtures written into it are removed when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestFileVersion::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestFileVersion::formatFileVersion_data()
{
    QTest::addColumn<QList<int>>("parts");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("all zero") << QList<int>{0, 0, 0, 0} << QByteArray("Version 0.0.0 Build 0");
    QTest::newRow("all 65535") << QList<int>{65535, 65535, 65535, 65535}
                               << QByteArray("Version 65535.65535.65535 Build 65535");
    QTest::newRow("this program") << QList<int>(std::begin(VersionParts), std::end(VersionParts))
                                  << QByteArray(AboutVersionText);
    QTest::newRow("parts keep their order") << QList<int>{4, 3, 2, 1} << QByteArray("Version 4.3.2 Build 1");
}

void TestFileVersion::formatFileVersion()
{
    QFETCH(QList<int>, parts);
    QFETCH(QByteArray, text);
    QCOMPARE(FormatFileVersion(quint16(parts[0]), quint16(parts[1]), quint16(parts[2]), quint16(parts[3])), text);
}

void TestFileVersion::fileVersionText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("text");

    const auto write = [this](const QString &name, const QByteArray &content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // An open failure or a short write ends the whole run, because a data row cannot report a
        // failure itself.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        return path;
    };
    // Padding both sides puts the record in the middle of the file rather than at either edge.
    const QByteArray junk(5000, '\x90');

    QTest::newRow("this executable") << QCoreApplication::applicationFilePath() << QByteArray(AboutVersionText);
    QTest::newRow("another file's version")
        << write(QStringLiteral("other"), junk + foreignRecord(7, 65535, 0, 300) + junk)
        << QByteArray("Version 7.65535.0 Build 300");
    QTest::newRow("plain file") << write(QStringLiteral("plain.txt"), "no version here\n") << QByteArray();
    QTest::newRow("empty file") << write(QStringLiteral("empty"), QByteArray()) << QByteArray();
    // Dropping one byte cuts the build part in half, so this partial record must give no text.
    QTest::newRow("record cut short") << write(QStringLiteral("cut"), junk + foreignRecord(1, 2, 3, 4).chopped(1))
                                      << QByteArray();
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("missing")) << QByteArray();
    QTest::newRow("a folder") << m_dir.path() << QByteArray();
}

void TestFileVersion::fileVersionText()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, text);
    QCOMPARE(FileVersionText(path), text);
}

QTEST_GUILESS_MAIN(TestFileVersion)
#include "test_fileversion.moc"

#include "core/dumprow.h"

#include <QByteArray>
#include <QTest>

#include <cstring>
#include <memory>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::DumpRowWriter)

namespace {

// The plain rule, byte by byte: row `row` of the dump of [data, data+size) and its CR LF.
QByteArray referenceRow(const unsigned char *data, qsizetype size, qsizetype row)
{
    QByteArray hex;
    QByteArray chars;
    for (qsizetype i = 16 * row; i < 16 * row + 16; ++i) {
        if (i < size) {
            hex += QByteArray::number(data[i], 16).toUpper().rightJustified(2, '0') + ' ';
            chars += data[i] >= 29 ? char(data[i]) : '~';
        } else {
            hex += "   ";
            chars += ' ';
        }
    }
    return hex + ' ' + chars + "\r\n";
}

} // namespace

class TestDumpRow : public QObject
{
    Q_OBJECT

private slots:
    void writersAgreeWithTheRule_data();
    void writersAgreeWithTheRule();
};

void TestDumpRow::writersAgreeWithTheRule_data()
{
    QTest::addColumn<DumpRowWriter>("writer");
    QTest::addColumn<int>("offset"); // of the data in its buffer, so most inputs are unaligned
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<bool>("allValues"); // the bytes 0 to 255 in order, else a mix of control, text and high bytes

    for (const DumpRowWriter w : {DumpRowWriter::Portable, DumpRowWriter::Ssse3, DumpRowWriter::Avx512}) {
        const char *name = DumpRowWriterName(w);
        QTest::addRow("%s: all byte values", name) << w << 0 << 256 << 0 << 17 << true;
        QTest::addRow("%s: all byte values at offset 3", name) << w << 3 << 256 << 0 << 17 << true;
        for (int offset : {0, 1})
            for (int size = 0; size <= 16; ++size)
                QTest::addRow("%s: %d bytes at offset %d", name, size, offset) << w << offset << size << 0 << 1 << false;
        // 62 full rows (groups of four and a remainder) and a short one.
        QTest::addRow("%s: many rows", name) << w << 5 << 1000 << 0 << 63 << false;
        QTest::addRow("%s: rows from the middle", name) << w << 5 << 1000 << 3 << 9 << false;
        QTest::addRow("%s: the short row and blank ones past the end", name) << w << 7 << 1000 << 61 << 4 << false;
        QTest::addRow("%s: a blank last row", name) << w << 1 << 64 << 2 << 3 << false;
    }
}

void TestDumpRow::writersAgreeWithTheRule()
{
    QFETCH(DumpRowWriter, writer);
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(int, firstRow);
    QFETCH(int, rowCount);
    QFETCH(bool, allValues);
    if (!SupportedDumpRowWriters().contains(writer))
        QSKIP(qPrintable(QStringLiteral("this processor lacks the instructions of the %1 writer; it is not tested here")
                             .arg(QLatin1String(DumpRowWriterName(writer)))));

    // Exactly as large as the data, so that a sanitizer build catches a read past its end.
    const auto buffer = std::make_unique<unsigned char[]>(size_t(offset + size));
    const unsigned char *data = buffer.get() + offset;
    for (int i = 0; i < size; ++i)
        buffer[size_t(offset + i)] = static_cast<unsigned char>(allValues ? i : (i * 29 + 250) % 256);

    QByteArray expected;
    for (int r = firstRow; r < firstRow + rowCount; ++r)
        expected += referenceRow(data, size, r);

    constexpr int Guard = 16;
    QByteArray out(Guard + 67 * rowCount + Guard, '#');
    WriteDumpRows(writer, reinterpret_cast<const char *>(data), size, firstRow, rowCount, out.data() + Guard);
    QCOMPARE(out.mid(Guard, 67 * rowCount), expected);
    QCOMPARE(out.left(Guard) + out.right(Guard), QByteArray(2 * Guard, '#'));
}

QTEST_APPLESS_MAIN(TestDumpRow)
#include "test_dumprow.moc"

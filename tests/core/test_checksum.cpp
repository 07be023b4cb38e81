/*
 * Checks the checksum module in three ways: against known check values over "123456789", against a
 * slow bit-at-a-time CRC, and against whole frames. Each data-driven slot has a _data partner that
 * builds the rows, and QtTest runs the slot once for each row. Together the slots cover names,
 * values, sizes and byte order. They also check that catalogue CRCs and Custom CRC agree, that
 * unknown kinds give nothing, that table CRCs match the reference for random parameters, and that
 * frameNote gives the right text.
 */
#include "core/checksum.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace velmora;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so only well-formed hex text
// should be passed here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The CRC as catalogues define it, one bit at a time: no tables, no reflected register.
quint32 referenceCrc(const CrcParams &p, const QByteArray &data)
{
    // The shift is done in 64 bits so that width 32 gives 0xFFFFFFFF rather than shifting a 32-bit
    // one by 32. Width 5 gives mask 0x1F.
    const quint64 mask = (quint64(1) << p.width) - 1;
    quint64 reg = p.init & mask;
    for (const char c : data) {
        for (int i = 0; i < 8; ++i) {
            // With refin the bits of each byte are taken from the least significant one up,
            // otherwise from bit 7 down.
            const int bit = p.refin ? (uchar(c) >> i) & 1 : (uchar(c) >> (7 - i)) & 1;
            // Direct form: the incoming bit is compared with the register's top bit, and the
            // polynomial is applied after the shift only when they differ. That is why init is
            // used unchanged rather than being pre-shifted.
            const bool top = ((reg >> (p.width - 1)) & 1) != quint64(bit);
            reg = (reg << 1) & mask;
            // Masking poly means callers may pass bits above the width; they are ignored.
            if (top)
                reg ^= p.poly & mask;
        }
    }
    // refout mirrors only the low width bits. With width 12, bit 0 moves to bit 11.
    if (p.refout) {
        quint64 r = 0;
        for (int i = 0; i < p.width; ++i)
            r |= ((reg >> i) & 1) << (p.width - 1 - i);
        reg = r;
    }
    // xorout is masked as well, so a 32-bit random xorout still gives a result within the width.
    return quint32((reg ^ p.xorout) & mask);
}

} // namespace

// QtTest runs each private slot as a test function.
class TestChecksum : public QObject
{
    Q_OBJECT

private slots:
    void catalogue_data();
    void catalogue();
    void customCheckValues_data();
    void customCheckValues();
    void modbusRequest();
    void unknownKindsAreNone();
    void tablesMatchBitByBit();
    void frameNote_data();
    void frameNote();
};

// The wire column is the check value in the kind's default order. MODBUS 0x4B37 goes out as 37 4B
// because its usual order is low byte first. The CRC-32 rows go out high byte first.
void TestChecksum::catalogue_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("check");
    QTest::addColumn<QByteArray>("wire"); // the check value in the algorithm's usual order

    QTest::newRow("SUM8") << int(Sum8) << QByteArray("SUM8") << 0xDDu << hex("DD");
    QTest::newRow("XOR8") << int(Xor8) << QByteArray("XOR8") << 0x31u << hex("31");
    QTest::newRow("LRC") << int(Lrc) << QByteArray("LRC") << 0x23u << hex("23");
    QTest::newRow("CRC-8/SMBUS") << int(Crc8Smbus) << QByteArray("CRC-8/SMBUS") << 0xF4u << hex("F4");
    QTest::newRow("CRC-16/MODBUS") << int(Crc16Modbus) << QByteArray("CRC-16/MODBUS") << 0x4B37u << hex("374B");
    QTest::newRow("CRC-16/IBM-3740") << int(Crc16Ibm3740) << QByteArray("CRC-16/IBM-3740") << 0x29B1u << hex("29B1");
    QTest::newRow("CRC-16/XMODEM") << int(Crc16Xmodem) << QByteArray("CRC-16/XMODEM") << 0x31C3u << hex("31C3");
    QTest::newRow("CRC-16/KERMIT") << int(Crc16Kermit) << QByteArray("CRC-16/KERMIT") << 0x2189u << hex("8921");
    QTest::newRow("CRC-16/ARC") << int(Crc16Arc) << QByteArray("CRC-16/ARC") << 0xBB3Du << hex("3DBB");
    QTest::newRow("CRC-32/ISO-HDLC") << int(Crc32IsoHdlc) << QByteArray("CRC-32/ISO-HDLC") << 0xCBF43926u
                                     << hex("CBF43926");
    QTest::newRow("CRC-32/ISCSI") << int(Crc32Iscsi) << QByteArray("CRC-32/ISCSI") << 0xE3069283u << hex("E3069283");
}

void TestChecksum::catalogue()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, name);
    QFETCH(uint, check);
    QFETCH(QByteArray, wire);

    QCOMPARE(ChecksumName(kind), name);
    // A Checksum is built from a kind and a byte order. Here the order is the kind's own default.
    const Checksum usual({kind, DefaultChecksumOrder(kind)});
    QCOMPARE(usual.value("123456789"), check);
    // The byte size is 1 for the 8-bit kinds, 2 for the CRC-16 kinds and 4 for the CRC-32 kinds.
    QCOMPARE(usual.size(), wire.size());
    QCOMPARE(usual.bytes("123456789"), wire);
    // The other order is the same bytes reversed.
    const int other = DefaultChecksumOrder(kind) == LowByteFirst ? HighByteFirst : LowByteFirst;
    QByteArray reversed = wire;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(Checksum({kind, other}).bytes("123456789"), reversed);

    // A catalogue CRC's parameters give the same value as "Custom CRC".
    CrcParams params;
    // Only kinds for which CatalogueCrcParams reports parameters take this branch.
    if (CatalogueCrcParams(kind, params)) {
        // This checks the general Crc engine against the catalogue check value.
        QCOMPARE(Crc(params).checkValue(), check);
        // Both sides use HighByteFirst so that only the computation differs, not the ordering.
        QCOMPARE(Checksum({CustomCrc, HighByteFirst, params}).bytes("123456789"),
                 Checksum({kind, HighByteFirst}).bytes("123456789"));
    }
}

// Parameter sets beyond the list, among them the ones whose input and output reflection differ.
void TestChecksum::customCheckValues_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<uint>("poly");
    QTest::addColumn<uint>("init");
    QTest::addColumn<bool>("refin");
    QTest::addColumn<bool>("refout");
    QTest::addColumn<uint>("xorout");
    QTest::addColumn<uint>("check");

    // Widths 5 and 12 test registers that are not whole bytes. The UMTS row is the one where refin
    // and refout differ.
    QTest::newRow("CRC-8/MAXIM-DOW") << 8 << 0x31u << 0x00u << true << true << 0x00u << 0xA1u;
    QTest::newRow("CRC-16/GENIBUS") << 16 << 0x1021u << 0xFFFFu << false << false << 0xFFFFu << 0xD64Eu;
    QTest::newRow("CRC-32/BZIP2") << 32 << 0x04C11DB7u << 0xFFFFFFFFu << false << false << 0xFFFFFFFFu
                                  << 0xFC891918u;
    QTest::newRow("CRC-32/MPEG-2") << 32 << 0x04C11DB7u << 0xFFFFFFFFu << false << false << 0u << 0x0376E6E7u;
    QTest::newRow("CRC-12/UMTS: refin off, refout on") << 12 << 0x80Fu << 0u << false << true << 0u << 0xDAFu;
    QTest::newRow("CRC-5/USB") << 5 << 0x05u << 0x1Fu << true << true << 0x1Fu << 0x19u;
}

void TestChecksum::customCheckValues()
{
    QFETCH(int, width);
    QFETCH(uint, poly);
    QFETCH(uint, init);
    QFETCH(bool, refin);
    QFETCH(bool, refout);
    QFETCH(uint, xorout);
    QFETCH(uint, check);
    const CrcParams params{width, poly, init, refin, refout, xorout};
    QCOMPARE(Crc(params).checkValue(), check);
    // This also validates referenceCrc itself, which tablesMatchBitByBit then relies on.
    QCOMPARE(referenceCrc(params, "123456789"), check);
    // Size is the width rounded up to whole bytes: 5 gives 1, 12 gives 2, 32 gives 4.
    QCOMPARE(Checksum({CustomCrc, HighByteFirst, params}).size(), (width + 7) / 8);
}

void TestChecksum::modbusRequest()
{
    // A Modbus read request. Its CRC is sent as C5 CD, low byte first.
    const QByteArray request = hex("01030000000A");
    QCOMPARE(Checksum({Crc16Modbus, LowByteFirst}).bytes(request), hex("C5CD"));
    QCOMPARE(Checksum({Crc16Modbus, HighByteFirst}).bytes(request), hex("CDC5"));
    QByteArray packet = request;
    // packet already holds the request, so appending the CRC of request makes the full frame.
    Checksum({Crc16Modbus, LowByteFirst}).append(packet, request);
    QCOMPARE(packet, hex("01030000000AC5CD"));
}

void TestChecksum::unknownKindsAreNone()
{
    // Out-of-range kinds behave like NoChecksum: negative, one past the last, and far beyond.
    for (int kind : {int(NoChecksum), -1, ChecksumKindCount, 1000}) {
        const Checksum none({kind, LowByteFirst});
        QCOMPARE(none.size(), 0);
        QCOMPARE(none.bytes("123456789"), QByteArray());
        QCOMPARE(ChecksumName(kind), QByteArray());
        QCOMPARE(none.frameNote(hex("0001"), 2), QByteArray());
    }
}

// Random parameter sets of every width and random inputs, at every alignment and across the 8-byte steps.
void TestChecksum::tablesMatchBitByBit()
{
    // The seed is printed on failure so a failing run can be repeated with the same inputs.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    const QByteArray buffer = [&rng] {
        QByteArray b(300, Qt::Uninitialized);
        for (char &c : b)
            c = char(rng.bounded(256));
        return b;
    }();
    QElapsedTimer timer;
    timer.start();
    // The loop stops after 3000 rounds or 20 seconds, whichever comes first.
    for (int round = 0; round < 3000 && timer.elapsed() < 20000; ++round) {
        CrcParams p;
        // The first 1500 rounds use 8, 16 or 32 bits (8 shifted left by 0 to 2). The rest use any
        // width from 1 to 32.
        p.width = round < 1500 ? (8 << rng.bounded(3)) : 1 + int(rng.bounded(32));
        // Full 32-bit random values, so the engine must ignore the bits above the width just as
        // the reference does.
        p.poly = rng.generate();
        p.init = rng.generate();
        p.refin = rng.bounded(2) == 1;
        p.refout = rng.bounded(2) == 1;
        p.xorout = rng.generate();
        const Crc crc(p);
        for (int i = 0; i < 4; ++i) {
            // Offsets 0 to 7 put the start at every alignment. Length runs from 0 to the rest of
            // the buffer inclusive, so empty inputs occur.
            const int offset = int(rng.bounded(8));
            const int length = int(rng.bounded(buffer.size() - offset + 1));
            const QByteArray data = buffer.mid(offset, length);
            // The engine reads through a view into the shared buffer at that offset, while the
            // reference gets its own copy.
            if (crc.compute(QByteArrayView(buffer).sliced(offset, length)) != referenceCrc(p, data)) {
                qWarning("seed %u: width %d poly %X init %X refin %d refout %d xorout %X over %d bytes at %d", seed,
                         p.width, p.poly, p.init, p.refin, p.refout, p.xorout, length, offset);
                QFAIL("table CRC differs from the bit-by-bit reference");
            }
        }
    }
}

void TestChecksum::frameNote_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("order");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<QByteArray>("note");

    // An empty note means the checksum matches. With header size 0, the whole frame is data
    // followed by the checksum.
    QTest::newRow("good Modbus request") << int(Crc16Modbus) << int(LowByteFirst) << hex("01030000000AC5CD") << 0
                                         << QByteArray();
    QTest::newRow("bad Modbus request: bytes in wire order")
        << int(Crc16Modbus) << int(LowByteFirst) << hex("01030000000A0000") << 0
        << QByteArray("Checksum mismatch (CRC-16/MODBUS): expected C5 CD, received 00 00");
    QTest::newRow("bad Modbus request, high byte first")
        << int(Crc16Modbus) << int(HighByteFirst) << hex("01030000000AC5CD") << 0
        << QByteArray("Checksum mismatch (CRC-16/MODBUS): expected CD C5, received C5 CD");
    // Only one byte follows the 2-byte header, but CRC-16 needs 2, so the checksum counts as
    // missing. The count in the note excludes the header.
    QTest::newRow("one byte after the header") << int(Crc16Modbus) << int(LowByteFirst) << hex("000141") << 2
                                               << QByteArray("Checksum missing (CRC-16/MODBUS): frame of 1 byte");
    QTest::newRow("header only, SUM8") << int(Sum8) << int(HighByteFirst) << hex("0000") << 2
                                       << QByteArray("Checksum missing (SUM8): frame of 0 bytes");
    // The header is 00 01 and the checksum is 01. Since 00+01 = 01, the checksum covers the header
    // bytes too.
    QTest::newRow("checksum alone after the header covers the header") << int(Sum8) << int(HighByteFirst)
                                                                       << hex("000101") << 2 << QByteArray();
    // 00+02+41 = 43, so the last byte 43 is the correct SUM8.
    QTest::newRow("SUM8 over header and data") << int(Sum8) << int(HighByteFirst) << hex("00024143") << 2
                                               << QByteArray();
    QTest::newRow("SUM8 mismatch") << int(Sum8) << int(HighByteFirst) << hex("00024144") << 2
                                   << QByteArray("Checksum mismatch (SUM8): expected 43, received 44");
    // Three bytes after the header are fewer than the 4 that CRC-32 needs.
    QTest::newRow("CRC-32 of three bytes missing") << int(Crc32IsoHdlc) << int(HighByteFirst) << hex("0003414243")
                                                   << 2 << QByteArray("Checksum missing (CRC-32/ISO-HDLC): frame of 3 bytes");
}

void TestChecksum::frameNote()
{
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(QByteArray, frame);
    QFETCH(int, headerSize);
    QFETCH(QByteArray, note);
    QCOMPARE(Checksum({kind, order}).frameNote(frame, headerSize), note);
}

// Generates main without creating an application object.
QTEST_APPLESS_MAIN(TestChecksum)
#include "test_checksum.moc"

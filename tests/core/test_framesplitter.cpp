/*
 * Checks FrameSplitter, which cuts a byte stream into frames that each start with a 2-byte
 * big-endian length. In ExcludeHeader mode the length counts only the payload; in IncludeHeader
 * mode it counts the header too. For each read, the caller joins the splitter's pending bytes with
 * the new read and passes the block to cut, which lists consecutive FrameCuts from the block's
 * start. Bytes that do not make a whole frame stay pending for the next read.
 */
#include "core/framesplitter.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QTest>

using namespace velmora;

namespace {

// What the splitter hands out: frames as byte strings, a malformed header as "!" plus its two bytes.
struct Outcome {
    // These are frames in arrival order. A malformed header appears as "!" followed by its two
    // bytes.
    QList<QByteArray> frames;
    // This is what is still waiting after the last read.
    QByteArray pending;
};

Outcome feed(FrameSplitter &splitter, const QList<QByteArray> &reads)
{
    Outcome out;
    std::vector<FrameCut> cuts;
    for (const QByteArray &read : reads) {
        // The cut offsets are relative to this joined block, so the pending bytes must come before
        // the read.
        const QByteArray block = splitter.pending() + read;
        cuts.clear();
        splitter.cut(block.constData(), block.size(), cuts);
        qsizetype at = 0;
        for (const FrameCut &c : cuts) {
            // Cuts follow one another from the start of the block, so each frame begins where the
            // previous one ended.
            const QByteArray bytes = block.mid(at, c.length);
            // A non-negative malformedLength marks a header whose length is impossible for the
            // mode.
            out.frames.append(c.malformedLength >= 0 ? QByteArray("!") + bytes : bytes);
            at += c.length;
        }
    }
    out.pending = splitter.pending();
    return out;
}

QByteArray frame(HeaderLengthMode mode, const QByteArray &payload)
{
    // Builds a frame whose header matches the mode, so the splitter can recover it.
    return mode == IncludeHeader ? AddHeaderIncl(payload) : AddHeaderExcl(payload);
}

} // namespace

class TestFrameSplitter : public QObject
{
    Q_OBJECT

private slots:
    void cuts_data();
    void cuts();
    void randomCutsGiveTheFramesSent_data();
    void randomCutsGiveTheFramesSent();
    void expectedLength_data();
    void expectedLength();
};

void TestFrameSplitter::cuts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("pending");

    // fromHex skips the blanks, which are used only to group frames in the rows.
    const auto h = [](const char *hex) { return QByteArray::fromHex(hex); };
    QTest::newRow("two frames joined in one block, exclude")
        << int(ExcludeHeader) << QList<QByteArray>{h("000141 00024243")} << QList<QByteArray>{h("000141"), h("00024243")}
        << QByteArray();
    QTest::newRow("two frames joined in one block, include")
        << int(IncludeHeader) << QList<QByteArray>{h("000341 0004 4243")} << QList<QByteArray>{h("000341"), h("00044243")}
        << QByteArray();
    QTest::newRow("split inside the header")
        << int(ExcludeHeader) << QList<QByteArray>{h("00"), h("03"), h("4142"), h("43")}
        << QList<QByteArray>{h("0003414243")} << QByteArray();
    QTest::newRow("frame over three blocks, then a tail")
        << int(IncludeHeader) << QList<QByteArray>{h("0005"), h("41"), h("4243 00")}
        << QList<QByteArray>{h("0005414243")} << h("00");
    QTest::newRow("empty payload, exclude") << int(ExcludeHeader) << QList<QByteArray>{h("0000 0000")}
                                            << QList<QByteArray>{h("0000"), h("0000")} << QByteArray();
    QTest::newRow("include: header-only frame of length 2") << int(IncludeHeader) << QList<QByteArray>{h("0002")}
                                                            << QList<QByteArray>{h("0002")} << QByteArray();
    // In include mode, lengths 0 and 1 are shorter than the header itself. Each such header is cut
    // as a 2-byte malformed frame.
    QTest::newRow("include: lengths 0 and 1 are malformed, splitting goes on after them")
        << int(IncludeHeader) << QList<QByteArray>{h("0000 0001 000341")}
        << QList<QByteArray>{"!" + h("0000"), "!" + h("0001"), h("000341")} << QByteArray();
    // FFFF is the largest 16-bit length: 65535 payload bytes plus the header. The trailing 00
    // stays pending.
    QTest::newRow("exclude: largest frame") << int(ExcludeHeader)
                                            << QList<QByteArray>{h("ffff") + QByteArray(65535, 'x') + h("00")}
                                            << QList<QByteArray>{h("ffff") + QByteArray(65535, 'x')} << h("00");
    QTest::newRow("incomplete frame waits") << int(ExcludeHeader) << QList<QByteArray>{h("0005 4142")}
                                            << QList<QByteArray>{} << h("00054142");
}

void TestFrameSplitter::cuts()
{
    QFETCH(int, mode);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, pending);

    FrameSplitter splitter;
    splitter.setMode(mode);
    QVERIFY(splitter.splitting());
    const Outcome out = feed(splitter, reads);
    QCOMPARE(out.frames, frames);
    QCOMPARE(out.pending, pending);
    // takePending returns the waiting bytes and clears them.
    QCOMPARE(splitter.takePending(), pending);
    QVERIFY(splitter.pending().isEmpty());
}

void TestFrameSplitter::randomCutsGiveTheFramesSent_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u}) {
        QTest::addRow("exclude, seed %u", seed) << int(ExcludeHeader) << seed;
        QTest::addRow("include, seed %u", seed) << int(IncludeHeader) << seed;
    }
}

void TestFrameSplitter::randomCutsGiveTheFramesSent()
{
    QFETCH(int, mode);
    QFETCH(quint32, seed);

    QRandomGenerator rng(seed);
    QList<QByteArray> sent;
    QByteArray stream;
    for (int i = 0; i < 300; ++i) {
        // Mostly small frames, some empty, a few long enough to span many reads.
        const int size = rng.bounded(10) == 0 ? int(rng.bounded(20000)) : int(rng.bounded(40));
        QByteArray payload(size, Qt::Uninitialized);
        for (char &c : payload)
            c = char(rng.bounded(256));
        sent.append(frame(HeaderLengthMode(mode), payload));
        stream += sent.last();
    }
    QList<QByteArray> reads;
    for (qsizetype at = 0; at < stream.size();) {
        // Each read is 1 to 4 bytes or 1 to 9000 bytes, chosen at random. This splits headers byte
        // by byte and also carries several frames in one read.
        const qsizetype n = qMin<qsizetype>(stream.size() - at, 1 + rng.bounded(rng.bounded(2) ? 4 : 9000));
        reads.append(stream.mid(at, n));
        at += n;
    }

    FrameSplitter splitter;
    splitter.setMode(mode);
    const Outcome out = feed(splitter, reads);
    QCOMPARE(out.frames.size(), sent.size());
    QCOMPARE(out.frames, sent);
    QVERIFY(out.pending.isEmpty());
}

void TestFrameSplitter::expectedLength_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("pending");
    QTest::addColumn<qint64>("expected");

    // expectedLength is the full frame length including the header. With one header byte known, it
    // is 2. With header 0100, it is 256+2 = 258 when excluded and 256 when included.
    QTest::newRow("nothing pending") << int(ExcludeHeader) << QByteArray() << qint64(0);
    QTest::newRow("half a header") << int(ExcludeHeader) << QByteArray::fromHex("01") << qint64(2);
    QTest::newRow("exclude counts the header on top") << int(ExcludeHeader) << QByteArray::fromHex("010041")
                                                      << qint64(258);
    QTest::newRow("include counts it in") << int(IncludeHeader) << QByteArray::fromHex("010041") << qint64(256);
}

void TestFrameSplitter::expectedLength()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, pending);
    QFETCH(qint64, expected);

    FrameSplitter splitter;
    splitter.setMode(mode);
    std::vector<FrameCut> cuts;
    // Incomplete data makes no cuts and is all kept as pending.
    splitter.cut(pending.constData(), pending.size(), cuts);
    QVERIFY(cuts.empty());
    QCOMPARE(splitter.expectedLength(), expected);
}

QTEST_APPLESS_MAIN(TestFrameSplitter)
#include "test_framesplitter.moc"

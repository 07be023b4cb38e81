#include "core/hex.h"
#include "core/logtext.h"
#include "log/logcursor.h"
#include "log/logdocument.h"
#include "log/logsegment.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace velmora;

namespace {

// The log's text as the append rule builds it from whole texts.
struct Reference {
    QByteArray text;
    void entry(const QByteArray &line) { text += AppendedText(text.isEmpty() || text.endsWith("\r\n"), line); }
    void dump(const QByteArray &head, const QByteArray &bytes) { entry(DumpEntryText(head, HexDump(bytes))); }
};

QByteArray allBytes(int count)
{
    QByteArray b(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}

// Rows by word wrap: a line breaks after the last blank that fits (one just past the edge hangs off
// it), a longer word at the edge. The rows of the dumps still in `log` break where a full row does.
QList<LogDocument::Row> naiveRows(const QByteArray &text, int columns, const LogDocument *log = nullptr)
{
    const QByteArray fullRow = HexDump(QByteArray(16, 'A')).left(HexDumpRowWidth);
    std::vector<std::pair<qint64, qint64>> dumps; // where each dump segment starts and ends
    for (qsizetype i = 0; log && i < log->segmentCount(); ++i) {
        if (log->segmentIsDump(i))
            dumps.emplace_back(log->segmentStart(i), log->segmentStart(i + 1));
    }
    auto inDump = [&](qint64 start) {
        const auto it = std::lower_bound(dumps.begin(), dumps.end(), std::pair(start, qint64(0)));
        return it != dumps.begin() && std::prev(it)->first < start && start < std::prev(it)->second;
    };
    QList<LogDocument::Row> rows;
    qint64 start = 0;
    while (true) {
        const qint64 br = text.indexOf("\r\n", start);
        const qint64 end = br < 0 ? text.size() : br;
        const qint64 length = end - start;
        const bool dumpRow = length == HexDumpRowWidth && inDump(start)
            && text.mid(start, length) != QByteArray(HexDumpRowWidth, '-');
        const char *line = dumpRow ? fullRow.constData() : text.constData() + start;
        qint64 s = 0;
        do {
            qint64 next = length;
            if (length - s > columns) {
                next = s + columns;
                for (qint64 b = s + columns; b >= s; --b) {
                    if (line[b] == ' ') {
                        next = b + 1;
                        break;
                    }
                }
            }
            rows.append({start + s, next - s});
            s = next;
        } while (s < length);
        if (br < 0)
            break;
        start = br + 2;
    }
    return rows;
}

} // namespace

class TestLogDocument : public QObject
{
    Q_OBJECT

private slots:
    void appendRule_data();
    void appendRule();
    void wordWrap_data();
    void wordWrap();
    void rowsOfDumps_data();
    void rowsOfDumps();
    void editInsideDump();
    void editsMatchPlainText_data();
    void editsMatchPlainText();
    void writeToEqualsText();
    void bytesOutliveTheCallersBuffer();
    void readStraightIntoTheLog();
    void caretSteps_data();
    void caretSteps();
};

// Each step: 'e' text entry, 'n' empty entry, 'd' dump entry of N bytes, 't' typed text at the end, 'x' delete
// the last byte.
void TestLogDocument::appendRule_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("first entry") << QStringList{u"e"_qs};
    QTest::newRow("empty dump") << QStringList{u"d0"_qs};
    QTest::newRow("dumps of 15, 16 and 17 bytes") << QStringList{u"d15"_qs, u"d16"_qs, u"d17"_qs};
    QTest::newRow("every byte value") << QStringList{u"d256"_qs, u"e"_qs};
    QTest::newRow("typed text, then entries") << QStringList{u"e"_qs, u"t"_qs, u"e"_qs, u"e"_qs};
    QTest::newRow("typed text, then dumps") << QStringList{u"d3"_qs, u"t"_qs, u"d40"_qs, u"d1"_qs, u"e"_qs};
    QTest::newRow("final line break deleted") << QStringList{u"d20"_qs, u"x"_qs, u"d5"_qs, u"x"_qs, u"e"_qs};
    QTest::newRow("typed at the start") << QStringList{u"t"_qs, u"d8"_qs};
    QTest::newRow("empty entry after a dump that does not end its line") << QStringList{u"t"_qs, u"d3"_qs, u"n"_qs, u"e"_qs};
    // The sums are kept for every 64 segments: text typed after 64 dumps starts a block of its own.
    QStringList dumps(64, u"d1"_qs);
    QTest::newRow("typed after 64 dumps") << (dumps + QStringList{u"t"_qs, u"d2"_qs, u"x"_qs, u"e"_qs});
}

void TestLogDocument::appendRule()
{
    QFETCH(QStringList, steps);
    LogDocument log;
    Reference ref;
    int n = 0;
    for (const QString &step : steps) {
        const QByteArray head = "[2026/01/02 03:04:05.678] RECV From=(127.0.0.1:" + QByteArray::number(++n)
            + ") To=(127.0.0.1:5000) Length=";
        if (step[0] == u'e') {
            log.appendEntry(head + "0 \xE9\x80\xFF");
            ref.entry(head + "0 \xE9\x80\xFF");
        } else if (step[0] == u'n') {
            log.appendEntry(QByteArray());
            ref.entry(QByteArray());
        } else if (step[0] == u'd') {
            const QByteArray bytes = allBytes(step.mid(1).toInt());
            log.appendDumpEntry(head, bytes);
            ref.dump(head, bytes);
        } else if (step[0] == u't') {
            log.replace(log.size(), 0, "typed \x80");
            ref.text += "typed \x80";
        } else {
            log.replace(log.size() - 1, 1, QByteArray());
            ref.text.chop(1);
        }
        QCOMPARE(log.text(), ref.text);
        QCOMPARE(log.size(), ref.text.size());
        QCOMPARE(log.endsWithCrLf(), ref.text.endsWith("\r\n"));
    }
}

void TestLogDocument::wordWrap_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<QByteArray>>("rows");
    QTest::newRow("fits") << QByteArray("abc def") << 10 << QList<QByteArray>{"abc def"};
    QTest::newRow("empty") << QByteArray() << 5 << QList<QByteArray>{""};
    QTest::newRow("exactly the width") << QByteArray("abcde") << 5 << QList<QByteArray>{"abcde"};
    QTest::newRow("after the last blank that fits")
        << QByteArray("Connected, LocalPort: 34214") << 24 << QList<QByteArray>{"Connected, LocalPort: ", "34214"};
    QTest::newRow("blank just past the edge hangs") << QByteArray("abcde fgh") << 5 << QList<QByteArray>{"abcde ", "fgh"};
    QTest::newRow("long word at the width") << QByteArray("abcdefghij") << 4 << QList<QByteArray>{"abcd", "efgh", "ij"};
    QTest::newRow("word, then a long word")
        << QByteArray("ab cdefghij") << 4 << QList<QByteArray>{"ab ", "cdef", "ghij"};
    QTest::newRow("run of blanks") << QByteArray("ab   cd") << 3 << QList<QByteArray>{"ab  ", " cd"};
    QTest::newRow("leading blank") << QByteArray(" abcdef") << 3 << QList<QByteArray>{" ", "abc", "def"};
    QTest::newRow("one column") << QByteArray("a b") << 1 << QList<QByteArray>{"a ", "b"};
    QTest::newRow("code page bytes are no blanks")
        << QByteArray("\xA0\xA0\xA0 \xA0\xA0") << 4 << QList<QByteArray>{"\xA0\xA0\xA0 ", "\xA0\xA0"};
}

// A line as the log lays it out: rows, and the row of every caret position in it.
void TestLogDocument::wordWrap()
{
    QFETCH(QByteArray, line);
    QFETCH(int, columns);
    QFETCH(QList<QByteArray>, rows);
    LogDocument log;
    log.appendEntry("a");
    log.setWrapColumns(columns);
    log.appendEntry(line);
    QCOMPARE(log.rowCount(), 1 + rows.size() + 1);
    const qint64 lineStart = log.row(1).position;
    qint64 position = lineStart;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const LogDocument::Row row = log.row(1 + r);
        QCOMPARE(row.position, position);
        QCOMPARE(log.mid(row.position, row.length), rows[r]);
        for (qint64 p = row.position; p < row.position + row.length; ++p)
            QCOMPARE(log.rowOfPosition(p), 1 + r);
        position += row.length;
    }
    // The caret at the end of the line stays on its last row.
    QCOMPARE(log.rowOfPosition(position), rows.size());
    // The same after a change of width and back: counted again, not kept from before.
    log.setWrapColumns(200);
    QCOMPARE(log.rowCount(), 3);
    log.setWrapColumns(columns);
    QCOMPARE(log.rowCount(), 1 + rows.size() + 1);
}

// Rows of a log of dump entries at a wrap width: head rows, two separators, and the dump rows, which break
// where a full row does: 1 row at 65 cells or more, 2 at 64, 8 at 10, 49 at 1 (its text column is one word).
void TestLogDocument::rowsOfDumps_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("headLength");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qint64>("rows");
    QTest::newRow("empty log") << QList<int>{} << 0 << 80 << qint64(1);
    QTest::newRow("16 bytes, wide") << QList<int>{16} << 40 << 80 << qint64(1 + 4 + 1);
    QTest::newRow("16 bytes, exactly a row") << QList<int>{16} << 65 << 65 << qint64(1 + 4 + 1);
    QTest::newRow("16 bytes, one cell short") << QList<int>{16} << 65 << 64 << qint64(2 + 4 * 2 + 1);
    QTest::newRow("two dumps, narrow") << QList<int>{0, 33} << 40 << 10 << qint64(4 + 2 * 7 + 8 + 4 + 2 * 7 + 3 * 8 + 1);
    QTest::newRow("one column") << QList<int>{1} << 3 << 1 << qint64(3 + 2 * 65 + 49 + 1);
    QTest::newRow("64 KiB") << QList<int>{65536} << 50 << 100 << qint64(1 + 4099 + 1);
}

void TestLogDocument::rowsOfDumps()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, headLength);
    QFETCH(int, columns);
    QFETCH(qint64, rows);
    LogDocument log;
    log.setWrapColumns(columns);
    for (const int size : sizes)
        log.appendDumpEntry(QByteArray(headLength, 'h'), allBytes(size));
    QCOMPARE(log.rowCount(), rows);
    // Every row and every caret position agree with the plain split of the text.
    if (log.size() > 400000)
        return;
    const QByteArray text = log.text();
    const QList<LogDocument::Row> expected = naiveRows(text, columns, &log);
    QCOMPARE(qint64(expected.size()), rows);
    for (qint64 r = 0; r < rows; ++r) {
        const LogDocument::Row got = log.row(r);
        QCOMPARE(got.position, expected[r].position);
        QCOMPARE(got.length, expected[r].length);
        QCOMPARE(log.rowOfPosition(got.position), r);
    }
}

void TestLogDocument::editInsideDump()
{
    LogDocument log;
    Reference ref;
    for (int i = 0; i < 3; ++i) {
        log.appendDumpEntry("head " + QByteArray::number(i), allBytes(100));
        ref.dump("head " + QByteArray::number(i), allBytes(100));
    }
    QCOMPARE(log.segmentCount(), 3);
    const qint64 at = log.segmentStart(1) + 200;
    log.replace(at, 5, "EDIT");
    ref.text.replace(at, 5, "EDIT");
    QCOMPARE(log.text(), ref.text);
    QCOMPARE(log.segmentCount(), 3);
    QVERIFY(log.segmentIsDump(0));
    QVERIFY(!log.segmentIsDump(1));
    QVERIFY(log.segmentIsDump(2));

    // Joining a dump's first line to the line before it makes that dump text too.
    const qint64 join = log.segmentStart(2) - 2;
    log.replace(join, 2, QByteArray());
    ref.text.remove(join, 2);
    QCOMPARE(log.text(), ref.text);
    QVERIFY(log.segmentIsDump(0));
    QCOMPARE(log.segmentCount(), 2);

    // A line break typed before a dump leaves it a dump.
    log.appendDumpEntry("head 3", allBytes(10));
    ref.dump("head 3", allBytes(10));
    const qint64 before = log.segmentStart(log.segmentCount() - 1);
    log.replace(before, 0, "\r\n");
    ref.text.insert(before, "\r\n");
    QCOMPARE(log.text(), ref.text);
    QVERIFY(log.segmentIsDump(log.segmentCount() - 1));
}

// Random edits and appends against a plain byte string, checking text, slices and layout.
// Random appends, edits, width changes, and runs taken out and put back as an undo does, against the plain
// text. With mostly dumps the log holds hundreds of segments, so positions and rows are found across many of
// the blocks their sums are kept for, and edits land before, inside and after them.
void TestLogDocument::editsMatchPlainText_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("dumpShare"); // in twentieths of the steps
    QTest::newRow("mixed") << quint32(20261212) << 600 << 4;
    QTest::newRow("mostly dumps") << quint32(20261213) << 1500 << 14;
}

void TestLogDocument::editsMatchPlainText()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QFETCH(int, dumpShare);
    QRandomGenerator rng(seed);
    LogDocument log;
    Reference ref;
    const QByteArray pieces[] = {"a", "xyz", "\r\n", "\r", "\n", "line\r\nnext", "\xE9\xFF", ""};
    for (int step = 0; step < steps; ++step) {
        const int roll = int(rng.bounded(20));
        const int op = roll < dumpShare ? 0 : 2 + (roll - dumpShare) * 8 / (20 - dumpShare);
        if (op == 9 && rng.bounded(2) == 0) {
            // A run taken out and put back whole, its dumps as they were.
            const qint64 pos = rng.bounded(int(ref.text.size() + 1));
            const qint64 len = qMin<qint64>(rng.bounded(3000), ref.text.size() - pos);
            LogFragment removed = log.replace(pos, len, QByteArray());
            QCOMPARE(log.size(), ref.text.size() - len);
            // Put back at another width, as an undo after a resize: its dumps are laid out again.
            if (rng.bounded(2) == 0)
                log.setWrapColumns(1 + int(rng.bounded(90)));
            log.replace(pos, 0, std::move(removed));
        } else if (op < 2) {
            const QByteArray bytes = allBytes(int(rng.bounded(40)));
            // Heads longer than most widths too, which wrap.
            const QByteArray head = "dump " + QByteArray::number(step) + QByteArray(int(rng.bounded(3)) * 40, 'h');
            log.appendDumpEntry(head, bytes);
            ref.dump(head, bytes);
        } else if (op < 3) {
            log.appendEntry("entry " + QByteArray::number(step));
            ref.entry("entry " + QByteArray::number(step));
        } else if (op < 4) {
            log.setWrapColumns(1 + int(rng.bounded(90)));
        } else {
            const qint64 pos = rng.bounded(int(ref.text.size() + 1));
            const qint64 len = qMin<qint64>(rng.bounded(op == 9 ? 400 : 6), ref.text.size() - pos);
            const QByteArray &bytes = pieces[rng.bounded(int(std::size(pieces)))];
            log.replace(pos, len, bytes);
            ref.text.replace(pos, len, bytes);
        }
        QCOMPARE(log.text(), ref.text);
        const qint64 pos = rng.bounded(int(ref.text.size() + 1));
        QCOMPARE(log.mid(pos, 70), ref.text.mid(pos, 70));
        const qsizetype k = qsizetype(rng.bounded(int(log.segmentCount() + 1)));
        const qint64 start = log.segmentStart(k);
        QCOMPARE(log.segmentAt(start), k);
        if (k < log.segmentCount()) {
            QCOMPARE(log.segmentStart(k + 1) - start, log.segment(k).length());
            QCOMPARE(log.segmentAt(start + log.segment(k).length() - 1), k);
        }
        const QList<LogDocument::Row> rows = naiveRows(ref.text, log.wrapColumns(), &log);
        QCOMPARE(log.rowCount(), qint64(rows.size()));
        for (qint64 r = 0; r < rows.size(); r += 1 + r / 8) {
            QCOMPARE(log.row(r).position, rows[r].position);
            QCOMPARE(log.row(r).length, rows[r].length);
            QCOMPARE(log.rowOfPosition(rows[r].position), r);
        }
    }
}

void TestLogDocument::writeToEqualsText()
{
    LogDocument log;
    log.appendEntry("Socket connected. \x80\xFF");
    for (int i = 0; i < 70; ++i)
        log.appendDumpEntry("[ts] RECV " + QByteArray::number(i), allBytes(65536 + i));
    log.replace(5, 3, "typed \x9D");
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(log.writeTo(buffer));
    QCOMPARE(buffer.data().size(), log.size());
    QVERIFY(buffer.data() == log.text());
}

// Large buffers are shared rather than copied; what the caller does with its buffer afterwards must not
// reach the log, whether it owns the bytes or only points at them.
void TestLogDocument::bytesOutliveTheCallersBuffer()
{
    LogDocument log;
    Reference ref;
    QByteArray owned = allBytes(100000);
    std::vector<char> storage(size_t(70000), 'A');
    const QByteArray raw = QByteArray::fromRawData(storage.data(), qsizetype(storage.size()));
    log.appendDumpEntry("owned", owned);
    ref.dump("owned", owned);
    log.appendDumpEntry("raw", raw);
    ref.dump("raw", raw);
    owned[5] = 'X';
    owned.append("more");
    std::fill(storage.begin(), storage.end(), 'B');
    QCOMPARE(log.text(), ref.text);
}

// Bytes written into reserved room become a dump entry on commit; what is appended while the room is open
// (an error the read raised, another dump) comes before that entry and leaves its bytes alone.
void TestLogDocument::readStraightIntoTheLog()
{
    LogDocument log;
    Reference ref;
    const QByteArray source = allBytes(3000);
    auto head = [](qint64 n) { return "RECV Length=" + QByteArray::number(n); };
    for (const int n : {3000, 17, 0, 2500}) {
        const std::span<char> room = log.reserveDump(4000);
        QCOMPARE(room.size(), size_t(4000));
        std::memcpy(room.data(), source.constData(), size_t(n));
        if (n > 0) {
            log.commitDump(n, head(n));
            ref.dump(head(n), source.left(n));
        } else {
            log.abandonDump();
        }
        log.replace(log.size(), 0, "typed");
        ref.text += "typed";
    }
    const std::span<char> room = log.reserveDump(100);
    log.appendEntry("Socket Error. ErrorCode=104");
    ref.entry("Socket Error. ErrorCode=104");
    log.appendDumpEntry("SEND", source.left(40));
    ref.dump("SEND", source.left(40));
    std::memcpy(room.data(), source.constData() + 7, 50);
    log.commitDump(50, head(50));
    ref.dump(head(50), source.mid(7, 50));
    // A read of nothing still makes its entry; a room given up for a new one appends nothing.
    log.reserveDump(0);
    log.commitDump(0, head(0));
    ref.dump(head(0), QByteArray());
    log.reserveDump(10);
    std::memcpy(log.reserveDump(20).data(), source.constData(), 20);
    log.commitDump(20, head(20));
    ref.dump(head(20), source.left(20));
    // One read holding several entries: each part is an entry of its own, the rest stays reserved. A part
    // of no bytes and a head with a line break of its own are entries as appendDumpEntry makes them.
    const std::span<char> parts = log.reserveDump(100);
    std::memcpy(parts.data(), source.constData(), 100);
    const QByteArray h30 = head(30), h0 = head(0), odd = "RECV\r\nLength=5", h4 = head(4);
    const LogDocument::DumpPart first[] = {{30, h30}, {0, h0}, {5, odd}};
    log.commitDumpParts(first);
    log.appendEntry("Malformed");
    const LogDocument::DumpPart second[] = {{4, h4}};
    log.commitDumpParts(second);
    log.commitDump(56, head(56));
    ref.dump(h30, source.left(30));
    ref.dump(h0, QByteArray());
    ref.dump(odd, source.mid(30, 5));
    ref.entry("Malformed");
    ref.dump(h4, source.mid(35, 4));
    ref.dump(head(56), source.mid(39, 56));
    QCOMPARE(log.text(), ref.text);
    QCOMPARE(log.dumpByteCount(), 3000 + 17 + 2500 + 40 + 50 + 20 + 95);
    // Many small parts at once: their heads go to the store in one write.
    const std::span<char> frames = log.reserveDump(3000);
    std::memcpy(frames.data(), source.constData(), 3000);
    std::vector<QByteArray> heads;
    std::vector<LogDocument::DumpPart> many;
    // Heads that wrap at 70 cells into more rows by words than by width: their rows are counted from their text.
    for (int i = 0; i < 300; ++i)
        heads.push_back(head(i % 7 + 1) + " frame " + QByteArray::number(i) + ' ' + QByteArray(36, 'x') + ' '
                        + QByteArray(36, 'y') + ' ' + QByteArray(36, 'z') + ' ' + QByteArray(36, 'w'));
    for (int i = 0, at = 0; i < 300; at += i % 7 + 1, ++i) {
        many.push_back({i % 7 + 1, heads[size_t(i)]});
        ref.dump(heads[size_t(i)], source.mid(at, i % 7 + 1));
    }
    log.setWrapColumns(70); // rows are counted as the entries come
    log.commitDumpParts(many);
    log.abandonDump();
    QCOMPARE(log.text(), ref.text);
    LogDocument asText;
    asText.setWrapColumns(70);
    asText.replace(0, 0, ref.text);
    QCOMPARE(log.rowCount(), asText.rowCount());
}

// Caret steps over "ab  cd\r\nef\xE9g": a CR LF is one character, words run over code-page letters.
void TestLogDocument::caretSteps_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::newRow("next character") << QByteArray("char+") << qint64(0) << qint64(1);
    QTest::newRow("next character over CR LF") << QByteArray("char+") << qint64(6) << qint64(8);
    QTest::newRow("previous character over CR LF") << QByteArray("char-") << qint64(8) << qint64(6);
    QTest::newRow("next word skips blanks") << QByteArray("word+") << qint64(0) << qint64(4);
    QTest::newRow("next word at a line end") << QByteArray("word+") << qint64(6) << qint64(8);
    QTest::newRow("previous word from inside") << QByteArray("word-") << qint64(5) << qint64(4);
    QTest::newRow("previous word over blanks") << QByteArray("word-") << qint64(4) << qint64(0);
    QTest::newRow("previous word over CR LF") << QByteArray("word-") << qint64(8) << qint64(6);
    QTest::newRow("word with a code-page letter ends") << QByteArray("word end") << qint64(9) << qint64(12);
    QTest::newRow("word with a code-page letter starts") << QByteArray("word start") << qint64(11) << qint64(8);
    QTest::newRow("snap out of CR LF forward") << QByteArray("snap+") << qint64(7) << qint64(8);
    QTest::newRow("snap out of CR LF back") << QByteArray("snap-") << qint64(7) << qint64(6);
}

void TestLogDocument::caretSteps()
{
    QFETCH(QByteArray, step);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    LogDocument log;
    log.replace(0, 0, "ab  cd\r\nef\xE9g");
    qint64 got = -1;
    if (step == "char+")
        got = NextCharacter(log, from);
    else if (step == "char-")
        got = PreviousCharacter(log, from);
    else if (step == "word+")
        got = NextWord(log, from);
    else if (step == "word-")
        got = PreviousWord(log, from);
    else if (step == "word end")
        got = WordAt(log, from).second;
    else if (step == "word start")
        got = WordAt(log, from).first;
    else
        got = SnapToCharacter(log, from, step == "snap+");
    QCOMPARE(got, to);
}

QTEST_APPLESS_MAIN(TestLogDocument)
#include "test_logdocument.moc"

/*
 * Tests the message box that marks, with wavy underlines and hover tooltips, the characters of hex
 * text that go out as a zero byte or are dropped. init builds a fresh MessageEdit for each test,
 * unwrapped, resized and shown so that caret rectangles are real screen positions, and cleanup
 * destroys it. The marks are read back only through markAt at points over the characters, so each
 * expected string says what a user hovering would find, not which formats the box holds. Further
 * tests check that typing and undo mark later lines afresh, that the main window switches marks
 * with the message type, and that the separator functions agree with the box's separator button.
 */
#include "core/packet.h"
#include "settings/composesettings.h"
#include "settings/inifile.h"
#include "settings/settingspath.h"
#include "ui/UMain.h"
#include "ui/messageedit.h"
#include "ui/textboxes.h"

#include <QComboBox>
#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include <memory>

using namespace velmora;

namespace {

// The marks as the user finds them by hovering, one character per character of the box's plain text:
// '.' unmarked, 'x' "sent as 00", 'd' dropped; a line break's '\n' reads 'x' when its mark is there.
QString hoveredMarks(const MessageEdit &box)
{
    QString marks;
    const QTextDocument *doc = box.document();
    // Visits every position of every block; a block's length counts its line break, so the line
    // "41" of "41\n42" has length 3 and its third position stands for the '\n'.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (int i = 0; i < block.length(); ++i) {
            QTextCursor at(block);
            at.setPosition(block.position() + i);
            // The caret rectangle before position i, whose left edge is the left side of character
            // i.
            const QRect caret = box.cursorRect(at);
            // A surrogate pair is one character on screen; its mark counts for both halves.
            const int width = i + 1 < block.length() && block.text()[i].isHighSurrogate() ? 2 : 1;
            QPoint probe;
            // Probing midway between this caret and the next lands on the character itself: with
            // carets at x=10 and x=18 the probe sits at x=14.
            if (i + 1 < block.length()) {
                QTextCursor next(at);
                next.setPosition(at.position() + width);
                probe = QPoint((caret.left() + box.cursorRect(next).left()) / 2, caret.center().y());
            } else if (block.next().isValid()) {
                probe = QPoint(caret.left() + 3, caret.center().y()); // just after the line's end
            } else {
                // The final block ends without a line break, so nothing is read there, and the
                // result has exactly as many characters as toPlainText: "41\n42" gives 3 + 3 - 1 =
                // 5.
                break;
            }
            const QString tip = box.markAt(probe);
            // A tip starting with "not sent" counts as dropped; any other nonempty tip counts as
            // sent as 00.
            const QChar mark = tip.isEmpty() ? QLatin1Char('.')
                : tip.startsWith(QLatin1String("not sent")) ? QLatin1Char('d')
                                                             : QLatin1Char('x');
            marks += QString(width, mark);
            // Skips the low surrogate whose mark was already added.
            i += width - 1;
        }
    }
    return marks;
}

// Every marked range is drawn as a spell checker's wavy underline.
bool allMarksWavy(const MessageEdit &box)
{
    // Checks every format range of every block's layout; a box without ranges passes.
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next())
        for (const QTextLayout::FormatRange &range : block.layout()->formats())
            if (range.format.underlineStyle() != QTextCharFormat::WaveUnderline)
                return false;
    return true;
}

} // namespace

class TestMessageEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_box.reset(); }

    void marksPairsSentAsZero_data();
    void marksPairsSentAsZero();
    void editsMoveTheLaterPairs();
    void tooltipNamesTheReason();
    void mainWindowMarksOnlyHexText();
    void separatorsBetweenPairs_data();
    void separatorsBetweenPairs();

private:
    // Owned by the test object, rebuilt in init and released in cleanup so that no state carries
    // between rows.
    std::unique_ptr<MessageEdit> m_box;
};

void TestMessageEdit::init()
{
    m_box = std::make_unique<MessageEdit>();
    // Without wrapping each block stays on one screen line, so the probes built from a caret's
    // centre never fall onto a wrapped continuation.
    m_box->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_box->resize(400, 200);
    m_box->show();
    // cursorRect and markAt are used only after the window is exposed, so they work on a laid-out,
    // visible widget.
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
}

void TestMessageEdit::marksPairsSentAsZero_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marks");
    QTest::newRow("good pairs, either case") << QStringLiteral("48656cAf") << QStringLiteral("........");
    // "48" is good, then " 6" and "5 " are two pairs that are not hex, so four characters are
    // marked before "6c".
    QTest::newRow("spaced pairs") << QStringLiteral("48 65 6c") << QStringLiteral("..xxxx..");
    // The third character has no partner and is marked as dropped rather than sent.
    QTest::newRow("lone last character") << QStringLiteral("486") << QStringLiteral("..d");
    QTest::newRow("lone last blank") << QStringLiteral("48 ") << QStringLiteral("..d");
    QTest::newRow("letters beyond f") << QStringLiteral("4g0x") << QStringLiteral("xxxx");
    // The line break counts as the two characters CR LF, so after "41" it forms a whole pair of
    // its own that is sent as 00.
    QTest::newRow("CR LF on a pair boundary") << QStringLiteral("41\n42") << QStringLiteral("..x..");
    // "41" is good, then "4" with CR and LF with "2" make two bad pairs, and "43" is good again.
    QTest::newRow("CR LF inside a pair") << QStringLiteral("414\n243") << QStringLiteral("..xxx..");
    // Two line breaks are two CR LF pairs, one mark on each '\n'.
    QTest::newRow("empty middle line") << QStringLiteral("41\n\n42") << QStringLiteral("..xx..");
    QTest::newRow("trailing line break, odd") << QStringLiteral("4\n") << QStringLiteral("xx");
    // One '?' on the wire for a code point of two UTF-16 units.
    QTest::newRow("code point outside the code page") << QStringLiteral("4\U0001F60041") << QStringLiteral("xxx..");
}

void TestMessageEdit::marksPairsSentAsZero()
{
    QFETCH(QString, text);
    QFETCH(QString, marks);
    // Setting the text alone must produce the marks; no key is typed.
    m_box->setPlainText(text);
    QCOMPARE(hoveredMarks(*m_box), marks);
    // The hover result alone could not tell a wavy underline from another style, so the drawn
    // format is checked too.
    QVERIFY(allMarksWavy(*m_box));
}

// A character typed early moves every later pair; the lines after it are marked afresh, and undo restores them.
void TestMessageEdit::editsMoveTheLaterPairs()
{
    // The CR LF between the lines is a pair sent as 00, and "4243" stays aligned.
    m_box->setPlainText(QStringLiteral("41\n4243"));
    QCOMPARE(hoveredMarks(*m_box), QStringLiteral("..x...."));
    m_box->setFocus();
    m_box->moveCursor(QTextCursor::Start);
    QTest::keyClicks(m_box.get(), QStringLiteral("0"));
    // "041\n4243" pairs as "04", "1\r", "\n4", "24" and a lone "3", which gives the three marks in
    // the middle and a dropped last character.
    QCOMPARE(hoveredMarks(*m_box), QStringLiteral("..xxx..d"));
    m_box->moveCursor(QTextCursor::End);
    // Adds a CR LF after the lone "3", so "3\r" becomes a bad pair and the new line break is
    // marked as well.
    QTest::keyClick(m_box.get(), Qt::Key_Return);
    QCOMPARE(hoveredMarks(*m_box), QStringLiteral("..xxx..xx"));
    // Two undo steps, one taking back the Return and one the typed "0"; the marks must follow the
    // restored text, not stay as they were.
    QTest::keyClick(m_box.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(m_box.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_box->toPlainText(), QStringLiteral("41\n4243"));
    QCOMPARE(hoveredMarks(*m_box), QStringLiteral("..x...."));
}

void TestMessageEdit::tooltipNamesTheReason()
{
    // "4 " is a pair sent as 00 and the lone "1" is dropped, so the blank carries the "sent as 00"
    // reason.
    m_box->setPlainText(QStringLiteral("4 1"));
    QTextCursor at(m_box->document());
    at.setPosition(1);
    const QRect blankStart = m_box->cursorRect(at);
    at.setPosition(2);
    // Midway between the carets before and after the blank, so the point lies on the blank itself.
    const QPoint onBlank((blankStart.left() + m_box->cursorRect(at).left()) / 2, blankStart.center().y());
    // The tooltip request goes straight to the viewport, with its global position mapped from the
    // viewport point.
    QHelpEvent hover(QEvent::ToolTip, onBlank, m_box->viewport()->mapToGlobal(onBlank));
    QCoreApplication::sendEvent(m_box->viewport(), &hover);
    // QTRY allows the tooltip to appear only after events are processed.
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("sent as 00"));
    // Switching marks off must clear every format range from the layout and leave the text
    // untouched.
    m_box->setHexMarks(false);
    QCOMPARE(hoveredMarks(*m_box), QStringLiteral("..."));
    QCOMPARE(m_box->document()->begin().layout()->formats().size(), 0);
    QCOMPARE(m_box->toPlainText(), QStringLiteral("4 1"));
}

// In the main window the marks follow the message type, whether the user or the settings set it.
void TestMessageEdit::mainWindowMarksOnlyHexText()
{
    // This test uses the main window's own box, so the fixture's box is released first.
    m_box.reset();
    // Starting without a settings file, so the window reads only the settings written below.
    QFile::remove(SettingsFilePath());
    {
        // The ini object goes out of scope before the window is built.
        TIniFile ini(SettingsFilePath());
        MainWindowSettings stored;
        stored.options.MsgType = AsciiString;
        SaveComposeSettings(ini, stored);
    }
    auto window = std::make_unique<TfrmVelmoraMain>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *box = window->findChild<MessageEdit *>(QStringLiteral("mmMessage"));
    auto *msgType = window->findChild<QComboBox *>(QStringLiteral("cbMsgType"));
    // The stored AsciiString shows as combo index 1, and the box must then carry no marks.
    QCOMPARE(msgType->currentIndex(), 1);
    box->setPlainText(QStringLiteral("48 65"));
    QVERIFY(!box->hexMarks());
    QCOMPARE(hoveredMarks(*box), QStringLiteral("....."));
    msgType->setFocus();
    // Moving the combo to index 0 by key, as a user would, must switch marks on: "48" is good, "
    // 6" is a bad pair and the lone "5" is dropped.
    QTest::keyClick(msgType, Qt::Key_Up);
    QCOMPARE(msgType->currentIndex(), 0);
    QCOMPARE(hoveredMarks(*box), QStringLiteral("..xxd"));
    // The window is destroyed before the file is removed, so the next test starts without this
    // file.
    window.reset();
    QFile::remove(SettingsFilePath());
}

// Which texts are pairs written apart, what they become without their separators, and whether the
// separators change what is sent.
void TestMessageEdit::separatorsBetweenPairs_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pairs"); // null: not pairs with separators
    QTest::addColumn<bool>("sent");
    QTest::newRow("blanks, as the log shows bytes") << QByteArray("0D 0A FF") << QByteArray("0D0AFF") << true;
    QTest::newRow("commas and 0x, as a datasheet") << QByteArray("0x0D, 0x0a,0XFF") << QByteArray("0D0aFF") << true;
    QTest::newRow("tabs and runs of blanks") << QByteArray("0D\t0A   FF") << QByteArray("0D0AFF") << true;
    QTest::newRow("0x before a longer run") << QByteArray("0x0D0A 0x1234") << QByteArray("0D0A1234") << true;
    QTest::newRow("0x alone") << QByteArray("0x41") << QByteArray("41") << true;
    // The CR LF between the bytes is kept, so the line structure of the text survives.
    QTest::newRow("line breaks stay") << QByteArray("0x01,\r\n0x02 03") << QByteArray("01\r\n0203") << true;
    QTest::newRow("leading blanks") << QByteArray("  4142") << QByteArray("4142") << true;
    // Removing the trailing blank changes the text but not what is sent, since a lone last blank
    // is dropped anyway.
    QTest::newRow("a lone last blank is dropped, not sent") << QByteArray("4142 ") << QByteArray("4142") << false;
    // "00 00" sends "00", " 0" as 00 and drops the last "0", which is the same two zero bytes as
    // "0000".
    QTest::newRow("the same bytes either way") << QByteArray("00 00") << QByteArray("0000") << false;
    QTest::newRow("clean pairs") << QByteArray("0D0A\r\nFF") << QByteArray() << false;
    QTest::newRow("single digits") << QByteArray("1 2 3") << QByteArray() << false;
    QTest::newRow("0x with one digit") << QByteArray("0x1, 0x2") << QByteArray() << false;
    // The "0x" is not at the start of a run here, so the text is not read as pairs with
    // separators.
    QTest::newRow("0x inside a run") << QByteArray("010x02") << QByteArray() << false;
    QTest::newRow("a log row with its characters") << QByteArray("48 69 21  Hi!") << QByteArray() << false;
    QTest::newRow("other separators") << QByteArray("01;02") << QByteArray() << false;
    QTest::newRow("separators only") << QByteArray(" , ") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << QByteArray() << false;
}

void TestMessageEdit::separatorsBetweenPairs()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pairs);
    QFETCH(bool, sent);
    QCOMPARE(WithoutHexSeparators(text), pairs);
    // QCOMPARE treats a null and an empty array as equal, so nullness is checked apart; the
    // "empty" row expects null.
    QCOMPARE(WithoutHexSeparators(text).isNull(), pairs.isNull());
    QCOMPARE(HexSeparatorsSent(text), sent);

    // The button takes out what the function does, and the document agrees with the bytes.
    m_box->setPlainText(QString::fromLatin1(text));
    // The separator note is visible exactly when removing separators changes the bytes sent.
    QCOMPARE(!m_box->separatorNote()->isHidden(), sent);
    m_box->removeHexSeparators();
    // When the separators change nothing that is sent, removeHexSeparators leaves the box's text
    // as it was, e.g. "4142 " stays with its blank.
    QCOMPARE(BoxBytes(m_box.get()), sent ? pairs : text);
}

QTEST_MAIN(TestMessageEdit)
#include "test_messageedit.moc"

/*
 * Checks SendHistory, a list of sent compose drafts that the user can step through. stepBack moves
 * toward older entries and keeps the draft being typed, so stepForward can return to it.
 * recordSent appends unless the draft equals the newest entry, and it restarts stepping from the
 * newest. The list holds at most Capacity entries, dropping the oldest.
 */
#include "core/sendhistory.h"

#include <QTest>

using namespace velmora;

namespace {

// Defaults to msgType 1 and headerMode 0, so drafts that differ only in text still share those
// settings.
ComposeDraft draft(const char *text, int msgType = 1, int headerMode = 0, bool perLine = false)
{
    return ComposeDraft{QByteArray(text), msgType, headerMode, perLine};
}

// Maps no draft to a marker, so one QCOMPARE covers both kinds of answer.
QByteArray textOf(const std::optional<ComposeDraft> &d)
{
    return d ? d->text : QByteArray("<none>");
}

} // namespace

class TestSendHistory : public QObject
{
    Q_OBJECT

private slots:
    void stepsBackAndForthToTheUnsentDraft()
    {
        SendHistory h;
        QCOMPARE(textOf(h.stepBack(draft("typing"))), QByteArray("<none>"));
        h.recordSent(draft("one", 0, 1, false));
        h.recordSent(draft("two", 1, 2, true));
        h.recordSent(draft("three"));

        QCOMPARE(textOf(h.stepBack(draft("typing"))), QByteArray("three"));
        // Once stepping has begun, the draft passed in is not kept again; only the first stepBack
        // stores it.
        const std::optional<ComposeDraft> two = h.stepBack(draft("ignored while stepping"));
        QCOMPARE(*two, draft("two", 1, 2, true));
        QCOMPARE(*h.stepBack(draft("x")), draft("one", 0, 1, false));
        QCOMPARE(textOf(h.stepBack(draft("x"))), QByteArray("<none>"));   // oldest: stays there
        QCOMPARE(textOf(h.stepForward()), QByteArray("two"));
        QCOMPARE(textOf(h.stepForward()), QByteArray("three"));
        QCOMPARE(textOf(h.stepForward()), QByteArray("typing"));   // the draft the box held
        QCOMPARE(textOf(h.stepForward()), QByteArray("<none>"));
    }

    void editedRecallIsANewEntry()
    {
        SendHistory h;
        h.recordSent(draft("one"));
        h.recordSent(draft("two"));
        // Only a draft equal in text and settings to the newest entry is dropped.
        h.recordSent(draft("two"));   // the same again adds nothing
        QCOMPARE(h.entries().size(), 2);

        ComposeDraft recalled = *h.stepBack(draft(""));
        recalled = *h.stepBack(draft(""));
        QCOMPARE(recalled.text, QByteArray("one"));
        recalled.text += " edited";
        h.recordSent(recalled);
        QCOMPARE(h.entries().size(), 3);
        QCOMPARE(h.entries().at(0).text, QByteArray("one"));   // the original is untouched
        QCOMPARE(h.entries().at(2).text, QByteArray("one edited"));
        // Sending starts stepping over from the newest.
        QCOMPARE(textOf(h.stepBack(draft(""))), QByteArray("one edited"));

        // A change of settings alone makes a different entry as well.
        h.recordSent(draft("one edited", 0));
        QCOMPARE(h.entries().size(), 4);
    }

    void keepsTheLastHundred()
    {
        SendHistory h;
        // 150 sends leave entries 50 through 149, the last 100.
        for (int i = 0; i < 150; ++i)
            h.recordSent(draft(QByteArray::number(i).constData()));
        QCOMPARE(h.entries().size(), SendHistory::Capacity);
        QCOMPARE(h.entries().constFirst().text, QByteArray("50"));
        QCOMPARE(h.entries().constLast().text, QByteArray("149"));
        int steps = 0;
        while (h.stepBack(draft("")))
            ++steps;
        QCOMPARE(steps, 100);
    }
};

QTEST_APPLESS_MAIN(TestSendHistory)
#include "test_sendhistory.moc"

#pragma once

#include "log/logfragment.h"

#include <QByteArray>

#include <functional>
#include <vector>

namespace velmora {

class LogDocument;

// Undo and redo of the user's own edits of the log. Program entries are only ever appended at the end, so
// the position of an edit before the end stays valid. An edit that reached the end of the log decided how
// the entries appended after it were separated (the CR LF before or after each entry); its undo moves that
// CR LF to where the entries would have had it without the edit, leaving every entry's text as it is.
//
// A step keeps what it took out of the log as the log's own segments (LogFragment), so deleting a log of
// any size copies none of its text, and its undo puts the very same segments back.
class LogUndoStack
{
public:
    // Replaces [position, position + length) of `doc` with `inserted` and records it as a step. Typing right
    // after typed text joins the previous step.
    void replace(LogDocument &doc, qint64 position, qint64 length, const QByteArray &inserted, bool typing);
    // Told of each replacement a step makes just before it is made: [position, position + length) becomes
    // `inserted`.
    using Observer = std::function<void(qint64 position, qint64 length, const LogFragment &inserted)>;
    // Each gives the caret position after the step, or -1 when there was none.
    qint64 undo(LogDocument &doc, const Observer &observer = {});
    qint64 redo(LogDocument &doc, const Observer &observer = {});
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // Ends the current typing step, so the next typed text makes a step of its own.
    void closeStep() { m_open = false; }
    // Forgets every step, and with them the text they hold out of the log.
    void clear()
    {
        m_undo.clear();
        m_redo.clear();
        m_open = false;
    }

private:
    // Undone or redone, a step puts `away` back in place of the `size` bytes at `position`, and then holds
    // what it took out in their place.
    struct Step {
        qint64 position = 0;
        LogFragment away;
        qint64 size = 0;
        bool atEnd = false; // the edit's removed text ran up to the end of the log
    };
    // Makes the step and turns it into its reverse; gives the caret position after it.
    static qint64 apply(LogDocument &doc, Step &step, const Observer &observer);

    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
    bool m_open = false;
};

} // namespace velmora

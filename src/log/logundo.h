#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

namespace velmora {

class LogDocument;

// Undo and redo of the user's own edits of the log. Program entries are only ever appended at the end, so
// the position of an edit before the end stays valid. An edit that reached the end of the log decided how
// the entries appended after it were separated (the CR LF before or after each entry); its undo moves that
// CR LF to where the entries would have had it without the edit, leaving every entry's text as it is.
class LogUndoStack
{
public:
    // Records the edit replacing [position, position + length) of `doc` with `inserted`; call it just before
    // the document applies it. Typing right after typed text joins the previous step.
    void record(const LogDocument &doc, qint64 position, qint64 length, const QByteArray &inserted, bool typing);
    // Told of each replacement a step makes just before it is made: [position, position + length) becomes
    // `bytes`.
    using Observer = std::function<void(qint64 position, qint64 length, const QByteArray &bytes)>;
    // Each gives the caret position after the step, or -1 when there was none.
    qint64 undo(LogDocument &doc, const Observer &observer = {});
    qint64 redo(LogDocument &doc, const Observer &observer = {});
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // Ends the current typing step, so the next typed text makes a step of its own.
    void closeStep() { m_open = false; }

private:
    struct Edit {
        qint64 position = 0;
        QByteArray removed;
        QByteArray inserted;
        bool atEnd = false; // the removed text ran up to the end of the log
    };
    static qint64 apply(LogDocument &doc, const Edit &edit, const Observer &observer);

    std::vector<Edit> m_undo;
    std::vector<Edit> m_redo;
    bool m_open = false;
};

} // namespace velmora

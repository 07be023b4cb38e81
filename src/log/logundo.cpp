#include "log/logundo.h"

#include "log/logdocument.h"

#include <utility>

namespace velmora {

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

// Whether text ending with `tail` (or preceded by position `before` of doc when tail is empty) ends a line.
bool endsLine(const LogDocument &doc, qint64 before, const QByteArray &tail)
{
    if (!tail.isEmpty())
        return tail.endsWith(CrLf);
    return before == 0 || doc.mid(before - 2, 2) == CrLf;
}

void replace(LogDocument &doc, qint64 position, qint64 length, const QByteArray &bytes,
             const LogUndoStack::Observer &observer)
{
    if (observer)
        observer(position, length, bytes);
    doc.replace(position, length, bytes);
}

} // namespace

void LogUndoStack::record(const LogDocument &doc, qint64 position, qint64 length, const QByteArray &inserted,
                          bool typing)
{
    m_redo.clear();
    if (typing && m_open && !m_undo.empty()) {
        Edit &last = m_undo.back();
        if (length == 0 && position == last.position + last.inserted.size()) {
            last.inserted += inserted;
            return;
        }
    }
    m_undo.push_back({position, doc.mid(position, length), inserted, position + length == doc.size()});
    m_open = typing;
}

qint64 LogUndoStack::apply(LogDocument &doc, const Edit &edit, const Observer &observer)
{
    // The edit replaces edit.inserted (now in the log) with edit.removed.
    const qint64 p = edit.position;
    const qint64 end = p + edit.inserted.size();
    if (edit.atEnd && doc.size() > end) {
        // Entries were appended after the edit: by the append rule they came as "E CR LF ..." after text
        // that ended a line and as "CR LF E ..." otherwise. Move that one CR LF to match the restored text.
        const bool wasLineEnd = endsLine(doc, p, edit.inserted);
        const bool willBeLineEnd = endsLine(doc, p, edit.removed);
        const qint64 size = doc.size();
        if (wasLineEnd && !willBeLineEnd && doc.mid(size - 2, 2) == CrLf) {
            replace(doc, size - 2, 2, QByteArray(), observer);
            replace(doc, p, edit.inserted.size(), edit.removed + CrLf, observer);
            return p + edit.removed.size();
        }
        if (!wasLineEnd && willBeLineEnd && doc.mid(end, 2) == CrLf) {
            replace(doc, size, 0, CrLf, observer);
            replace(doc, p, edit.inserted.size() + 2, edit.removed, observer);
            return p + edit.removed.size();
        }
    }
    replace(doc, p, edit.inserted.size(), edit.removed, observer);
    return p + edit.removed.size();
}

qint64 LogUndoStack::undo(LogDocument &doc, const Observer &observer)
{
    if (m_undo.empty())
        return -1;
    m_open = false;
    Edit edit = std::move(m_undo.back());
    m_undo.pop_back();
    const qint64 caret = apply(doc, edit, observer);
    std::swap(edit.removed, edit.inserted);
    m_redo.push_back(std::move(edit));
    return caret;
}

qint64 LogUndoStack::redo(LogDocument &doc, const Observer &observer)
{
    if (m_redo.empty())
        return -1;
    m_open = false;
    Edit edit = std::move(m_redo.back());
    m_redo.pop_back();
    const qint64 caret = apply(doc, edit, observer);
    std::swap(edit.removed, edit.inserted);
    m_undo.push_back(std::move(edit));
    return caret;
}

} // namespace velmora

#include "log/logundo.h"

#include "log/logdocument.h"

#include <utility>

namespace velmora {

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

// Whether the text of the log before `before`, followed by `tail`, ends a line.
bool endsLine(const LogDocument &doc, qint64 before, const LogFragment &tail)
{
    if (!tail.isEmpty())
        return tail.endsWithCrLf();
    return before == 0 || doc.mid(before - 2, 2) == CrLf;
}

// The same for the text [from, to) of the log.
bool endsLineAt(const LogDocument &doc, qint64 from, qint64 to)
{
    if (to > from)
        return to - from >= 2 && doc.mid(to - 2, 2) == CrLf;
    return from == 0 || doc.mid(from - 2, 2) == CrLf;
}

LogFragment replaceIn(LogDocument &doc, qint64 position, qint64 length, LogFragment with,
                      const LogUndoStack::Observer &observer)
{
    if (observer)
        observer(position, length, with);
    return doc.replace(position, length, std::move(with));
}

} // namespace

void LogUndoStack::replace(LogDocument &doc, qint64 position, qint64 length, const QByteArray &inserted, bool typing)
{
    position = qBound<qint64>(0, position, doc.size());
    length = qBound<qint64>(0, length, doc.size() - position);
    if (length == 0 && inserted.isEmpty())
        return;
    m_redo.clear();
    const bool atEnd = position + length == doc.size();
    LogFragment removed = doc.replace(position, length, inserted);
    if (typing && m_open && !m_undo.empty()) {
        Step &last = m_undo.back();
        if (length == 0 && position == last.position + last.size) {
            last.size += inserted.size();
            return;
        }
    }
    m_undo.push_back({position, std::move(removed), inserted.size(), atEnd});
    m_open = typing;
}

qint64 LogUndoStack::apply(LogDocument &doc, Step &step, const Observer &observer)
{
    const qint64 p = step.position;
    const qint64 end = p + step.size;
    const qint64 restored = step.away.size();
    LogFragment away = std::move(step.away);
    qint64 taken = step.size;
    bool takesCrLf = false;
    if (step.atEnd && doc.size() > end) {
        // Entries were appended after the edit: by the append rule they came as "E CR LF ..." after text
        // that ended a line and as "CR LF E ..." otherwise. Move that one CR LF to match the restored text.
        const bool wasLineEnd = endsLineAt(doc, p, end);
        const bool willBeLineEnd = endsLine(doc, p, away);
        const qint64 size = doc.size();
        if (wasLineEnd && !willBeLineEnd && doc.mid(size - 2, 2) == CrLf) {
            replaceIn(doc, size - 2, 2, LogFragment(), observer);
            away.appendCrLf();
        } else if (!wasLineEnd && willBeLineEnd && doc.mid(end, 2) == CrLf) {
            replaceIn(doc, size, 0, LogFragment(CrLf), observer);
            taken += 2;
            takesCrLf = true;
        }
    }
    step.away = replaceIn(doc, p, taken, std::move(away), observer);
    if (takesCrLf)
        step.away.chopCrLf();
    step.size = restored;
    return p + restored;
}

qint64 LogUndoStack::undo(LogDocument &doc, const Observer &observer)
{
    if (m_undo.empty())
        return -1;
    m_open = false;
    Step step = std::move(m_undo.back());
    m_undo.pop_back();
    const qint64 caret = apply(doc, step, observer);
    m_redo.push_back(std::move(step));
    return caret;
}

qint64 LogUndoStack::redo(LogDocument &doc, const Observer &observer)
{
    if (m_redo.empty())
        return -1;
    m_open = false;
    Step step = std::move(m_redo.back());
    m_redo.pop_back();
    const qint64 caret = apply(doc, step, observer);
    m_undo.push_back(std::move(step));
    return caret;
}

} // namespace velmora

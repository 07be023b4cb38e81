/*
 * Keeps up to Capacity sent drafts, dropping the oldest; m_position walks them, and a position
 * equal to the count stands for the unsent draft that stepBack saved.
 */
#include "core/sendhistory.h"

namespace velmora {

void SendHistory::recordSent(const ComposeDraft &draft)
{
    // Only an immediate repeat is skipped; an equal older entry stays.
    if (m_entries.isEmpty() || m_entries.constLast() != draft) {
        if (m_entries.size() == Capacity)
            m_entries.removeFirst();
        m_entries.append(draft);
    }
    resetStepping();
}

std::optional<ComposeDraft> SendHistory::stepBack(const ComposeDraft &current)
{
    if (m_position > m_entries.size())
        m_position = m_entries.size();
    if (m_position == 0)
        return std::nullopt;
    // The box is saved only when leaving the unsent draft, so stepForward can give it back.
    if (m_position == m_entries.size())
        m_unsent = current;
    return m_entries.at(--m_position);
}

std::optional<ComposeDraft> SendHistory::stepForward()
{
    if (m_position >= m_entries.size())
        return std::nullopt;
    ++m_position;
    // Stepping past the newest entry gives back the saved draft.
    return m_position == m_entries.size() ? m_unsent : m_entries.at(m_position);
}

void SendHistory::resetStepping()
{
    m_position = m_entries.size();
    m_unsent = ComposeDraft();
}

} // namespace velmora

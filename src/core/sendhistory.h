#pragma once

#include "core/composedraft.h"

#include <QList>

#include <optional>

namespace velmora {

// The messages sent in this session, newest last, for stepping back and forth as a shell steps
// through its commands. Stepping past the newest entry gives back the draft that was in the box.
class SendHistory
{
public:
    static constexpr qsizetype Capacity = 100;

    // A sent message becomes the newest entry unless it equals the newest already; stepping starts over.
    void recordSent(const ComposeDraft &draft);
    // The entry before (older) or after (newer) the one shown; nothing when there is none.
    // `current` is what the box holds now; it is kept when stepping away from the unsent draft.
    std::optional<ComposeDraft> stepBack(const ComposeDraft &current);
    std::optional<ComposeDraft> stepForward();
    // Forgets where stepping stood, as after a message is loaded from elsewhere.
    void resetStepping();

    const QList<ComposeDraft> &entries() const { return m_entries; }

private:
    QList<ComposeDraft> m_entries;
    qsizetype m_position = 0;   // index of the entry shown; m_entries.size() while on the unsent draft
    ComposeDraft m_unsent;
};

} // namespace velmora

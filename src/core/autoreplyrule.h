#pragma once

#include "core/pattern.h"

#include <QByteArray>

namespace velmora {

// One auto reply as the user sets it: when it is on and its pattern matches a RECV entry's bytes, the saved
// message named `reply` goes back to where they came from, `delayMs` later.
struct AutoReplyRule {
    bool on = true;
    PatternKind kind = PatternKind::Contain;
    int delayMs = 0;
    QByteArray name;
    QByteArray pattern;
    QByteArray reply;

    static constexpr int MaxDelayMs = 3600000;

    friend bool operator==(const AutoReplyRule &, const AutoReplyRule &) = default;
};

} // namespace velmora

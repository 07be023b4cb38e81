#pragma once

#include "core/pattern.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace velmora {

// A sequence's steps, read from its text: one step a line, "#" starts a comment.
//   send "Login"                       a saved message, by name
//   wait 500                           milliseconds
//   expect start "00 02 ?? 01" within 2000
//   repeat 2 10                        back to step 2, ten more times
struct SequenceStep {
    enum Kind { Send, Wait, Expect, Repeat };
    Kind kind = Send;
    int line = 0;            // in the text, from 1
    QByteArray message;      // Send
    int ms = 0;              // Wait; Expect: within
    Pattern pattern;         // Expect
    int target = 0;          // Repeat: the step to go back to, from 1
    int times = 0;           // Repeat
};

struct SequenceLineError {
    int line = 0;
    QByteArray reason; // "unknown message \"Logn\"", "bad hex pair \"0G\"", ...
    friend bool operator==(const SequenceLineError &, const SequenceLineError &) = default;
};

struct SequenceScript {
    QList<SequenceStep> steps;
    QList<SequenceLineError> errors; // a script with errors is never run
    bool runnable() const { return errors.isEmpty() && !steps.isEmpty(); }
};

inline constexpr int SequenceMaxMs = 3600000;
inline constexpr int SequenceMaxRepeat = 1000000;

// Reads a sequence's text. `knownMessage` tells whether a saved message of that name exists.
SequenceScript ParseSequence(const QByteArray &text, const std::function<bool(const QByteArray &name)> &knownMessage);

} // namespace velmora

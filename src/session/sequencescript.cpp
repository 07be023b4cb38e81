/*
 * Turns a sequence's text into steps. Each line is split into words, the first word picks the step
 * kind, and the other words are checked for count, quoting and range before the step is appended.
 * A line that fails any check adds an error with its line number from 1 and adds no step, and
 * parsing goes on with the next line. Lines that are blank or hold only a comment add nothing.
 */
#include "session/sequencescript.h"

namespace velmora {

namespace {

// Reads one line's words: bare words, or quoted text with \" and \\ inside; "#" outside quotes ends it.
struct Words {
    // words and quoted run side by side: quoted[k] tells whether words[k] came from quotes, so
    // send can insist on a quoted name and refuse the same text written bare.
    QList<QByteArray> words;
    QList<bool> quoted;
    QByteArray error;
};

// Scans the line once by index. Trace: `send "a\"b" # x` gives the words send and a"b, with quoted
// false and true, and the # ends the line. An unclosed quote sets error and returns at once, and
// the caller then looks only at error.
Words split(const QByteArray &line)
{
    Words out;
    qsizetype i = 0;
    while (i < line.size()) {
        const char c = line.at(i);
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            QByteArray word;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char d = line.at(i++);
                if (d == '\\' && i < line.size() && (line.at(i) == '"' || line.at(i) == '\\')) {
                    word.append(line.at(i++));
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    word.append(d);
                }
            }
            if (!closed) {
                out.error = "missing closing quote";
                return out;
            }
            out.words.append(word);
            out.quoted.append(true);
        } else {
            const qsizetype start = i;
            // A bare word also stops at a quote, so `send"Login"` splits into send and Login.
            while (i < line.size() && line.at(i) != ' ' && line.at(i) != '\t' && line.at(i) != '\r' && line.at(i) != '#'
                   && line.at(i) != '"')
                ++i;
            out.words.append(line.mid(start, i - start));
            out.quoted.append(false);
        }
    }
    return out;
}

// The whole word must parse as an integer in [low, high], so "10ms" is refused. A leading + is
// refused as well, even though toLongLong accepts it. Example: "3600001" with high 3600000 fails,
// and value is left untouched.
bool number(const QByteArray &word, int low, int high, int &value)
{
    bool ok = false;
    const qlonglong n = word.toLongLong(&ok);
    if (!ok || n < low || n > high || word.startsWith('+'))
        return false;
    value = int(n);
    return true;
}

} // namespace

SequenceScript ParseSequence(const QByteArray &text, const std::function<bool(const QByteArray &name)> &knownMessage)
{
    SequenceScript script;
    const QList<QByteArray> lines = text.split('\n');
    for (int l = 0; l < lines.size(); ++l) {
        const Words w = split(lines.at(l));
        // Error line numbers count from 1, the same as step.line.
        const auto fail = [&](const QByteArray &reason) { script.errors.append({l + 1, reason}); };
        if (!w.error.isEmpty()) {
            fail(w.error);
            continue;
        }
        if (w.words.isEmpty())
            continue;
        // Verbs match in any case, and so does "within" below.
        const QByteArray verb = w.words.at(0).toLower();
        const qsizetype n = w.words.size();
        SequenceStep step;
        step.line = l + 1;
        if (verb == "send") {
            if (n != 2 || !w.quoted.at(1)) {
                fail("expected: send \"<saved message>\"");
                continue;
            }
            step.kind = SequenceStep::Send;
            step.message = w.words.at(1);
            if (knownMessage && !knownMessage(step.message)) {
                fail("unknown message \"" + step.message + '"');
                continue;
            }
        } else if (verb == "wait") {
            step.kind = SequenceStep::Wait;
            if (n != 2 || !number(w.words.at(1), 0, SequenceMaxMs, step.ms)) {
                fail("expected: wait <0 to " + QByteArray::number(SequenceMaxMs) + " ms>");
                continue;
            }
        } else if (verb == "expect") {
            step.kind = SequenceStep::Expect;
            // The kind is looked up only when the line has exactly five words, so index 1 is never
            // read past the end.
            const std::optional<PatternKind> kind = n == 5 ? PatternKindFromName(w.words.at(1)) : std::nullopt;
            if (n != 5 || !kind || !w.quoted.at(2) || w.words.at(3).toLower() != "within"
                || !number(w.words.at(4), 0, SequenceMaxMs, step.ms)) {
                fail("expected: expect equal|start|contain|regex \"<pattern>\" within <ms>");
                continue;
            }
            step.pattern = Pattern(*kind, w.words.at(2));
            if (!step.pattern.isValid()) {
                fail(step.pattern.error());
                continue;
            }
        } else if (verb == "repeat") {
            step.kind = SequenceStep::Repeat;
            // here is the number from 1 that this step would get. Because target must be below it,
            // a repeat can only jump back: with two steps already parsed, here is 3 and only 1 or
            // 2 is accepted.
            const int here = int(script.steps.size()) + 1;
            // target starts at 1, but times may be 0.
            if (n != 3 || !number(w.words.at(1), 1, SequenceMaxRepeat, step.target)
                || !number(w.words.at(2), 0, SequenceMaxRepeat, step.times)) {
                fail("expected: repeat <step> <times>");
                continue;
            }
            if (step.target >= here) {
                fail("repeat goes back to a step before it, not step " + QByteArray::number(step.target));
                continue;
            }
        } else {
            fail("unknown step \"" + w.words.at(0) + '"');
            continue;
        }
        script.steps.append(step);
    }
    return script;
}

} // namespace velmora

/*
 * Moves a caret over a LogDocument's bytes. Character steps treat a CR LF as one character, and
 * word steps classify each byte by its code page character. Each function reads only a small slice
 * through mid, at most WordWindow bytes either way.
 */
#include "log/logcursor.h"

#include "core/codepage.h"
#include "log/logdocument.h"

#include <QByteArray>

namespace velmora {

namespace {

// How far a word is looked for either way; longer runs are cut there.
constexpr qint64 WordWindow = 1024;

bool isWordByte(char c)
{
    const QChar ch = ByteToChar(static_cast<unsigned char>(c));
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

qint64 SnapToCharacter(const LogDocument &log, qint64 position, bool forward)
{
    position = qBound<qint64>(0, position, log.size());
    // For "a\r\nb", position 2 splits the break and becomes 3 going forward, 1 going back.
    if (position > 0 && position < log.size() && log.mid(position - 1, 2) == "\r\n")
        position += forward ? 1 : -1;
    return position;
}

qint64 NextCharacter(const LogDocument &log, qint64 position)
{
    // At the end, mid gives nothing, so the step of 1 is clamped back to the size.
    return qMin(log.size(), position + (log.mid(position, 2) == "\r\n" ? 2 : 1));
}

qint64 PreviousCharacter(const LogDocument &log, qint64 position)
{
    return qMax<qint64>(0, position - (position >= 2 && log.mid(position - 2, 2) == "\r\n" ? 2 : 1));
}

qint64 NextWord(const LogDocument &log, qint64 position)
{
    const QByteArray w = log.mid(position, WordWindow);
    qint64 i = 0;
    if (i < w.size() && isWordByte(w[i])) {
        while (i < w.size() && isWordByte(w[i]))
            ++i;
    } else if (i < w.size()) {
        // A non-word character is stepped over alone, a CR LF whole.
        i = NextCharacter(log, position) - position;
    }
    while (i < w.size() && isBlank(w[i]))
        ++i;
    // The word or character is passed first, then the blanks after it.
    return SnapToCharacter(log, position + i, true);
}

qint64 PreviousWord(const LogDocument &log, qint64 position)
{
    const qint64 from = qMax<qint64>(0, position - WordWindow);
    const QByteArray w = log.mid(from, position - from);
    qint64 i = w.size();
    while (i > 0 && isBlank(w[i - 1]))
        --i;
    if (i > 0 && isWordByte(w[i - 1])) {
        while (i > 0 && isWordByte(w[i - 1]))
            --i;
        return from + i;
    }
    // With nothing skipped this is one character back; otherwise it is the first blank of the run
    // that was skipped.
    return i == w.size() ? PreviousCharacter(log, position) : SnapToCharacter(log, from + i, false);
}

std::pair<qint64, qint64> WordAt(const LogDocument &log, qint64 position)
{
    const qint64 from = qMax<qint64>(0, position - WordWindow);
    const QByteArray w = log.mid(from, 2 * WordWindow);
    qint64 s = position - from;
    qint64 e = s;
    while (s > 0 && isWordByte(w[s - 1]))
        --s;
    while (e < w.size() && isWordByte(w[e]))
        ++e;
    // Outside a word, the unit is the single character at the position.
    if (s == e)
        e = NextCharacter(log, position) - from;
    return {from + s, from + e};
}

} // namespace velmora

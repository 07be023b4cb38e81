#pragma once

#include <QtGlobal>

#include <utility>

namespace velmora {

class LogDocument;

// Caret steps over a log's text. A caret never stands between the CR and the LF of a line break;
// words are runs of letters, digits and "_" in the code page.

// The position itself, or the one after (forward) or before the CR LF it splits.
qint64 SnapToCharacter(const LogDocument &log, qint64 position, bool forward);
// One character on, or back; a CR LF counts as one.
qint64 NextCharacter(const LogDocument &log, qint64 position);
qint64 PreviousCharacter(const LogDocument &log, qint64 position);
// The start of the next word (after the blanks that follow this one), or of this or the previous one.
qint64 NextWord(const LogDocument &log, qint64 position);
qint64 PreviousWord(const LogDocument &log, qint64 position);
// The word around a position, or the one character after it when it is in no word.
std::pair<qint64, qint64> WordAt(const LogDocument &log, qint64 position);

} // namespace velmora

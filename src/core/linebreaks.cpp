/*
 * Rewrites every CR LF, lone CR and lone LF as one chosen line break, in a single pass.
 */
#include "core/linebreaks.h"

namespace velmora {

QByteArray NormalizeLineBreaks(QByteArrayView text, QByteArrayView lineBreak)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r') {
            out.append(lineBreak);
            // Skipping the LF keeps CR LF a single break instead of two.
            if (i + 1 < n && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append(lineBreak);
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace velmora

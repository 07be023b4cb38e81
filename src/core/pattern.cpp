/*
 * Reads a pattern once and matches it against many received frames: the constructor turns hex text
 * into bytes plus a wildcard mask through ParseHexPattern, or compiles a regular expression over
 * the bytes read as text, and keeps any error in m_error. matches() dispatches on the kind, using
 * bytesAt for each fixed-length comparison. ExpandCaptures then puts the groups a regex match
 * captured into a reply text.
 */
#include "core/pattern.h"

#include "core/codepage.h"
#include "core/hex.h"

#include <cstring>

namespace velmora {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray PatternKindName(PatternKind kind)
{
    switch (kind) {
    case PatternKind::Equal: return "equal";
    case PatternKind::Start: return "start";
    case PatternKind::Contain: return "contain";
    case PatternKind::Regex: return "regex";
    }
    // Reached only for a value outside the enum, which is then named "equal".
    return "equal";
}

std::optional<PatternKind> PatternKindFromName(QByteArrayView name)
{
    // Compared without case, so "Regex" reads as Regex; an unknown word gives nullopt.
    for (PatternKind k : {PatternKind::Equal, PatternKind::Start, PatternKind::Contain, PatternKind::Regex}) {
        if (name.compare(PatternKindName(k), Qt::CaseInsensitive) == 0)
            return k;
    }
    return std::nullopt;
}

QByteArray ParseHexPattern(const QByteArray &text, QByteArray &bytes, QByteArray &any)
{
    bytes.clear();
    any.clear();
    for (qsizetype i = 0; i < text.size();) {
        if (isBlank(text.at(i))) {
            ++i;
            continue;
        }
        // A pair needs two non-blank characters; a lone character before a blank or the end is
        // taken alone and rejected, so "4 1" fails on "4".
        const bool whole = i + 1 < text.size() && !isBlank(text.at(i + 1));
        const QByteArray pair = text.mid(i, whole ? 2 : 1);
        if (pair == "??") {
            // Zero is a placeholder; the mask byte 1 tells bytesAt to skip this position.
            bytes.append('\0');
            any.append('\1');
        } else if (whole && hexDigit(pair.at(0)) >= 0 && hexDigit(pair.at(1)) >= 0) {
            bytes.append(char(hexDigit(pair.at(0)) * 16 + hexDigit(pair.at(1))));
            any.append('\0');
        } else {
            // On an error, bytes and any keep what was read before the bad pair.
            return "bad hex pair \"" + pair + '"';
        }
        i += pair.size();
    }
    return {};
}

Pattern::Pattern(PatternKind kind, const QByteArray &text)
    : m_kind(kind)
{
    if (kind != PatternKind::Regex) {
        m_error = ParseHexPattern(text, m_bytes, m_any);
        m_anyWildcard = m_any.contains('\1');
        return;
    }
    m_regex.setPattern(BytesToText(text));
    if (!m_regex.isValid())
        m_error = "bad regular expression: " + TextToBytes(m_regex.errorString()) + " at character "
            + QByteArray::number(m_regex.patternErrorOffset() + 1);
    else
        m_regex.optimize();
}

bool Pattern::bytesAt(const char *at) const
{
    // An empty frame has no data pointer, and memcmp must not be given one even for no bytes.
    if (m_bytes.isEmpty())
        return true;
    // The caller must give at least m_bytes.size() readable bytes at `at`.
    if (!m_anyWildcard)
        return std::memcmp(at, m_bytes.constData(), size_t(m_bytes.size())) == 0;
    for (qsizetype i = 0; i < m_bytes.size(); ++i) {
        if (!m_any.at(i) && at[i] != m_bytes.at(i))
            return false;
    }
    return true;
}

bool Pattern::matches(QByteArrayView bytes, QList<QByteArray> *captures) const
{
    if (!isValid())
        return false;
    const qsizetype n = m_bytes.size();
    switch (m_kind) {
    case PatternKind::Equal:
        // An empty pattern matches only an empty frame here, but any frame for Start and Contain.
        return bytes.size() == n && bytesAt(bytes.data());
    case PatternKind::Start:
        return bytes.size() >= n && bytesAt(bytes.data());
    case PatternKind::Contain: {
        if (!m_anyWildcard)
            return bytes.indexOf(QByteArrayView(m_bytes)) >= 0;
        // Each start where the pattern still fits: a 3-byte pattern in 5 bytes tries offsets 0 to
        // 2.
        for (qsizetype at = 0; at + n <= bytes.size(); ++at) {
            if (bytesAt(bytes.data() + at))
                return true;
        }
        return false;
    }
    case PatternKind::Regex: {
        // match() searches anywhere in the text, so the pattern matches in the middle unless it
        // anchors itself.
        const QRegularExpressionMatch match = m_regex.match(BytesToText(bytes.toByteArray()));
        if (!match.hasMatch())
            return false;
        if (captures) {
            // Captures change only on a match; after a failure they hold the previous ones.
            captures->clear();
            for (int i = 1; i <= m_regex.captureCount(); ++i)
                captures->append(TextToBytes(match.captured(i)));
        }
        return true;
    }
    }
    return false;
}

QByteArray ExpandCaptures(const QByteArray &text, const QList<QByteArray> &captures, bool hexText)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '{') {
            qsizetype end = i + 1;
            // At most four digits: "{12345}" stops on its fifth digit, finds no '}' there, and is
            // copied as written.
            while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9' && end - i <= 4)
                ++end;
            if (end > i + 1 && end < text.size() && text.at(end) == '}') {
                const int number = text.mid(i + 1, end - i - 1).toInt();
                // "{0}", or "{3}" with two captures, falls through and is copied character by
                // character.
                if (number >= 1 && number <= captures.size()) {
                    const QByteArray &bytes = captures.at(number - 1);
                    out.append(hexText ? StrToHex(bytes) : bytes);
                    // Jump to the '}', which the loop's ++i then steps past.
                    i = end;
                    continue;
                }
            }
        }
        out.append(text.at(i));
    }
    return out;
}

} // namespace velmora

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace velmora {

// What a pattern asks of received bytes: all of them, their start, some run of them (each as hex pairs with
// "??" for any byte), or a regular expression over them read one character per byte in the log's code page.
enum class PatternKind : int { Equal = 0, Start = 1, Contain = 2, Regex = 3 };

// "equal", "start", "contain", "regex": the words the settings file and sequences use.
QByteArray PatternKindName(PatternKind kind);
std::optional<PatternKind> PatternKindFromName(QByteArrayView name);

// A pattern read once and matched against many frames. A pattern that cannot be read matches nothing and
// says why in error().
class Pattern
{
public:
    Pattern() = default;
    Pattern(PatternKind kind, const QByteArray &text);

    PatternKind kind() const { return m_kind; }
    bool isValid() const { return m_error.isEmpty(); }
    // "bad hex pair \"0G\"", or the regular expression's own complaint with its offset.
    const QByteArray &error() const { return m_error; }

    // Whether the bytes match; for a regex, `captures` receives group 1, 2, ... as bytes (an unmatched
    // group as empty bytes).
    bool matches(QByteArrayView bytes, QList<QByteArray> *captures = nullptr) const;

private:
    bool bytesAt(const char *at) const;

    PatternKind m_kind = PatternKind::Equal;
    QByteArray m_error;
    QByteArray m_bytes;
    QByteArray m_any; // 1 where the pattern has "??"
    bool m_anyWildcard = false;
    QRegularExpression m_regex;
};

// Hex pairs and "??" read into bytes and a mask; blanks between pairs are optional, never inside one.
// Returns the error text, or empty when the text reads.
QByteArray ParseHexPattern(const QByteArray &text, QByteArray &bytes, QByteArray &any);

// A reply text with "{1}", "{2}", ... replaced by those captures' bytes, as hex pairs when the text is hex.
// A number with no capture is left as written.
QByteArray ExpandCaptures(const QByteArray &text, const QList<QByteArray> &captures, bool hexText);

} // namespace velmora

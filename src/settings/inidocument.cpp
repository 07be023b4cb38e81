/*
 * Keeps an INI text as one byte array and answers lookups and edits through byte offsets into it.
 * The constructor scans every line once, recording each section's body ranges (a section repeated
 * in the file gathers several) and the most used line end. A section's key index is built on its
 * first lookup and cached. setValues gathers replacements and one insertion as offset ranges,
 * splices them into a new text in one forward pass, then rebuilds the whole object from that text,
 * so every offset, index and name view is recomputed.
 */
#include "settings/inidocument.h"

#include "core/hex.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

const QByteArray Bom("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Folds only A to Z; bytes from 0x80 up compare exactly. operator== and qHash both fold, which
// keeps equal names in one hash bucket.
char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

struct Line
{
    qsizetype start;
    qsizetype contentEnd;
    qsizetype end; // start of the next line
};

// The line runs to the first LF, or ends earlier at a CR before it. E.g. "a\rb\n" from 0: the LF
// is at 3 and the CR at 1, so the content is [0,1) and the next line starts at 2, making "b" a
// line of its own. A last line with no end has end equal to the text size.
Line lineAt(const QByteArray &text, qsizetype start)
{
    const char *d = text.constData();
    const qsizetype n = text.size();
    const auto *lf = static_cast<const char *>(std::memchr(d + start, '\n', size_t(n - start)));
    const qsizetype limit = lf ? lf - d : n;
    const auto *cr = static_cast<const char *>(std::memchr(d + start, '\r', size_t(limit - start)));
    if (cr) {
        const qsizetype at = cr - d;
        return {start, at, (at + 1 < n && d[at + 1] == '\n') ? at + 2 : at + 1};
    }
    return {start, limit, lf ? limit + 1 : n};
}

QByteArrayView trimmed(const char *begin, const char *end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return QByteArrayView(begin, end - begin);
}

// The name of a section line, or nothing for any other line.
std::optional<QByteArrayView> sectionName(const QByteArray &text, const Line &line)
{
    // Blanks may precede the "["; the name stops at the first "]" and is trimmed, and anything
    // after it is ignored, so "  [ Main ] ; x" names Main.
    const char *d = text.constData();
    qsizetype i = line.start;
    while (i < line.contentEnd && isBlank(d[i]))
        ++i;
    if (i == line.contentEnd || d[i] != '[')
        return std::nullopt;
    const auto *close = static_cast<const char *>(std::memchr(d + i + 1, ']', size_t(line.contentEnd - i - 1)));
    if (!close)
        return std::nullopt;
    return trimmed(d + i + 1, close);
}

// A key line's stored name and where its "=" is; nothing for blank, comment and other lines.
struct KeyLine
{
    QByteArrayView storedName;
    qsizetype equals;
};

// A comment needs ";" or "#" as its first non-blank byte. A "[" line without "]" is a key line if
// it has an "=": "[a=b" is key "[a". The stored name is the trimmed bytes before the first "=",
// still quoted if it was.
std::optional<KeyLine> keyLine(const QByteArray &text, const Line &line)
{
    const char *d = text.constData();
    qsizetype i = line.start;
    while (i < line.contentEnd && isBlank(d[i]))
        ++i;
    if (i == line.contentEnd || d[i] == ';' || d[i] == '#')
        return std::nullopt;
    if (d[i] == '[' && sectionName(text, line))
        return std::nullopt;
    const auto *eq = static_cast<const char *>(std::memchr(d + i, '=', size_t(line.contentEnd - i)));
    if (!eq)
        return std::nullopt;
    return KeyLine {trimmed(d + i, eq), eq - d};
}

// Trailing blanks stay part of the value, which runs to contentEnd: "k =  v " reads "v ".
qsizetype valueStart(const QByteArray &text, const Line &line, qsizetype equals)
{
    qsizetype v = equals + 1;
    while (v < line.contentEnd && isBlank(text[v]))
        ++v;
    return v;
}

// True only when the text ends in a line end and the line before that end holds nothing but
// blanks: "a\n\n" gives true, while "a\n" and "a" give false.
bool endsWithBlankLine(const QByteArray &text, qsizetype start)
{
    qsizetype end = text.size();
    if (end > start && text[end - 1] == '\n')
        --end;
    if (end > start && text[end - 1] == '\r')
        --end;
    qsizetype begin = end;
    while (begin > start && text[begin - 1] != '\n' && text[begin - 1] != '\r')
        --begin;
    return end < text.size() && trimmed(text.constData() + begin, text.constData() + end).isEmpty();
}

// A leading quote forces quoting too, so decodeKey never mistakes a plain name for a quoted one.
bool needsQuotes(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    const char first = name.front();
    if (isBlank(first) || first == '[' || first == ';' || first == '#' || first == '"' || isBlank(name.back()))
        return true;
    for (char c : name) {
        if (c == '=' || c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

} // namespace

bool operator==(const IniDocument::Name &a, const IniDocument::Name &b)
{
    if (a.bytes.size() != b.bytes.size())
        return false;
    for (qsizetype i = 0; i < a.bytes.size(); ++i) {
        if (fold(a.bytes[i]) != fold(b.bytes[i]))
            return false;
    }
    return true;
}

// FNV-1a over the folded bytes, with the seed mixed into the offset basis, so names that differ
// only in ASCII case hash alike.
size_t qHash(const IniDocument::Name &name, size_t seed)
{
    size_t h = seed ^ 0xcbf29ce484222325ULL;
    for (char c : name.bytes)
        h = (h ^ uchar(fold(c))) * 0x100000001b3ULL;
    return h;
}

IniDocument::IniDocument()
    : IniDocument(QByteArray())
{
}

IniDocument::IniDocument(QByteArray text)
    : m_text(std::move(text))
{
    if (m_text.startsWith(Bom))
        m_start = Bom.size();
    // Names are views into m_text, which is never changed in place.
    Name current {QByteArray()};
    // Lines before the first section line form the body of the section with the empty name, so
    // that section is always recorded.
    qsizetype bodyStart = m_start;
    qsizetype ends[3] = {}; // LF, CR LF, lone CR
    for (qsizetype at = m_start; at < m_text.size();) {
        const Line line = lineAt(m_text, at);
        if (line.end > line.contentEnd)
            ++ends[line.end - line.contentEnd == 2 ? 1 : m_text.at(line.contentEnd) == '\r' ? 2 : 0];
        if (const auto name = sectionName(m_text, line)) {
            // A repeated section line, in any letter case, adds another body to the same entry.
            m_sections[current].bodies.append({bodyStart, line.start});
            current = Name {QByteArray::fromRawData(name->data(), name->size())};
            bodyStart = line.end;
        }
        at = line.end;
    }
    m_sections[current].bodies.append({bodyStart, m_text.size()});
    // Lines we add end as most lines of the file do.
    m_eol = ends[1] > ends[0] && ends[1] >= ends[2] ? "\r\n" : ends[2] > ends[0] ? "\r" : "\n";
}

// Returns null when the section has no section line. The index lives in the mutable Section::index
// until the next change rebuilds the object.
const IniDocument::Index *IniDocument::indexOf(QByteArrayView section) const
{
    const auto found = m_sections.constFind(Name {QByteArray::fromRawData(section.data(), section.size())});
    if (found == m_sections.cend())
        return nullptr;
    const Section &s = found.value();
    if (!s.index) {
        Index index;
        for (const auto &[begin, end] : s.bodies) {
            // insertAt restarts at each body, so new keys go into the section's last body: after
            // its last key line, or at the body's start when it has none.
            index.insertAt = begin;
            for (qsizetype at = begin; at < end;) {
                const Line line = lineAt(m_text, at);
                if (const auto key = keyLine(m_text, line)) {
                    const QByteArrayView stored = key->storedName;
                    // Quoted names are decoded into their own bytes; plain ones view m_text. Only
                    // the first of repeated keys is indexed and listed.
                    Name name {stored.startsWith('"') ? decodeKey(stored)
                                                      : QByteArray::fromRawData(stored.data(), stored.size())};
                    if (!index.lines.contains(name)) {
                        index.lines.insert(std::move(name), line.start);
                        index.order.append(line.start);
                    }
                    index.insertAt = line.end;
                }
                at = line.end;
            }
        }
        s.index = std::move(index);
    }
    return &*s.index;
}

std::optional<QByteArray> IniDocument::value(QByteArrayView section, QByteArrayView key) const
{
    // An absent section or key gives nothing; a key with nothing after "=" gives a present, empty
    // array. The key is looked up as given, because the index holds decoded names.
    const Index *index = indexOf(section);
    if (!index)
        return std::nullopt;
    const auto found = index->lines.constFind(Name {QByteArray::fromRawData(key.data(), key.size())});
    if (found == index->lines.cend())
        return std::nullopt;
    const Line line = lineAt(m_text, found.value());
    const qsizetype v = valueStart(m_text, line, keyLine(m_text, line)->equals);
    return m_text.mid(v, line.contentEnd - v);
}

void IniDocument::forEachKey(QByteArrayView section, const std::function<bool(const QByteArray &)> &visit) const
{
    const Index *index = indexOf(section);
    if (!index)
        return;
    for (const qsizetype start : index->order) {
        // The name is decoded again from its line, so plain names come back as written, letter
        // case included.
        const QByteArrayView stored = keyLine(m_text, lineAt(m_text, start))->storedName;
        if (!visit(decodeKey(stored)))
            return;
    }
}

bool IniDocument::setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    return setValues(section, {{key.toByteArray(), value.toByteArray()}});
}

bool IniDocument::setValues(QByteArrayView section, const QList<std::pair<QByteArray, QByteArray>> &values)
{
    struct Edit
    {
        qsizetype from;
        qsizetype to;
        QByteArray with;
    };
    QList<Edit> edits;
    QList<std::pair<QByteArray, QByteArray>> added;
    const Index *index = indexOf(section);
    for (const auto &[key, value] : values) {
        // With no section, every key goes to added and a new section line will precede them.
        const auto found = index ? index->lines.constFind(Name {key}) : QHash<Name, qsizetype>::const_iterator();
        if (!index || found == index->lines.cend()) {
            added.append({key, value});
            continue;
        }
        // Rewrite the value only; the name stays as it was written, blanks and all.
        const Line line = lineAt(m_text, found.value());
        const qsizetype eq = keyLine(m_text, line)->equals;
        // A value starting with a blank is compared and written from right after "=", dropping the
        // old blanks: for "k =  1", "2" gives "k =  2" but " 2" gives "k = 2".
        const qsizetype from = (!value.isEmpty() && isBlank(value.front())) ? eq + 1 : valueStart(m_text, line, eq);
        if (QByteArrayView(m_text).sliced(from, line.contentEnd - from) != value)
            edits.append({from, line.contentEnd, value});
    }
    if (edits.isEmpty() && added.isEmpty())
        return false;

    QByteArray lines;
    for (const auto &[key, value] : added)
        lines.append(encodeKey(key)).append('=').append(value).append(m_eol);
    if (index && !added.isEmpty()) {
        const qsizetype at = index->insertAt;
        // An insert after the last line needs that line ended first.
        if (at == m_text.size() && at > m_start && !m_text.endsWith('\n') && !m_text.endsWith('\r'))
            lines.prepend(m_eol);
        // A lone CR right before an LF would read as one CR LF and swallow the blank line the LF ends.
        if (m_eol == "\r" && at < m_text.size() && m_text.at(at) == '\n')
            lines.append('\n');
        edits.append({at, at, lines});
    }
    // The insertion is appended last; sorting by from lets the loop below copy the old text once,
    // front to back, replacing each [from, to) range.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.from < b.from; });

    // A new text and a full reparse are needed because every stored offset and name view of the
    // old parse shifts; the cost grows with the whole file, not with the change.
    QByteArray next;
    next.reserve(m_text.size() + lines.size() + section.size() + 16);
    qsizetype copied = 0;
    for (const Edit &e : std::as_const(edits)) {
        next.append(m_text.constData() + copied, e.from - copied).append(e.with);
        copied = e.to;
    }
    next.append(m_text.constData() + copied, m_text.size() - copied);
    // Only reached with no edits, since edits need an existing section, so next still equals the
    // old text. A text that is empty or only a byte-order mark gets the section line at once.
    if (!index && !added.isEmpty()) {
        if (next.size() > m_start) {
            if (!next.endsWith('\n') && !next.endsWith('\r'))
                next.append(m_eol);
            // One blank line before a new section, unless the file already ends in one. After a lone CR an LF
            // would only make that CR a CR LF.
            if (!endsWithBlankLine(m_text, m_start))
                next.append(next.endsWith('\r') && m_eol == "\n" ? QByteArray("\r\n") : m_eol);
        }
        next.append('[').append(section).append(']').append(m_eol).append(lines);
    }
    *this = IniDocument(std::move(next));
    return true;
}

// A "]" would end the name early and outer blanks would be trimmed on reading, so such a section
// could not be found again. An empty name passes: it means the lines before the first section
// line.
bool IniDocument::canHold(QByteArrayView section, QByteArrayView value)
{
    const bool sectionOk = !section.contains(']') && !section.contains('\r') && !section.contains('\n')
                           && (section.isEmpty() || (!isBlank(section.front()) && !isBlank(section.back())));
    return sectionOk && !value.contains('\r') && !value.contains('\n');
}

QByteArray IniDocument::encodeKey(QByteArrayView name)
{
    if (!needsQuotes(name))
        return name.toByteArray();
    // E.g. a=b is stored as "a\x3Db" in quotes: an "=" would end the name, and escaping control
    // bytes keeps CR and LF from breaking the line.
    static const char Hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(name.size() + 8);
    out.append('"');
    for (char c : name) {
        if (c == '"' || c == '\\') {
            out.append('\\').append(c);
        } else if (uchar(c) < 0x20 || c == 0x7F || c == '=') {
            out.append("\\x").append(Hex[uchar(c) >> 4]).append(Hex[uchar(c) & 15]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
    return out;
}

// A stored name that is not a well-formed quoted name is taken as written.
QByteArray IniDocument::decodeKey(QByteArrayView stored)
{
    if (stored.size() < 2 || !stored.startsWith('"') || !stored.endsWith('"'))
        return stored.toByteArray();
    QByteArray out;
    out.reserve(stored.size());
    const QByteArrayView body = stored.sliced(1, stored.size() - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // An unescaped quote inside, or a backslash not followed by a backslash, a quote, or x and
        // two bytes HexDigitValue accepts, leaves the whole name as written.
        if (c == '"')
            return stored.toByteArray();
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (i + 1 < body.size() && (body[i + 1] == '\\' || body[i + 1] == '"')) {
            out.append(body[++i]);
        } else if (i + 3 < body.size() && body[i + 1] == 'x' && HexDigitValue(body[i + 2]) >= 0 && HexDigitValue(body[i + 3]) >= 0) {
            out.append(char(HexDigitValue(body[i + 2]) * 16 + HexDigitValue(body[i + 3])));
            i += 3;
        } else {
            return stored.toByteArray();
        }
    }
    return out;
}

} // namespace velmora

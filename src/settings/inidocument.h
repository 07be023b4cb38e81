#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <functional>
#include <utility>
#include <optional>

namespace velmora {

// An INI file's text held byte for byte as read. A change rewrites one line or inserts one, so
// comments, unknown lines, binary garbage, blanks, line ends and a byte-order mark stay as they were.
// Section and key names match regardless of ASCII letter case; the first of repeated keys counts.
// Lines end at CR LF, LF or a lone CR. A section line is "[" name "]"; a line starting "[" without
// a closing "]" is not one. Key names a plain line cannot hold are written quoted (see encodeKey).
class IniDocument
{
public:
    IniDocument();
    explicit IniDocument(QByteArray text);

    const QByteArray &text() const { return m_text; }

    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key) const;
    // Each key name of the section once, in file order, until `visit` returns false.
    void forEachKey(QByteArrayView section, const std::function<bool(const QByteArray &)> &visit) const;
    // False when the text already holds the key with exactly this value (nothing changed).
    // The section and value must pass canHold.
    bool setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value);
    // Several keys of one section at once, each named once: the text is rebuilt once, however many change.
    // New keys go after the section's existing keys in the order given.
    bool setValues(QByteArrayView section, const QList<std::pair<QByteArray, QByteArray>> &values);

    // A section name that cannot be written as a section line, or a value holding a line break.
    static bool canHold(QByteArrayView section, QByteArrayView value);
    // Plain names are written as they are. A name with a leading or trailing blank, a leading
    // "[", ";", "#" or quote, or an "=", CR, LF or NUL anywhere is written in quotes with
    // \\, \" and \xHH escapes, so that it comes back exactly.
    static QByteArray encodeKey(QByteArrayView name);
    static QByteArray decodeKey(QByteArrayView stored);

    // A section or key name, compared regardless of ASCII letter case.
    struct Name
    {
        QByteArray bytes;
        friend bool operator==(const Name &a, const Name &b);
        friend size_t qHash(const Name &name, size_t seed);
    };

private:
    struct Index
    {
        QHash<Name, qsizetype> lines; // first line of each key
        QList<qsizetype> order;       // those lines in file order
        qsizetype insertAt = 0;       // where a new key goes: after the last key line
    };
    struct Section
    {
        QList<std::pair<qsizetype, qsizetype>> bodies; // the lines after each of its section lines
        mutable std::optional<Index> index;
    };

    const Index *indexOf(QByteArrayView section) const;

    QByteArray m_text;
    qsizetype m_start = 0; // after a byte-order mark
    QByteArray m_eol;      // the line end of lines we add
    QHash<Name, Section> m_sections;
};

} // namespace velmora

/*
 * Maps bytes to characters and back through Windows-1252, with its undefined bytes kept as the
 * same-numbered control characters, so every byte survives a round trip. Only 0x80 to 0x9F differ
 * from Latin-1 and are looked up in High; every other byte is its own code point.
 */
#include "core/codepage.h"

#include <array>

namespace velmora {

namespace {

// Indexed by byte - 0x80.
constexpr std::array<char16_t, 32> High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QChar ByteToChar(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(High[byte - 0x80]);
    return QChar(char16_t(byte));
}

QChar ByteToShownChar(unsigned char byte)
{
    const QChar ch = ByteToChar(byte);
    return ch.category() == QChar::Other_Control ? QChar(0x00B7) : ch;
}

char CharToByte(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return char(cp);
    // The reverse lookup scans all 32 entries: U+20AC gives 0x80. A code point in 0x80 to 0x9F
    // that High does not hold, such as U+0080, becomes '?'.
    for (int i = 0; i < 32; ++i) {
        if (High[i] == cp)
            return char(0x80 + i);
    }
    return '?';
}

QString BytesToText(const QByteArray &bytes)
{
    // One character per byte, so the text has the same length as the bytes.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = ByteToChar(static_cast<unsigned char>(bytes[i]));
    return text;
}

QByteArray TextToBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A surrogate pair is one code point and gives a single '?'. A lone surrogate reaches
        // CharToByte, which also returns '?'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append('?');
            ++i;
            continue;
        }
        out.append(CharToByte(char32_t(c.unicode())));
    }
    return out;
}

} // namespace velmora

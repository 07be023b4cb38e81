#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// Windows-1252 in its byte-preserving form: every byte maps to one character and back
// (the five undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to U+0081 and so on).
QChar ByteToChar(unsigned char byte);
// The character the log draws for a byte: its code-page character, or a middle dot where that is a
// control character, which has no glyph (0 to 31, 127 and the five undefined bytes).
QChar ByteToShownChar(unsigned char byte);
// The byte of a character, or '?' when the code page cannot hold it.
char CharToByte(char32_t codePoint);

QString BytesToText(const QByteArray &bytes);
// A character the code page cannot hold becomes '?' (one per code point, surrogate pairs included).
QByteArray TextToBytes(const QString &text);

} // namespace velmora

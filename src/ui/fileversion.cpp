#include "ui/fileversion.h"

#include <QByteArrayView>
#include <QFile>

#include <array>

namespace velmora {

namespace {

// The executable's file version travels inside the file itself: a marker followed by the four
// parts as little-endian 16-bit numbers, so reading another file's version needs no loader.
struct VersionRecord
{
    char marker[16];
    unsigned char parts[8];
};

static_assert(VELMORA_VERSION_MAJOR <= 0xFFFF && VELMORA_VERSION_MINOR <= 0xFFFF && VELMORA_VERSION_PATCH <= 0xFFFF
                  && VELMORA_VERSION_TWEAK <= 0xFFFF,
              "each file version part is a 16-bit number");

constexpr unsigned char lowByte(unsigned v) { return static_cast<unsigned char>(v & 0xFF); }
constexpr unsigned char highByte(unsigned v) { return static_cast<unsigned char>(v >> 8); }

// Kept by [[gnu::used]] even though nothing reads it by name at run time.
[[gnu::used]] const VersionRecord versionRecord = {
    {'\x7f', 'V', 'E', 'L', 'M', 'O', 'R', 'A', '-', 'F', 'I', 'L', 'E', 'V', 'E', 'R'},
    {lowByte(VELMORA_VERSION_MAJOR), highByte(VELMORA_VERSION_MAJOR), lowByte(VELMORA_VERSION_MINOR),
     highByte(VELMORA_VERSION_MINOR), lowByte(VELMORA_VERSION_PATCH), highByte(VELMORA_VERSION_PATCH),
     lowByte(VELMORA_VERSION_TWEAK), highByte(VELMORA_VERSION_TWEAK)},
};

// Read through volatile so the compiler cannot fold the marker into code as immediates: the
// record must stay the one place in the executable where the marker's bytes stand together.
QByteArray recordMarker()
{
    const volatile char *p = versionRecord.marker;
    QByteArray marker(sizeof versionRecord.marker, Qt::Uninitialized);
    for (qsizetype i = 0; i < marker.size(); ++i)
        marker[i] = p[i];
    return marker;
}

} // namespace

QByteArray FormatFileVersion(quint16 a, quint16 b, quint16 c, quint16 d)
{
    return "Version " + QByteArray::number(a) + '.' + QByteArray::number(b) + '.' + QByteArray::number(c) + " Build "
           + QByteArray::number(d);
}

QByteArray FileVersionText(const QString &executablePath)
{
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    const uchar *data = file.map(0, file.size());
    if (!data)
        return {};
    const QByteArrayView bytes(data, file.size());
    const QByteArray marker = recordMarker();
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0 || bytes.size() - at < qsizetype(sizeof(VersionRecord)))
        return {};
    std::array<quint16, 4> parts{};
    const qsizetype first = at + qsizetype(sizeof versionRecord.marker);
    for (qsizetype i = 0; i < 4; ++i)
        parts[i] = quint16(quint8(bytes[first + 2 * i]) | quint8(bytes[first + 2 * i + 1]) << 8);
    return FormatFileVersion(parts[0], parts[1], parts[2], parts[3]);
}

} // namespace velmora

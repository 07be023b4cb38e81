#pragma once

#include "core/checksum.h"

#include <QByteArray>
#include <QList>

namespace velmora {

// Item indexes of the message-type list; any other value (-1: nothing selected) is allowed.
enum MessageType : int { HexString = 0, AsciiString = 1 };
// Item indexes of the header list; any other value means no header.
enum HeaderLengthMode : int { NoHeader = 0, ExcludeHeader = 1, IncludeHeader = 2 };

struct ComposeOptions {
    int MsgType = HexString;
    int HeaderMode = NoHeader;
    bool HeaderPerLine = false;
    bool PreviewFirst = false;
    // Appended to each packet, after its length header is counted; none by default.
    ChecksumChoice Checksum{};
};

// Two-byte big-endian length header; the count wraps at 16 bits by design of the format.
QByteArray AddHeaderExcl(const QByteArray &data);
QByteArray AddHeaderIncl(const QByteArray &data);

// The lines of a compose text: split at CR LF, a final empty piece is no line. Lines are never cut.
QList<QByteArray> MessageLines(const QByteArray &composeText);

QByteArray ComposePacket(const QByteArray &composeText, const ComposeOptions &options);
// Whether ComposePacket reads the compose text as hex pairs (HexToStr) under these options.
bool DecodesHex(const ComposeOptions &options);

} // namespace velmora

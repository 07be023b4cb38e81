#pragma once

#include "log/dumpfile.h"

#include <QString>

#include <functional>

class QIODevice;

namespace velmora {

class LogDocument;
class LogSnapshot;

// The log as a packet capture that Wireshark reads: pcapng, one section, one interface of raw IP (link
// type 101) with microsecond timestamps. Each TCP connection the entries tell of gets its handshake at its
// connected entry, its SEND and RECV entries as segments in their direction with true sequence and
// acknowledgement numbers and checksums (larger payloads split), FINs where the entries say it ended and a
// RST where they say it was reset; UDP entries become datagrams. Every other entry and line of the log is
// a comment on the next packet (the last one, at the end), and dump entries the user edited beyond
// reading are left out and counted in a comment of the section.
//
// Writes the capture of `log` to `device`; `progress` is told the bytes of the log read so far (of
// log.size()) and answers false to stop. False when the device refused a write or the writing was stopped.
bool WriteCapture(const LogSnapshot &log, QIODevice &device, const std::function<bool(qint64)> &progress = {});
// The same as a save's content, for DumpFileWriter and BackgroundDumpSave.
SaveContent CaptureContent(const LogSnapshot &log);

// The chosen name, with ".pcapng" added when it has no extension of its own.
QString CaptureFileName(const QString &chosenName);

// Saves the capture under the safety rules of a dump (DumpFileWriter); raises as a dump save does.
void SaveCaptureFile(const LogDocument &log, const QString &fileName);

} // namespace velmora

#pragma once

#include <QString>

namespace velmora {

class LogDocument;

// Index of the save dialog's first file type, "Velmora Dump File".
inline constexpr int DumpFileTypeIndex = 0;

// The name the log is saved under: with the first file type the extension becomes ".vm.dmp" (a name that
// already ends in ".vm.dmp", in any letter case, is kept); with any other type the chosen name as it is.
QString DumpFileName(const QString &chosenName, int fileTypeIndex);

// Writes the log's text byte for byte, atomically (a new file renamed over the old): a failed save leaves
// an existing file untouched and no temporary file behind. A symbolic link is followed and the file it
// names is replaced; a file without write permission (for root: without any write bit) is refused.
// Raises EFCreateError ("Cannot create file "<path>". <reason>") or EWriteError ("Stream write error").
void SaveDumpFile(const LogDocument &log, const QString &fileName);

} // namespace velmora

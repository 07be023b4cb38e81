/*
 * Swaps or appends a file name's extension.
 */
#include "core/filename.h"

namespace velmora {

QString ChangeFileExt(const QString &fileName, const QString &extension)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    // In "a.b/c" the dot comes before the slash, so the extension is appended to the whole name.
    if (dot < 0 || dot < slash)
        return fileName + extension;
    return fileName.left(dot) + extension;
}

} // namespace velmora

/*
 * Resolves a song path against the disk, trying one backslash at a time as a slash: dir\a.mp3 may
 * become dir/a.mp3. Unresolved paths return unchanged.
 */
#include "player/songfile.h"

#include <QFileInfo>

namespace player {

QString songFile(const QString& path) {
    if (QFileInfo::exists(path))
        return path;
    for (qsizetype i = path.indexOf(QLatin1Char('\\')); i >= 0;
         i = path.indexOf(QLatin1Char('\\'), i + 1)) {
        if (!QFileInfo(path.left(i)).isDir())
            continue;
        QString candidate = path;
        candidate[i] = QLatin1Char('/');
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return path;
}

} // namespace player

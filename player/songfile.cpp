/*
 * Tries the path as given, then its backslashes from left to right.
 */
#include "player/songfile.h"

#include "common/filenames.h"

namespace player {

QString songFile(const QString& path) {
    if (common::fileFacts(path).exists)
        return path;
    for (qsizetype i = path.indexOf(QLatin1Char('\\')); i >= 0;
         i = path.indexOf(QLatin1Char('\\'), i + 1)) {
        if (!common::fileFacts(path.left(i)).isDir)
            continue;
        // Starts from the original each time: a\b\c gives a/b\c, then a\b/c.
        QString candidate = path;
        candidate[i] = QLatin1Char('/');
        if (common::fileFacts(candidate).exists)
            return candidate;
    }
    return path;
}

} // namespace player

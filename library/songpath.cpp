/*
 * Translates between a song's name inside the music folder and its path on disk, without asking
 * whether the song's file exists. SongPath() joins the two and refuses names that could climb out;
 * SongNamer goes the other way, stripping whichever form of the folder the cleaned path begins
 * with.
 */
#include "library/songpath.h"

#include <QDir>
#include <QFileInfo>

namespace library {

namespace {

bool leavesFolder(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    qsizetype start = 0;
    // i runs one past the end so that the last part is checked too: ".." and "a/.." leave the
    // folder, "a..b" and "..." do not.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != QLatin1Char('/') && name[i] != QLatin1Char('\\'))
            continue;
        if (i - start == 2 && name[start] == QLatin1Char('.') &&
            name[start + 1] == QLatin1Char('.'))
            return true;
        start = i + 1;
    }
    return false;
}

// The folder as an absolute path without "." or ".." parts, ending in "/".
QString cleanFolder(const QString& folder) {
    QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The ending slash keeps "/music" from claiming "/music2/a.mp3"; the root folder already ends
    // in one.
    if (!clean.endsWith(QLatin1Char('/')))
        clean += QLatin1Char('/');
    return clean;
}

} // namespace

QString SongPath(const QString& folder, const QString& name) {
    if (leavesFolder(name))
        return QString();
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString SongNameOf(const QString& folder, const QString& base, const QString& path) {
    return SongNamer(folder, base).nameOf(path);
}

SongNamer::SongNamer(const QString& folder, const QString& base)
    : base_(QFileInfo(base).absoluteFilePath()) {
    // The folder as named, and as it really is: a list kept in a linked folder may name its
    // songs through either.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    roots_[0] = cleanFolder(folder);
    roots_[1] = canonical.isEmpty() ? QString() : cleanFolder(canonical);
}

QString SongNamer::nameOf(const QString& path) const {
    if (path.isEmpty())
        return QString();
    const QString absolute =
        QDir::cleanPath(QFileInfo(path).isAbsolute() ? path : base_ + QLatin1Char('/') + path);
    for (const QString& root : roots_) {
        // The size check keeps the root folder itself from matching with nothing left for a name.
        if (!root.isEmpty() && absolute.startsWith(root) && absolute.size() > root.size())
            return absolute.mid(root.size());
    }
    return QString();
}

} // namespace library

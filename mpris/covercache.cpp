/*
 * Turns a song's path into the address of a picture file, writing the picture's bytes to the
 * folder when no file of that name exists. One song's answer is remembered, the empty one
 * included.
 */
#include "mpris/covercache.h"

#include "player/coverart.h"
#include "player/songfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace mpris {

namespace {

// Any other type, unknown ones included, gets the JPEG ending.
QString endingFor(const QString& mimeType) {
    if (mimeType == QLatin1String("image/png"))
        return QStringLiteral(".png");
    if (mimeType == QLatin1String("image/gif"))
        return QStringLiteral(".gif");
    if (mimeType == QLatin1String("image/webp"))
        return QStringLiteral(".webp");
    return QStringLiteral(".jpg");
}

} // namespace

CoverCache::CoverCache(QString folder) : folder_(std::move(folder)) {
    if (folder_.isEmpty())
        folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                  QStringLiteral("/quorvel/covers");
}

QString CoverCache::urlFor(const QString& songPath) {
    if (songPath == lastSong_)
        return lastUrl_;
    lastSong_ = songPath;
    // Cleared first, so each early return below gives an empty address and a failure is not tried
    // again until another song is asked for.
    lastUrl_.clear();
    if (songPath.isEmpty())
        return lastUrl_;
    const player::CoverArt art = player::ReadCoverArt(player::songFile(songPath));
    if (art.isNull())
        return lastUrl_;
    // Named by the picture's hash: nothing from the song's name or tags reaches the path.
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(art.data, QCryptographicHash::Sha256).toHex()) +
        endingFor(art.mimeType);
    const QString path = QDir(folder_).filePath(name);
    // An existing file is taken as complete. That holds because QSaveFile gives the file its final
    // name only at commit.
    if (!QFileInfo::exists(path)) {
        QSaveFile file(path);
        if (!QDir().mkpath(folder_) || !file.open(QIODevice::WriteOnly) ||
            file.write(art.data) != art.data.size() || !file.commit())
            return lastUrl_;
    }
    lastUrl_ = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    return lastUrl_;
}

} // namespace mpris

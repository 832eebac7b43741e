/*
 * Finds a song's cover picture, first inside the song file through the format module, then among
 * the image files beside it. If neither gives any bytes, the result is a null CoverArt.
 */
#include "player/coverart.h"

#include "player/formatmodule.h"
#include "player/regularfile.h"
#include "player/taglimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace player {

namespace {

CoverArt inFolder(const QString& path) {
    static const char* const names[] = {"cover.jpg", "folder.jpg", "front.jpg", "cover.png"};
    const QDir folder = QFileInfo(path).dir();
    const QStringList present = folder.entryList(QDir::Files | QDir::Readable);
    // The order of names decides, not that of the folder: with COVER.PNG and Folder.jpg present,
    // Folder.jpg is tried first.
    for (const char* name : names) {
        for (const QString& entry : present) {
            if (entry.compare(QLatin1String(name), Qt::CaseInsensitive) != 0)
                continue;
            QFile image(folder.filePath(entry));
            // An unreadable or oversized image is passed over and the search goes on.
            if (!image.open(QIODevice::ReadOnly) || image.size() > kMostPictureBytes)
                continue;
            CoverArt art{image.readAll(), entry.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
                                              ? QStringLiteral("image/png")
                                              : QStringLiteral("image/jpeg")};
            if (!art.isNull())
                return art;
        }
    }
    return {};
}

} // namespace

CoverArt ReadCoverArt(const QString& path) {
    CoverArt art;
    const RegularFile file(path);
    if (!file.isOpen())
        return {};
    if (const FormatModule::Lease formats = FormatModule::shared().acquire(nullptr)) {
        art = formats->readEmbeddedCover(file.path());
        // Copied while the lease is held, because art outlives it.
        art.mimeType = FormatModule::copied(art.mimeType);
    }
    return art.isNull() ? inFolder(path) : art;
}

} // namespace player

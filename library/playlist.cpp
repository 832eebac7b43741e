#include "library/playlist.h"

#include "common/textcodec.h"
#include "library/songpath.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace library {

namespace {

// Playlists are small; a huge file named ".m3u" is no playlist worth reading whole.
constexpr qint64 kMaxPlaylistBytes = 16 * 1024 * 1024;

bool namesAFile(const QString& folder, const QString& name) {
    const QString path = SongPath(folder, name);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QStringList ReadPlaylist(const QString& folder, const QString& playlistName) {
    const QString path = SongPath(folder, playlistName);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(kMaxPlaylistBytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const SongNamer namer(folder, QFileInfo(path).path());

    QStringList songs;
    for (const QString& raw : common::decodeText(bytes).split(QLatin1Char('\n'))) {
        QString entry = raw.trimmed();
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        if (entry.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            entry = QUrl(entry).toLocalFile();
        QString name = namer.nameOf(entry);
        if (!namesAFile(folder, name) && entry.contains(QLatin1Char('\\'))) {
            // Written on a system that separates folders with "\".
            name = namer.nameOf(QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/')));
        }
        if (!namesAFile(folder, name))
            continue;
        songs.append(name);
    }
    return songs;
}

} // namespace library

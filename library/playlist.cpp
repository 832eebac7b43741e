#include "library/playlist.h"

#include "common/textcodec.h"
#include "library/songpath.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <optional>

namespace library {

namespace {

// Playlists are small; a huge file named ".m3u" is no playlist worth reading whole.
constexpr qint64 kMaxPlaylistBytes = 16 * 1024 * 1024;

bool namesAFile(const QString& folder, const QString& name) {
    const QString path = SongPath(folder, name);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Empty parts are dropped, so "//host/a.mp3" gives "host" and "a.mp3".
QStringList partsOf(const QString& path) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

// "C:\…", "C:/…" or a share, "\\host\…" or "//host/…": a place on another machine.
bool namesAnotherSystem(const QString& entry) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    return drive.match(entry).hasMatch() || entry.startsWith(QLatin1String("\\\\")) ||
           entry.startsWith(QLatin1String("//"));
}

// An http:// or https:// address with a host.
bool isWebEntry(const QString& entry) {
    const QUrl url(entry, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && entry.contains(QLatin1String("://"));
}

// An address other than a file's ("rtsp://…"); web addresses are taken before.
bool namesNoFile(const QString& entry) {
    // At least two characters must precede the colon, so a drive letter as in "C:a.mp3" is not
    // taken for a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(entry).hasMatch() && !namesAnotherSystem(entry);
}

// The library's songs by their lower-cased file name, made at the first entry that needs it.
class TrailingMatcher {
  public:
    // Keeps only a reference, so the library must outlive the matcher.
    explicit TrailingMatcher(const SongNames& library) : library_(library) {}

    QString match(const QString& path) {
        QStringList parts = partsOf(path.toLower());
        if (parts.isEmpty())
            return QString();
        if (!byFileName_) {
            byFileName_.emplace();
            for (int i = 0; i < library_.size(); ++i)
                (*byFileName_)[library_.lowerAt(i).section(QLatin1Char('/'), -1)].append(i);
        }
        int best = 0;
        int bestAt = -1;
        bool tied = false;
        // Candidates already share the file name, so each scores at least 1. For
        // "D:\Abba\Gold\1.mp3", "Abba/Gold/1.mp3" scores 3 and beats "Queen/Gold/1.mp3" with 2;
        // "Old/Abba/Gold/1.mp3" would also score 3, and the tie gives no match.
        for (const int i : byFileName_->value(parts.last())) {
            const QStringList song = library_.lowerAt(i).split(QLatin1Char('/'));
            int shared = 0;
            while (shared < song.size() && shared < parts.size() &&
                   song.at(song.size() - 1 - shared) == parts.at(parts.size() - 1 - shared))
                ++shared;
            if (shared > best) {
                best = shared;
                bestAt = i;
                // A longer run clears a tie between shorter ones.
                tied = false;
            } else if (shared == best) {
                tied = true;
            }
        }
        return bestAt < 0 || tied ? QString() : library_.at(bestAt);
    }

  private:
    const SongNames& library_;
    std::optional<QHash<QString, QList<int>>> byFileName_;
};

} // namespace

QString MatchByTrailingParts(const SongNames& library, const QString& path) {
    return TrailingMatcher(library).match(path);
}

Playlist ReadPlaylist(const QString& folder, const QString& playlistName,
                      const SongNames& library) {
    const QString path = SongPath(folder, playlistName);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(kMaxPlaylistBytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const SongNamer namer(folder, QFileInfo(path).path());
    TrailingMatcher matcher(library);

    Playlist playlist;
    const auto add = [&playlist](const QString& name) {
        if (name.isEmpty())
            ++playlist.leftOut;
        else
            playlist.songs.append(name);
    };
    for (const QString& raw : common::decodeText(bytes).split(QLatin1Char('\n'))) {
        QString entry = raw.trimmed();
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        if (entry.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            entry = QUrl(entry).toLocalFile();
        // A web address plays as it stands: the player fetches it.
        if (isWebEntry(entry)) {
            playlist.songs.append(entry);
            continue;
        }
        if (entry.isEmpty() || namesNoFile(entry)) {
            add(QString());
            continue;
        }
        if (namesAnotherSystem(entry)) {
            add(matcher.match(entry));
            continue;
        }
        QString name = namer.nameOf(entry);
        if (!namesAFile(folder, name) && entry.contains(QLatin1Char('\\'))) {
            // Written on a system that separates folders with "\".
            name = namer.nameOf(QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/')));
        }
        if (namesAFile(folder, name))
            add(name);
        else if (name.isEmpty()) // outside the folder: the song it was there, if here
            add(matcher.match(entry));
        else
            add(QString());
    }
    return playlist;
}

} // namespace library

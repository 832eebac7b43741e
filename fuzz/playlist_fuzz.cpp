// The playlist reader on arbitrary bytes, in a music folder of a few songs.

#include "library/playlist.h"
#include "library/songnames.h"

#include "fuzz/memoryfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace {

struct Folder {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/fuzz-playlist-XXXXXX")};
    library::SongNames names;

    Folder() {
        FUZZ_REQUIRE(dir.isValid());
        for (const char* name : {"a.mp3", "Rock/Loud/01 Thunder.mp3", "Pop/01 Thunder.mp3",
                                 "Caf\xc3\xa9/Song.flac", "list/inner.ogg"}) {
            const QString path = dir.filePath(QString::fromUtf8(name));
            QDir().mkpath(QFileInfo(path).path());
            QFile song(path);
            FUZZ_REQUIRE(song.open(QIODevice::WriteOnly));
            const QByteArray utf8(name);
            names.append(utf8, QString::fromUtf8(utf8).toLower().toUtf8());
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    {
        QFile list(folder.dir.filePath(QStringLiteral("list.m3u")));
        FUZZ_REQUIRE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const library::Playlist playlist =
        library::ReadPlaylist(folder.dir.path(), QStringLiteral("list.m3u"), folder.names);
    FUZZ_REQUIRE(playlist.leftOut >= 0);
    // Whatever it names is a song of the folder, never a place outside it, or a web address
    // kept as it stands for the player to fetch, never another kind.
    for (const QString& song : playlist.songs) {
        const QUrl url(song, QUrl::StrictMode);
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
            FUZZ_REQUIRE(!url.host().isEmpty());
            continue;
        }
        FUZZ_REQUIRE(
            folder.names.indexOf(song) >= 0 ||
            QFileInfo(folder.dir.filePath(song))
                .canonicalFilePath()
                .startsWith(QFileInfo(folder.dir.path()).canonicalFilePath() + QLatin1Char('/')));
    }
    return 0;
}

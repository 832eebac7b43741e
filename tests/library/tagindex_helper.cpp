// Indexes a music folder as the program does, for tests that run several at once:
//   tagindex_helper CACHE MUSIC TEXT
// prints how many songs' tags hold TEXT once the folder is indexed; the index's troubles go
// to standard error. Tags are the songs' text (support/texttags.h), each read slowly enough
// that two helpers started together overlap.
#include "library/songlist.h"
#include "library/tagindex.h"
#include "support/texttags.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: tagindex_helper CACHE MUSIC TEXT\n");
        return 2;
    }
    library::TagIndex index(QString::fromLocal8Bit(argv[1]), [](const QString& path) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ReadTextTags(path);
    });
    QObject::connect(&index, &library::TagIndex::trouble, [](const QString& message) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    });
    library::SongList songs{library::SongList::Unlisted{}};
    if (!songs.setFolder(QString::fromLocal8Bit(argv[2])))
        return 2;
    index.update(songs.folder(), songs.songNames());
    if (!index.waitUntilIndexed(std::chrono::seconds(60)))
        return 1;
    std::printf("%lld\n",
                static_cast<long long>(
                    index.namesMatching(songs.folder(), QString::fromLocal8Bit(argv[3])).size()));
    return 0;
}

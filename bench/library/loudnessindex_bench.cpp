// The loudness index's own memory for a large folder: the heap it holds once every song is
// known, the most it holds while the same folder is checked again (as after ".dir"), and what
// it holds once it has loaded its file again after a restart. Songs are "measured" by a reader
// that answers at once (the decoders' cost is not what is measured here); the files are real,
// so the index looks at every one of them.
// Usage: loudnessindex_bench FOLDER [CACHE]   (FOLDER: e.g. the tag index bench's tree of
// 100,000 songs; CACHE: where the index's file goes, a temporary folder unless given)

#include "library/loudnessindex.h"
#include "library/songlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

double heapMb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The most the heap holds while `work` runs, sampled every millisecond.
template <typename Work> double peakHeapMb(Work work) {
    std::atomic<bool> done{false};
    std::atomic<double> peak{heapMb()};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), heapMb());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    done = true;
    sampler.join();
    return std::max(peak.load(), heapMb());
}

// Every song's level as if measured: an album a folder, as the songs' tags would say.
library::SongLoudnessFacts readAtOnce(const QString& path, const std::atomic<bool>&) {
    library::SongLoudnessFacts facts;
    const int number = int(qHash(path) % 2000);
    facts.track = {-8.0 - number / 100.0, -0.5 - number / 1000.0};
    facts.seconds = 120 + number % 240;
    const QString folder = path.section(QLatin1Char('/'), -2, -2);
    facts.albumName = QStringLiteral("Album of ") + folder;
    return facts;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: loudnessindex_bench FOLDER [CACHE]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QTemporaryDir temporary;
    const QString cache = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();

    library::SongList songs{library::SongList::Unlisted{}};
    songs.setFolder(folder);
    const library::SongNames names = songs.songNames();
    malloc_trim(0);
    const double listed = heapMb();

    double known = 0, recheckPeak = 0, rechecked = 0, reloadPeak = 0, reloaded = 0;
    double firstMs = 0, recheckMs = 0, reloadMs = 0;
    {
        auto index = std::make_unique<library::LoudnessIndex>(cache, readAtOnce);
        QDir(cache).removeRecursively();
        QElapsedTimer t;
        t.start();
        index->update(songs.folder(), names);
        index->waitUntilKnown(std::chrono::minutes(30));
        firstMs = double(t.elapsed());
        known = heapMb();
        t.restart();
        recheckPeak = peakHeapMb([&] {
            index->update(songs.folder(), names);
            index->waitUntilKnown(std::chrono::minutes(30));
        });
        recheckMs = double(t.elapsed());
        rechecked = heapMb();
    }
    malloc_trim(0);
    {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<library::LoudnessIndex> index;
        reloadPeak = peakHeapMb([&] {
            index = std::make_unique<library::LoudnessIndex>(cache, readAtOnce);
            index->update(songs.folder(), names);
            index->waitUntilKnown(std::chrono::minutes(30));
        });
        reloadMs = double(t.elapsed());
        reloaded = heapMb();
        const library::LoudnessIndex::Progress progress = index->progress();
        std::printf("%d of %d songs known after the restart\n", progress.known, progress.songs);
    }

    std::printf("%-56s %8.1f MB\n", "heap with the listing alone", listed);
    std::printf("%-56s %8.1f MB  (%.0f ms)\n", "index's heap, every song known", known - listed,
                firstMs);
    std::printf("%-56s %8.1f MB  (%.0f ms)\n", "  its peak while the folder is checked again",
                recheckPeak - listed, recheckMs);
    std::printf("%-56s %8.1f MB\n", "  after the check", rechecked - listed);
    std::printf("%-56s %8.1f MB  (%.0f ms)\n", "index's heap, loaded from its file after a restart",
                reloaded - listed, reloadMs);
    std::printf("%-56s %8.1f MB\n", "  its peak while loading", reloadPeak - listed);
    return 0;
}

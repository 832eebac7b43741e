// A library of 100,000 songs in 5,000 folders, against the shell's tools side by side.
// Usage: library_bench [WORKDIR] [QUORVEL]   (WORKDIR keeps the tree between runs)
//
// The program runs as a user runs it (--console, silent output); every figure is the time
// from the line typed to its answer.
// 1. ".dir TREE" and ".refdir" against `find TREE -iname '*.mp3' | wc -l` (warm cache):
//    target at most 1.5x.
// 2. ".play" with one match against `grep -ic` over the list of names: at most 3x.
// 3. Resident size with the library loaded: at most 60 MB.
// 4. While ".dir" and ".refdir" list, a "/player" typed every 5 ms is answered; the longest
//    wait for an answer is the longest the program stopped answering: at most 50 ms.

#include "consoleprogram.h"
#include "shelltime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kArtists = 250;
constexpr int kAlbums = 20; // per artist: 5,000 folders
constexpr int kTracks = 20; // per album: 100,000 songs

QString songName(int artist, int album, int track) {
    const int number = (artist * kAlbums + album) * kTracks + track;
    return QStringLiteral("Artist %1/Album %2/%3 Song %4.mp3")
        .arg(artist, 3, 10, QLatin1Char('0'))
        .arg(album, 2, 10, QLatin1Char('0'))
        .arg(track + 1, 2, 10, QLatin1Char('0'))
        .arg(number, 6, 10, QLatin1Char('0'));
}

bool makeTree(const QString& tree, const QString& namesFile) {
    if (QFile::exists(namesFile))
        return true;
    QFile names(namesFile + ".part");
    if (!names.open(QIODevice::WriteOnly))
        return false;
    for (int artist = 0; artist < kArtists; ++artist)
        for (int album = 0; album < kAlbums; ++album) {
            const QString folder = tree + QStringLiteral("/Artist %1/Album %2")
                                              .arg(artist, 3, 10, QLatin1Char('0'))
                                              .arg(album, 2, 10, QLatin1Char('0'));
            if (!QDir().mkpath(folder))
                return false;
            for (int track = 0; track < kTracks; ++track) {
                const QString name = songName(artist, album, track);
                QFile song(tree + '/' + name);
                if (!song.open(QIODevice::WriteOnly))
                    return false;
                names.write(name.toUtf8() + '\n');
            }
            QFile cover(folder + "/cover.jpg");
            cover.open(QIODevice::WriteOnly);
        }
    names.close();
    return names.rename(namesFile);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString work =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/quorvel-library-bench";
#ifdef QUORVEL_PROGRAM
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(QUORVEL_PROGRAM);
#else
    if (argc < 3) {
        std::fprintf(stderr, "usage: library_bench WORKDIR QUORVEL\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[2]);
#endif
    const QString tree = work + "/tree";
    const QString names = work + "/names.txt";
    QDir().mkpath(work + "/start");
    std::printf("building %d songs in %d folders under %s (kept for the next run)...\n",
                kArtists * kAlbums * kTracks, kArtists * kAlbums, qPrintable(tree));
    std::fflush(stdout);
    if (!makeTree(tree, names)) {
        std::fprintf(stderr, "cannot build the tree\n");
        return 2;
    }
    QFile::remove(work + "/mp3.ini");

    QByteArray found;
    const double findMs = ShellMs(QStringLiteral("find '%1' -iname '*.mp3' | wc -l").arg(tree), &found);
    const QString needle = QStringLiteral("song 054321");
    QByteArray matches;
    const double grepMs = ShellMs(QStringLiteral("grep -ic '%1' '%2'").arg(needle, names), &matches);

    Program quorvel;
    if (!quorvel.start(program, work + "/start")) {
        std::fprintf(stderr, "the program did not start: %s\n", qPrintable(program));
        return 2;
    }
    const double baseMb = quorvel.megabytes("VmRSS:");
    double stall = 0, dirStall = 0, refStall = 0;
    // The first listing fills the cache as find's first run did; the second is measured.
    quorvel.timed(".dir " + tree.toUtf8(), "dir is", &stall);
    const double dirMs = quorvel.timed(".dir " + tree.toUtf8(), "dir is", &dirStall);
    const double refMs = quorvel.timed(".refdir", "mp3 list refreshed", &refStall);
    double countMs = quorvel.alone(".mp3s?", "total mp");
    double playMs = 1e9;
    for (int i = 0; i < 3; ++i)
        playMs = std::min(playMs, quorvel.alone(".play " + needle.toUtf8(), "Song 054321"));
    const double rssMb = quorvel.megabytes("VmRSS:");
    const double peakMb = quorvel.megabytes("VmHWM:");
    quorvel.end();
    (void)countMs;

    std::printf("\n%-44s %10s %10s %7s %8s\n", "", "program", "reference", "ratio", "target");
    std::printf("%-44s %8.1f ms %8.1f ms %6.2fx %8s\n", ".dir (find | wc -l)", dirMs, findMs,
                dirMs / findMs, "<= 1.5x");
    std::printf("%-44s %8.1f ms %8.1f ms %6.2fx %8s\n", ".refdir (find | wc -l)", refMs, findMs,
                refMs / findMs, "<= 1.5x");
    std::printf("%-44s %8.1f ms %8.1f ms %6.2fx %8s\n", ".play, one match (grep -ic)", playMs,
                grepMs, playMs / grepMs, "<= 3x");
    std::printf("%-44s %8.1f MB %8.1f MB %7s %8s\n", "resident size, library loaded (at start)",
                rssMb, baseMb, "", "<= 60 MB");
    std::printf("%-44s %8.1f MB\n", "peak resident size", peakMb);
    std::printf("%-44s %8.1f ms %8.1f ms %7s %8s\n", "longest wait for /player during .dir/.refdir",
                dirStall, refStall, "", "<= 50 ms");
    std::printf("find counted %s songs; grep counted %s match(es)\n", found.constData(),
                matches.constData());
    const bool ok = dirMs <= 1.5 * findMs && refMs <= 1.5 * findMs && playMs <= 3 * grepMs &&
                    rssMb <= 60 && std::max(dirStall, refStall) <= 50;
    std::printf("%s\n", ok ? "all targets met" : "SOME TARGETS MISSED");
    return ok ? 0 : 1;
}

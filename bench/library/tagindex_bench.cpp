// The tag index on real tagged songs, against plain tools side by side.
// Usage: tagindex_bench [WORKDIR] [QUORVEL]   (WORKDIR keeps the songs between runs)
//
// 1. A first index of 10,000 tagged MP3s (names that say nothing) against reading the same
//    tags with a TagLib loop of the bench's own (warm cache; no target, the ratio is shown).
// 2. A second listing of 100,000 unchanged songs, listing and index check together, against
//    `find TREE -iname '*.mp3' | wc -l`: target at most 2x. Both the best of three.
// 3. A tag search in 100,000 songs: target at most 20 ms (the slowest of the queries' medians).
// 4. Resident size of the program with the 100,000 songs listed and their index loaded, once
//    the index is at rest: target at most 60 MB. Its peak is shown too.

#include "commands/indexedsongtags.h"
#include "library/songlist.h"
#include "library/tagindex.h"
#include "shelltime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The numbers tie in with fixed strings further down: song 54321 lies in folder 54321 / 20 = 2716
// at track index 1, hence the answer "[D2716/02 Track]" awaited from the program. Another
// kPerFolder moves that song, and the wait would then run out.
constexpr int kFolders = 5000;
constexpr int kPerFolder = 20;      // 100,000 songs
constexpr int kSmallFolders = 500;  // the first 10,000
// Four folders in a row share an artist, since 80 songs fill 4 folders of 20.
constexpr int kSongsPerArtist = 80; // 1,250 artists

// ID3v2 sizes carry seven bits a byte, highest first, with the top bit clear. 257 = 2 * 128 + 1
// becomes 00 00 02 01. Bits above the 28th are dropped, so n must stay below 2^28.
QByteArray synchsafe(quint32 n) {
    const char bytes[] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f),
                          char(n & 0x7f)};
    return QByteArray(bytes, 4);
}

// An ID3v2.4 tag with UTF-8 text frames.
QByteArray id3Tag(const QList<QPair<QByteArray, QString>>& frames) {
    QByteArray body;
    for (const auto& [id, text] : frames) {
        // The leading byte 3 marks the text as UTF-8 and counts in the frame's size: "Song 054321"
        // has 11 letters and gives size 12. The two zero bytes after the size are the frame's
        // flags.
        const QByteArray utf8 = '\x03' + text.toUtf8();
        body += id + synchsafe(quint32(utf8.size())) + QByteArray(2, '\0') + utf8;
    }
    // The length 6 is spelled out because the literal holds zero bytes, at which a plain C string
    // would end. The size written here leaves out the ten-byte header itself.
    return QByteArray("ID3\x04\x00\x00", 6) + synchsafe(quint32(body.size())) + body;
}

QString artistOf(int song) {
    // Song 33840 gives artist 423, which ends in 3 and so gets the accented name; artist 421 gets
    // the plain one. The queries in main count on both.
    const int artist = song / kSongsPerArtist;
    // Every tenth artist's name has accents, as real libraries do.
    return artist % 10 == 3 ? QStringLiteral("Ödön Nørgård %1").arg(artist, 4, 10, QLatin1Char('0'))
                            : QStringLiteral("Artist %1").arg(artist, 4, 10, QLatin1Char('0'));
}

bool makeTree(const QString& work, const QString& tree, const QString& small) {
    // With this marker present the songs are taken as they are, so a change to the constants or
    // the tags shows only after the marker is deleted.
    const QString done = work + "/tree.done";
    if (QFile::exists(done))
        return true;
    const QString wav = work + "/tone.wav", mp3 = work + "/tone.mp3";
    // One 0.2 s tone is encoded once and its bytes are shared by all songs; only the tags differ.
    // execute() gives a negative number when a tool cannot be started, so a missing sox or lame
    // ends here too.
    if (QProcess::execute("sox", {"-q", "-n", "-r", "44100", "-c", "2", wav, "synth", "0.2", "sine",
                                  "440"}) != 0 ||
        QProcess::execute("lame", {"--quiet", "-b", "128", wav, mp3}) != 0)
        return false;
    QFile audioFile(mp3);
    if (!audioFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray audio = audioFile.readAll();
    // An interrupted run leaves folders and links but no marker. They must go first, because
    // QFile::link fails where the name is already taken.
    QDir(tree).removeRecursively();
    QDir(small).removeRecursively();
    QDir().mkpath(small);
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString name = QStringLiteral("D%1").arg(folder, 4, 10, QLatin1Char('0'));
        if (!QDir().mkpath(tree + '/' + name))
            return false;
        // The small tree is 500 links into the big one, so its 10,000 songs need no second copy on
        // disk.
        if (folder < kSmallFolders && !QFile::link(tree + '/' + name, small + '/' + name))
            return false;
        for (int track = 0; track < kPerFolder; ++track) {
            const int song = folder * kPerFolder + track;
            // The file name holds the track number alone, so a search for a title or an artist can
            // be answered only from the tags.
            QFile file(tree + QStringLiteral("/%1/%2 Track.mp3")
                                  .arg(name)
                                  .arg(track + 1, 2, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write(
                id3Tag({{"TIT2", QStringLiteral("Song %1").arg(song, 6, 10, QLatin1Char('0'))},
                        {"TPE1", artistOf(song)},
                        {"TALB", QStringLiteral("Album %1").arg(folder, 4, 10, QLatin1Char('0'))},
                        {"TRCK", QString::number(track + 1)}}) +
                audio);
        }
    }
    // Written after the last song, so that the marker stands only for a run that got through the
    // whole loop.
    QFile(done).open(QIODevice::WriteOnly);
    return true;
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The reference: the same tags read with TagLib in a plain loop.
double tagLibLoopMs(const QStringList& paths, int* tagged) {
    QElapsedTimer t;
    t.start();
    *tagged = 0;
    for (const QString& path : paths) {
        // The false leaves out the audio properties, so that the loop reads tags and nothing else.
        const TagLib::FileRef file(QFile::encodeName(path).constData(), false);
        if (file.isNull() || !file.tag())
            continue;
        const TagLib::Tag* tag = file.tag();
        const QString title = QString::fromUtf8(tag->title().toCString(true));
        const QString artist = QString::fromUtf8(tag->artist().toCString(true));
        const QString album = QString::fromUtf8(tag->album().toCString(true));
        // Only songs with all four fields count, which lets the printed total show whether the
        // generated tags can be read. Track numbers start at 1, as TagLib gives 0 for none.
        if (!title.isEmpty() && !artist.isEmpty() && !album.isEmpty() && tag->track() > 0)
            ++*tagged;
    }
    return msSince(t);
}

// Lists the folder and indexes it; the milliseconds of the listing and of the index.
void listAndIndex(library::TagIndex& index, library::SongList& songs, const QString& folder,
                  double* listMs, double* indexMs) {
    QElapsedTimer t;
    t.start();
    songs.setFolder(folder);
    *listMs = msSince(t);
    t.restart();
    index.update(songs.folder(), songs.songNames());
    // The index's time ends when this wait returns, not when update() does; half an hour is the
    // limit.
    index.waitUntilIndexed(std::chrono::minutes(30));
    *indexMs = msSince(t);
}

// The program's resident size once it finds a song by a title that only the tags hold and its
// index is at rest; `peakMb`, the most it held meanwhile.
double programMegabytes(const QString& program, const QString& work, const QString& tree,
                        double* answerMs, double* peakMb) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", work + "/cache");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work);
    p.setStandardErrorFile(work + "/quorvel.err");
    p.start(program,
            {"--console", "--audio", "null", "--nick", "Carl", "--settings", work + "/mp3.ini"});
    if (!p.waitForStarted())
        return -1;
    const auto answer = [&](const QByteArray& line, const QByteArray& wanted) {
        p.write(line + '\n');
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            while (p.canReadLine()) {
                const QByteArray got = p.readLine();
                if (got.contains(wanted))
                    return msSince(t);
                if (got.contains("[no strings found]"))
                    return -1.0;
            }
            p.waitForReadyRead(10);
        }
        return -1.0;
    };
    answer(".dir " + tree.toUtf8(), "dir is");
    QElapsedTimer loaded;
    loaded.start();
    *answerMs = -1;
    while (*answerMs < 0 && loaded.elapsed() < 600000) {
        *answerMs = answer(".play song 054321", "[D2716/02 Track]");
        if (*answerMs < 0)
            QThread::msleep(100);
    }
    // The index loaded and at rest: the answer can come from the start-up listing's tags while
    // the .dir's check still runs, holding a second copy until it ends.
    const QString proc = QStringLiteral("/proc/%1/").arg(p.processId());
    const auto cpuTicks = [&] {
        QFile stat(proc + "stat");
        if (!stat.open(QIODevice::ReadOnly))
            return -1LL;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1LL;
    };
    QElapsedTimer resting;
    resting.start();
    for (int still = 0; still < 3 && resting.elapsed() < 60000;) {
        const long long before = cpuTicks();
        QThread::msleep(200);
        still = cpuTicks() == before ? still + 1 : 0;
    }
    const auto megabytes = [&](const QByteArray& field) {
        QFile status(proc + "status");
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& l : status.readAll().split('\n'))
                if (l.startsWith(field + ':'))
                    return l.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
        return -1.0;
    };
    const double rest = megabytes("VmRSS");
    *peakMb = megabytes("VmHWM");
    p.write(".exit\n");
    if (!p.waitForFinished(10000))
        p.kill();
    return *answerMs < 0 ? -1 : rest;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString work = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                       : QDir::tempPath() + "/quorvel-tagindex-bench")
                             .absolutePath();
#ifdef QUORVEL_PROGRAM
    const QString program =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(QUORVEL_PROGRAM);
#else
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
#endif
    const QString tree = work + "/tree", small = work + "/small", cache = work + "/cache/quorvel";
    QDir().mkpath(work);
    std::printf("making %d tagged songs under %s (kept for the next run)...\n",
                kFolders * kPerFolder, qPrintable(tree));
    std::fflush(stdout);
    if (!makeTree(work, tree, small)) {
        std::fprintf(stderr, "cannot make the songs (needs sox and lame)\n");
        return 2;
    }
    QDir(work + "/cache").removeRecursively();

    // 1. A first index of 10,000 against a TagLib loop; both on a warm cache.
    library::SongList songs{library::SongList::Unlisted{}};
    songs.setFolder(small);
    QStringList paths;
    for (int i = 0; i < songs.count(); ++i)
        paths.append(small + '/' + songs.fileName(i));
    int tagged = 0;
    tagLibLoopMs(paths, &tagged);
    const double loopMs = tagLibLoopMs(paths, &tagged);
    double listMs = 0, firstMs = 0;
    {
        library::TagIndex index(cache, commands::SongTagReader());
        listAndIndex(index, songs, small, &listMs, &firstMs);
    }

    // 2. The whole tree indexed once, then listed again as after a restart.
    double bigFirstMs = 0, secondListMs = 0, secondIndexMs = 0;
    std::vector<double> searchMs;
    const char* queries[] = {"artist 0421", "odon nørgård 0423", "odon",
                             "song 054321", "album 4999",        "nothing like it"};
    QList<qsizetype> hits;
    {
        library::TagIndex index(cache, commands::SongTagReader());
        listAndIndex(index, songs, tree, &listMs, &bigFirstMs);
    }
    QByteArray found;
    const double findMs =
        ShellMs(QStringLiteral("find '%1' -iname '*.mp3' | wc -l").arg(tree), &found);
    {
        // The best of three, as the reference's: each a new index on the kept file, as after
        // a restart.
        std::unique_ptr<library::TagIndex> index;
        for (int run = 0; run < 3; ++run) {
            index.reset();
            index = std::make_unique<library::TagIndex>(cache, commands::SongTagReader());
            double runListMs = 0, runIndexMs = 0;
            listAndIndex(*index, songs, tree, &runListMs, &runIndexMs);
            if (run == 0 || runListMs + runIndexMs < secondListMs + secondIndexMs) {
                secondListMs = runListMs;
                secondIndexMs = runIndexMs;
            }
        }
        // 3. Searches: the median of 21 runs of each query.
        for (const char* query : queries) {
            std::vector<double> runs;
            for (int i = 0; i < 21; ++i) {
                QElapsedTimer t;
                t.start();
                const QStringList names =
                    index->namesMatching(songs.folder(), QString::fromUtf8(query));
                runs.push_back(msSince(t));
                if (i == 0)
                    hits.append(names.size());
            }
            std::sort(runs.begin(), runs.end());
            searchMs.push_back(runs[runs.size() / 2]);
        }
    }
    const double secondMs = secondListMs + secondIndexMs;
    const double slowestSearch = *std::max_element(searchMs.begin(), searchMs.end());

    // 4. The program itself, with the index kept above.
    double answerMs = -1, peakMb = -1;
    const double rssMb =
        program.isEmpty() ? -1 : programMegabytes(program, work, tree, &answerMs, &peakMb);

    std::printf("\n%-52s %10s %10s %7s %8s\n", "", "index", "reference", "ratio", "target");
    std::printf("%-52s %8.0f ms %8.0f ms %6.2fx %8s\n", "first index, 10,000 songs (TagLib loop)",
                firstMs, loopMs, firstMs / loopMs, "-");
    std::printf("%-52s %8.0f ms\n", "first index, 100,000 songs", bigFirstMs);
    std::printf("%-52s %8.0f ms %8.0f ms %6.2fx %8s\n",
                "second listing, 100,000 unchanged (find | wc -l)", secondMs, findMs,
                secondMs / findMs, "<= 2x");
    std::printf("%-52s %8.0f ms\n", "  of which listing", secondListMs);
    std::printf("%-52s %8.0f ms\n", "  of which index check", secondIndexMs);
    for (std::size_t i = 0; i < searchMs.size(); ++i)
        std::printf(
            "%-52s %8.2f ms %10s %7s %8s\n",
            qPrintable(
                QStringLiteral("tag search \"%1\" (%2 found)").arg(queries[i]).arg(hits[int(i)])),
            searchMs[i], "", "", "<= 20 ms");
    if (rssMb >= 0) {
        std::printf("%-52s %8.1f MB %10s %7s %8s\n", "program's resident size, index loaded", rssMb,
                    "", "", "<= 60 MB");
        std::printf("%-52s %8.1f MB\n", "  its peak, start-up listing and .dir", peakMb);
    } else
        std::printf("%-52s %10s\n", "program's resident size, index loaded", "not measured");
    if (answerMs >= 0)
        std::printf("%-52s %8.1f ms\n", "program's answer to .play by title (tags only)", answerMs);
    std::printf("TagLib read %d of %lld songs fully tagged; find counted %s\n", tagged,
                static_cast<long long>(paths.size()), found.constData());
    const bool ok = secondMs <= 2 * findMs && slowestSearch <= 20 && rssMb >= 0 && rssMb <= 60;
    std::printf("%s\n", ok ? "all targets met" : "SOME TARGETS MISSED");
    return ok ? 0 : 1;
}

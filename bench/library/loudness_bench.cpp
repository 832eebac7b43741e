// Loudness, side by side:
// - measuring a folder of 200 songs (MP3 and FLAC, 30 s each) as the loudness index does,
//   against `ffmpeg -af ebur128 -f null` on the same files (and with its true peak, which the
//   index measures too): CPU time;
// - ".pause" answered while the program measures a 10,000-song folder in the background,
//   against the same program at rest;
// - the program's resident size at rest once the folder is measured, against an earlier build
//   of the program beside it (EARLIER), at rest on the same folder.
// Usage: loudness_bench [WORKDIR [PROGRAM [EARLIER]]]   (needs sox, lame, flac and ffmpeg;
// the songs are kept in WORKDIR for the next run)

#include "commands/indexedloudness.h"
#include "consoleprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSongs = 200;
constexpr int kLibrary = 10000;
constexpr int kSamples = 30;

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpu(int who) {
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// 200 songs of 30 s: tones, noise and sweeps at levels from -30 to -1 dBFS, four in five MP3.
QStringList makeSongs(const QString& folder) {
    QDir().mkpath(folder);
    QStringList songs;
    for (int i = 0; i < kSongs; ++i) {
        const bool flac = i % 5 == 4;
        const QString song = QStringLiteral("%1/song%2.%3").arg(folder).arg(i, 3, 10, QChar('0')).arg(flac ? "flac" : "mp3");
        songs << song;
        if (QFileInfo::exists(song))
            continue;
        const QString wav = folder + "/made.wav";
        const QStringList kinds[] = {{"sine", QString::number(200 + 37 * i)},
                                     {"pinknoise"},
                                     {"sine", QStringLiteral("%1-%2").arg(100 + i).arg(8000 + 20 * i)}};
        QStringList args{"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30"};
        args << kinds[i % 3] << "vol" << QStringLiteral("-%1dB").arg(1 + i % 30);
        if (!run("sox", args) ||
            !(flac ? run("flac", {"--silent", "-f", "-o", song, wav})
                   : run("lame", {"--quiet", "-V", "2", wav, song})))
            return {};
    }
    QFile::remove(folder + "/made.wav");
    return songs;
}

// The CPU time of measuring every song as the index does, in this process.
double ourCpu(const QStringList& songs) {
    const library::LoudnessReader read = commands::SongLoudnessReader();
    const std::atomic<bool> never{false};
    const double before = cpu(RUSAGE_SELF);
    int known = 0;
    for (const QString& song : songs)
        known += read(song, never).track.known();
    if (known != songs.size())
        std::fprintf(stderr, "only %d of %d measured\n", known, int(songs.size()));
    return cpu(RUSAGE_SELF) - before;
}

double ffmpegCpu(const QStringList& songs, const QString& filter) {
    const double before = cpu(RUSAGE_CHILDREN);
    for (const QString& song : songs)
        run("ffmpeg", {"-nostdin", "-hide_banner", "-nostats", "-loglevel", "error", "-i", song,
                       "-af", filter, "-f", "null", "-"});
    return cpu(RUSAGE_CHILDREN) - before;
}

// A folder of 10,000 songs for the background: one 10-second MP3 linked under every name.
bool makeLibrary(const QString& folder) {
    if (QFileInfo::exists(folder + "/9/song9999.mp3"))
        return true;
    const QString wav = folder + ".wav";
    const QString one = folder + ".mp3";
    if (!run("sox", {"-R", "-n", "-r", "44100", "-c", "2", wav, "synth", "10", "pinknoise", "vol",
                     "-12dB"}) ||
        !run("lame", {"--quiet", "-b", "128", wav, one}))
        return false;
    for (int i = 0; i < kLibrary; ++i) {
        const QString dir = QStringLiteral("%1/%2").arg(folder).arg(i / 1000);
        QDir().mkpath(dir);
        const QString name = QStringLiteral("%1/song%2.mp3").arg(dir).arg(i);
        if (!QFileInfo::exists(name) &&
            ::link(QFile::encodeName(one).constData(), QFile::encodeName(name).constData()) != 0)
            return false;
    }
    return true;
}

void writeSettings(const QString& work, const QString& folder) {
    QFile ini(work + "/mp3.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write("[mp3dir]\ndir=" + folder.toUtf8() + "\n");
}

// The median and the longest of kSamples ".pause" answers, in milliseconds.
std::pair<double, double> pauseAnswers(Program& p) {
    std::vector<double> waits;
    for (int i = 0; i < kSamples; ++i) {
        waits.push_back(p.alone(".pause", "Paused"));
        QThread::msleep(50);
    }
    std::sort(waits.begin(), waits.end());
    return {waits[waits.size() / 2], waits.back()};
}

// "N of M songs known" from ".norm?".
int knownSongs(Program& p) {
    p.type(".norm?");
    QByteArray line;
    p.waitFor("songs known", 10000, &line);
    const int at = line.lastIndexOf(" of ");
    const int from = line.lastIndexOf(' ', at - 1);
    return line.mid(from + 1, at - from - 1).toInt();
}

double cpuOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    stat.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
    return (fields.value(12).toDouble() + fields.value(13).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString work =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/quorvel-loudness-bench";
    // Absolute: the programs run in folders of their own.
    const QString program = QFileInfo(argc > 2 ? QString::fromLocal8Bit(argv[2])
                                               : QStringLiteral(QUORVEL_PROGRAM))
                                .absoluteFilePath();
    const QString earlier =
        argc > 3 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
    QDir().mkpath(work);

    const QStringList songs = makeSongs(work + "/songs");
    if (songs.isEmpty()) {
        std::fprintf(stderr, "cannot make the songs (sox, lame, flac)\n");
        return 1;
    }
    // Best of three each, interleaved, so that load from other work hits both alike.
    double ours = 1e9, plain = 1e9, peaks = 1e9;
    for (int i = 0; i < 3; ++i) {
        ours = std::min(ours, ourCpu(songs));
        plain = std::min(plain, ffmpegCpu(songs, "ebur128"));
        peaks = std::min(peaks, ffmpegCpu(songs, "ebur128=peak=true"));
    }
    std::printf("measuring %d songs of 30 s: %.2f s CPU; ffmpeg -af ebur128 %.2f s (%.2f x), "
                "with its true peak %.2f s (%.2f x); target at most 0.7 x\n",
                kSongs, ours, plain, ours / plain, peaks, ours / peaks);
    std::fflush(stdout);

    // At rest: the 200 songs, all measured.
    const QString restWork = work + "/rest";
    QDir().mkpath(restWork);
    writeSettings(restWork, work + "/songs");
    std::pair<double, double> atRest;
    double restSize = -1;
    {
        Program p;
        if (!p.start(program, restWork)) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
            return 1;
        }
        for (int i = 0; i < 600 && knownSongs(p) < kSongs; ++i)
            QThread::msleep(500);
        // The format module (TagLib, libebur128 …) is let go 10 s after its last use.
        QThread::msleep(12000);
        atRest = pauseAnswers(p);
        restSize = p.megabytes("VmRSS:");
        p.end();
    }
    if (!earlier.isEmpty()) {
        const QString earlierWork = work + "/earlier";
        QDir().mkpath(earlierWork);
        writeSettings(earlierWork, work + "/songs");
        Program p;
        if (p.start(earlier, earlierWork)) {
            QThread::msleep(20000); // its tag index read, its module let go
            std::printf("resident at rest on the 200 songs: %.1f MB; the earlier build %.1f MB\n",
                        restSize, p.megabytes("VmRSS:"));
            p.end();
        }
    } else {
        std::printf("resident at rest on the 200 songs: %.1f MB\n", restSize);
    }

    // Measuring 10,000 songs in the background.
    const QString library = work + "/library";
    if (!makeLibrary(library)) {
        std::fprintf(stderr, "cannot make the library\n");
        return 1;
    }
    const QString busyWork = work + "/busy";
    QDir(busyWork + "/cache").removeRecursively();
    QDir().mkpath(busyWork);
    writeSettings(busyWork, library);
    Program p;
    if (!p.start(program, busyWork))
        return 1;
    QThread::msleep(3000);
    const int before = knownSongs(p);
    const double cpuBefore = cpuOf(p.pid());
    QElapsedTimer took;
    took.start();
    const std::pair<double, double> busy = pauseAnswers(p);
    const int after = knownSongs(p);
    const double cpuAfter = cpuOf(p.pid());
    const double wall = double(took.elapsed()) / 1000;
    std::printf(".pause answered in %.1f ms (median) / %.1f ms (longest) of %d at rest; "
                "%.1f / %.1f ms while the background measured %d songs of %d (%.0f%% of a core)\n",
                atRest.first, atRest.second, kSamples, busy.first, busy.second, after - before,
                kLibrary, 100 * (cpuAfter - cpuBefore) / wall);
    p.end();
    return 0;
}

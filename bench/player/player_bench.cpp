// Decoding cost against the mpg123 program, and for every format against mpv on the same file;
// open latency of large VBR files, and the wait for the length of one without a length header.
// Usage: player_bench [WORKDIR]   (needs sox, lame and mpg123; flac, oggenc, opusenc, ffmpeg and
// mpv for the formats' rows; the songs are kept in WORKDIR)

#include "player/nulloutput.h"
#include "player/songplayer.h"
#include "support/childprocess.h"
#include "support/processusage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using testsupport::endedChildrenCpuSeconds;
using testsupport::ownCpuSeconds;

bool run(const QString& program, const QStringList& args) {
    return testsupport::runProgram(program, args, nullptr, -1);
}

// CPU time of one run of the mpg123 program decoding without output.
double referenceCpu(const QString& file) {
    const double before = endedChildrenCpuSeconds();
    if (!run("mpg123", {"-q", "-t", file}))
        return 1e9;
    return endedChildrenCpuSeconds() - before;
}

// CPU time of this process playing the file once to an unpaced null output.
double playerCpu(const QString& file) {
    const double before = ownCpuSeconds();
    player::SongPlayer p(std::make_unique<player::NullOutput>(false));
    if (!p.open(file))
        return 1e9;
    while (p.state() == player::PlayState::Playing)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ownCpuSeconds() - before;
}

// The player's CPU time and the reference's on the file, best of three each, interleaved so
// that load from other work hits both alike.
std::pair<double, double> bestOfThree(const QString& file, double (*referenceRun)(const QString&)) {
    double reference = 1e9, ours = 1e9;
    for (int i = 0; i < 3; ++i) {
        reference = std::min(reference, referenceRun(file));
        ours = std::min(ours, playerCpu(file));
    }
    return {ours, reference};
}

// CPU time of mpv decoding the file as fast as it can, without output.
double mpvCpu(const QString& file) {
    const double before = endedChildrenCpuSeconds();
    if (!run("mpv", {"--no-config", "--no-terminal", "--ao=null", "--ao-null-untimed", "--vo=null",
              "--untimed", file}))
        return 1e9;
    return endedChildrenCpuSeconds() - before;
}

// The same minute of sound as FLAC, Ogg Vorbis and Opus, unless those files exist already.
bool makeFormatFixtures(const QDir& dir) {
    const QStringList names{"minute.flac", "minute.ogg", "minute.opus"};
    if (std::all_of(names.begin(), names.end(),
                    [&](const QString& n) { return QFileInfo(dir.filePath(n)).size() > 0; }))
        return true;
    const QString wav = dir.filePath("minute.wav");
    const bool ok =
        run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "pinknoise",
                    "vol", "0.5"}) &&
        run("flac", {"--silent", "-f", "-o", dir.filePath("minute.flac"), wav}) &&
        run("oggenc", {"-Q", "-q", "5", "-o", dir.filePath("minute.ogg"), wav}) &&
        run("opusenc", {"--quiet", "--bitrate", "128", wav, dir.filePath("minute.opus")});
    QFile::remove(wav);
    return ok;
}

// Each format played once against mpv on the same file, best of three, interleaved.
bool formatRows(const QDir& dir) {
    for (const char* tool : {"flac", "oggenc", "opusenc", "mpv"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("formats against mpv: %s is missing, no rows\n", tool);
            return true;
        }
    if (!makeFormatFixtures(dir)) {
        std::fprintf(stderr, "player_bench: cannot make the format files\n");
        return false;
    }
    bool ok = true;
    for (const char* name : {"cbr320.mp3", "minute.flac", "minute.ogg", "minute.opus"}) {
        const auto [ours, reference] = bestOfThree(dir.filePath(name), mpvCpu);
        const double ratio = ours / reference;
        std::printf("decode 60 s %-12s player %.3f s CPU, mpv --ao=null %.3f s CPU, ratio %.2f "
                    "(limit 0.60) %s\n",
                    name, ours, reference, ratio, ratio <= 0.6 ? "ok" : "TOO SLOW");
        ok = ok && ratio <= 0.6;
    }
    return ok;
}

// Min, median and max of a few runs.
struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? Spread{} : Spread{v.front(), v[v.size() / 2], v.back()};
}

// This process's resident size in kB, from /proc.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// CPU of `seconds` of the file played at its real pace, by this player and by mpv, each in
// turn; for an address, both fetch it.
double playerPacedCpu(const QString& file, int seconds) {
    const double before = ownCpuSeconds();
    player::SongPlayer p(std::make_unique<player::NullOutput>(true));
    if (!p.open(file))
        return 1e9;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // It must have played all the while, not failed at once.
    if (p.state() != player::PlayState::Playing || p.position() < seconds - 2)
        return 1e9;
    return ownCpuSeconds() - before;
}

double mpvPacedCpu(const QString& file, int seconds) {
    const double before = endedChildrenCpuSeconds();
    if (!run("mpv", {"--no-config", "--no-terminal", "--ytdl=no", "--ao=null", "--vo=null",
                     QStringLiteral("--length=%1").arg(seconds), file}))
        return 1e9;
    return endedChildrenCpuSeconds() - before;
}

// AAC at 256 kbit/s and ALAC through FFmpeg's module against mpv on the same minute, five
// rounds taken in turn (the machine is shared); then a stream over HTTP at its real pace, and
// the resident size at rest, while AAC plays, and once the module is let go.
bool ffmpegRows(const QDir& dir) {
    for (const char* tool : {"ffmpeg", "mpv"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("FFmpeg's formats against mpv: %s is missing, no rows\n", tool);
            return true;
        }
    const QString wav = dir.filePath("minute-ffmpeg.wav");
    const QString aac = dir.filePath("minute-aac256.m4a");
    const QString alac = dir.filePath("minute-alac.m4a");
    if (QFileInfo(aac).size() == 0 || QFileInfo(alac).size() == 0) {
        if (!run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60",
                         "pinknoise", "vol", "0.5"}) ||
            !run("ffmpeg", {"-loglevel", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "256k",
                            "-movflags", "+faststart", aac}) ||
            !run("ffmpeg", {"-loglevel", "error", "-y", "-i", wav, "-c:a", "alac", alac})) {
            std::fprintf(stderr, "player_bench: cannot make the FFmpeg files\n");
            return false;
        }
        QFile::remove(wav);
    }
    const long restKb = residentKb();
    const bool restMapped = mapped("libavcodec.so");
    bool ok = true;
    for (const QString& file : {aac, alac}) {
        std::vector<double> ours, theirs;
        for (int round = 0; round < 5; ++round) {
            theirs.push_back(mpvCpu(file));
            ours.push_back(playerCpu(file));
        }
        const Spread a = spread(ours), b = spread(theirs);
        const double ratio = a.median / b.median;
        std::printf("decode 60 s %-17s player %.3f/%.3f/%.3f s CPU, mpv --ao=null "
                    "%.3f/%.3f/%.3f s (min/median/max of 5), ratio of medians %.2f, of mins "
                    "%.2f (limit 0.60) %s\n",
                    qPrintable(QFileInfo(file).fileName()), a.min, a.median, a.max, b.min,
                    b.median, b.max, ratio, a.min / b.min, ratio <= 0.6 ? "ok" : "TOO SLOW");
        ok = ok && ratio <= 0.6;
    }

    // The AAC file over HTTP from a local server, played at its pace for 20 s.
    QProcess server;
    server.setWorkingDirectory(dir.path());
    server.start(QStringLiteral("/usr/bin/python3"),
                 {"-m", "http.server", "--bind", "127.0.0.1", "18673"});
    if (server.waitForStarted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const QString address = QStringLiteral("http://127.0.0.1:18673/minute-aac256.m4a");
        std::vector<double> ours, theirs;
        for (int round = 0; round < 3; ++round) {
            theirs.push_back(mpvPacedCpu(address, 20));
            ours.push_back(playerPacedCpu(address, 20));
        }
        const Spread a = spread(ours), b = spread(theirs);
        std::printf("AAC 256k over HTTP, 20 s at its pace: player %.3f/%.3f/%.3f s CPU, mpv "
                    "--ao=null %.3f/%.3f/%.3f s (min/median/max of 3), ratio of medians %.2f\n",
                    a.min, a.median, a.max, b.min, b.median, b.max, a.median / b.median);
        server.kill();
        server.waitForFinished();
    }

    // Resident size: at rest before any FFmpeg song, while one plays, after the module went.
    long playingKb = -1;
    bool playingMapped = false;
    {
        player::SongPlayer p(std::make_unique<player::NullOutput>(true));
        if (p.open(aac)) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            playingKb = residentKb();
            playingMapped = mapped("libavcodec.so");
        }
    }
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (mapped("libavcodec.so") && Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    std::printf("resident size: at rest %ld kB (FFmpeg mapped: %s), AAC playing %ld kB (mapped: "
                "%s), after the module was let go %ld kB (mapped: %s)\n",
                restKb, restMapped ? "yes" : "no", playingKb, playingMapped ? "yes" : "no",
                residentKb(), mapped("libavcodec.so") ? "yes" : "no");
    return ok && !restMapped;
}

struct Encoding {
    QString name;
    QStringList lameArgs;
};

// Synthesises one sound and encodes it each given way, unless those files exist already.
bool makeFixtures(const QDir& dir, const QStringList& synth, const QList<Encoding>& encodings) {
    bool missing = false;
    for (const Encoding& e : encodings)
        missing |= QFileInfo(dir.filePath(e.name)).size() == 0;
    if (!missing)
        return true;
    const QString wav = dir.filePath("source.wav");
    bool ok = run("sox", QStringList{"-n", "-r", "44100", "-c", "2", wav, "synth"} + synth);
    for (const Encoding& e : encodings)
        ok = ok && run("lame", e.lameArgs + QStringList{wav, dir.filePath(e.name)});
    QFile::remove(wav);
    return ok;
}

double openWorstMs(const QString& file) {
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
        player::SongPlayer p(std::make_unique<player::NullOutput>());
        const auto start = Clock::now();
        const bool opened = p.open(file);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!opened) {
            std::fprintf(stderr, "player_bench: %s\n", qPrintable(p.lastError()));
            return 1e9;
        }
        worst = std::max(worst, ms);
    }
    return worst;
}

// Worst of three: how long ".length" right after ".play" takes (open, then a duration that waits
// for the background scan while pumping events), and the same file scanned within open().
struct ScanWait {
    double askedAtOnceMs = 0;
    double scannedInOpenMs = 0;
};

ScanWait scanWait(const QString& file) {
    ScanWait worst;
    for (int i = 0; i < 3; ++i) {
        player::SongPlayer asked(std::make_unique<player::NullOutput>());
        auto start = Clock::now();
        if (!asked.open(file) || asked.duration() <= 0)
            return {1e9, 1};
        worst.askedAtOnceMs =
            std::max(worst.askedAtOnceMs,
                     std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        player::SongPlayer inOpen(std::make_unique<player::NullOutput>());
        inOpen.setInlineScanLimit(std::numeric_limits<std::int64_t>::max());
        start = Clock::now();
        if (!inOpen.open(file) || inOpen.duration() <= 0)
            return {1e9, 1};
        worst.scannedInOpenMs =
            std::max(worst.scannedInOpenMs,
                     std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const char* tool : {"sox", "lame", "mpg123"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr, "player_bench: %s is missing\n", tool);
            return 2;
        }
    QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("quorvel-bench"));
    dir.mkpath(".");
    // 60 s at 320 kbps; and about 50 MB of VBR (43 minutes of noise at -V 0), once with its
    // Xing header and once without, which makes the player scan for the length.
    if (!makeFixtures(dir, {"60", "pinknoise", "vol", "0.5"},
                      {{"cbr320.mp3", {"--quiet", "--cbr", "-b", "320"}}}) ||
        !makeFixtures(dir, {"2600", "whitenoise", "vol", "0.5"},
                      {{"vbr50mb.mp3", {"--quiet", "-V", "0"}},
                       {"vbr50mb-bare.mp3", {"--quiet", "-V", "0", "-t"}}})) {
        std::fprintf(stderr, "player_bench: cannot make the test files\n");
        return 2;
    }

    const auto [ours, reference] = bestOfThree(dir.filePath("cbr320.mp3"), referenceCpu);
    const double ratio = ours / reference;
    std::printf("decode 60 s 320 kbps: player %.3f s CPU, mpg123 -t %.3f s CPU, ratio %.2f "
                "(limit 1.20) %s\n",
                ours, reference, ratio, ratio <= 1.2 ? "ok" : "TOO SLOW");

    // FFmpeg's rows first, so that its "at rest" is the program's before any FFmpeg song.
    bool fast = ffmpegRows(dir);
    fast = formatRows(dir) && fast;
    for (const char* name : {"vbr50mb.mp3", "vbr50mb-bare.mp3"}) {
        const QString file = dir.filePath(name);
        const double worst = openWorstMs(file);
        std::printf("open %s, %.1f MB: worst of 5 %.1f ms (limit 100 ms) %s\n", name,
                    double(QFileInfo(file).size()) / 1e6, worst, worst < 100 ? "ok" : "TOO SLOW");
        fast = fast && worst < 100;
    }

    // The wait adds the scanner thread's start and the pump's look interval to the scan.
    const ScanWait wait = scanWait(dir.filePath("vbr50mb-bare.mp3"));
    const double waitRatio = wait.askedAtOnceMs / wait.scannedInOpenMs;
    const bool waitOk = waitRatio <= 1.3 || wait.askedAtOnceMs - wait.scannedInOpenMs < 20;
    std::printf("length asked at once, vbr50mb-bare.mp3: worst of 3 %.1f ms, scanned within "
                "open %.1f ms, ratio %.2f (limit 1.30 or 20 ms more) %s\n",
                wait.askedAtOnceMs, wait.scannedInOpenMs, waitRatio, waitOk ? "ok" : "TOO SLOW");
    return ratio <= 1.2 && fast && waitOk ? 0 : 1;
}

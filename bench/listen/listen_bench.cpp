// Listen along against playing alone and against ffmpeg sending the same song, side by side.
// Usage: listen_bench [SECONDS] [LISTENERS] [SWITCHES]   (needs icecast2, sox, lame, ffmpeg;
// mpd for its row)
//
// 1. CPU and memory: at once, for SECONDS (default 60), three programs play the same
//    128 kbps song over and over: the player alone, the player streaming it to a private
//    Icecast (with LISTENERS listeners, default 1, decoding it with ffmpeg), and
//    `ffmpeg -re … -c:a libmp3lame -b:a 128k -f mp3 icecast://…` sending it to another mount.
//    Targets: the streaming player's CPU at most 1.0 x ffmpeg's; at most 6 MB resident added
//    to the player alone.
// 2. Drift: the first listener's audio time against the wall clock over the run (the stream
//    carries silence and music alike). Target: within 0.5 s.
// 3. Lag: SWITCHES times (default 10) the song is changed between a 440 Hz and a 660 Hz
//    tone; from the player's reply (its output changes within one 20 ms chunk of it, the
//    output being the null one at real-time pace) until the listener hears the new tone for
//    a quarter second. Median and worst; target: 2 s with the mount's small burst (16 KB).
// 4. The same changes through mpd's shout output (LAME 128 kbps) on the same server to a mount
//    of its own, where mpd is installed. Target: the player's lag no longer than mpd's.
//
// A lean look: listen_bench 20 1 5. The hour: listen_bench 3600 16.

#include "support/childprocess.h"
#include "support/icecastserver.h"
#include "support/mpddaemon.h"
#include "support/processusage.h"
#include "support/quorvelprocess.h"
#include "support/tonelistener.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");

bool makeSong(const QString& dir, const QString& name, int hz) {
    const QString wav = dir + QStringLiteral("/") + name + QStringLiteral(".wav");
    const QString mp3 = dir + QStringLiteral("/songs/") + name + QStringLiteral(".mp3");
    const bool ok =
        runProgram(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", wav, "synth", "60",
                                           "sine", QString::number(hz), "gain", "-6"}) &&
        runProgram(QStringLiteral("lame"), {"--quiet", "-b", "128", wav, mp3});
    QFile::remove(wav);
    return ok;
}

std::unique_ptr<QuorvelProcess> startPlayer(const QString& songs, const QString& settings,
                                            const QByteArray& password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    env.insert(QStringLiteral("QUORVEL_LISTEN_PASSWORD"), QString::fromUtf8(password));
    auto p = std::make_unique<QuorvelProcess>(
        kProgram,
        QStringList{"--console", "--nick", "Carl", "--audio", "null", "--settings", settings},
        songs, env);
    if (!p->start() ||
        p->waitForOut([](const QString& l) { return l.contains(QStringLiteral("loaded ¬")); }, 0,
                      60000) < 0) {
        std::fprintf(stderr, "quorvel did not start:\n%s\n", qPrintable(p->transcript()));
        return nullptr;
    }
    return p;
}

// Types the line and waits for the player's answer holding `answer`; false if none comes.
bool command(QuorvelProcess& p, const QString& line, const QString& answer) {
    const int mark = int(p.out().size());
    p.type(line);
    return p.waitForOut([&](const QString& l) { return l.contains(answer); }, mark, 15000) >= 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 60.0;
    const int listeners = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1;
    const int switches = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 10;
    if (const QString why = IcecastServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(why));
        return 0;
    }

    QTemporaryDir work;
    const QString songs = work.filePath(QStringLiteral("songs"));
    QDir().mkpath(songs);
    if (!makeSong(work.path(), QStringLiteral("alpha"), 440) ||
        !makeSong(work.path(), QStringLiteral("beta"), 660)) {
        std::fprintf(stderr, "cannot make the songs (sox, lame)\n");
        return 1;
    }
    IcecastServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "icecast2: %s\n", qPrintable(error));
        return 1;
    }
    const auto writeSettings = [&](const QString& name, bool listen) {
        const QString path = work.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(
                "[mp3dir]\ndir=" + songs.toUtf8() + "\n" +
                (listen ? "[listen]\nserver=" + server.sourceUrl().toUtf8() + "\n" : QByteArray()));
        return path;
    };

    auto alone = startPlayer(songs, writeSettings(QStringLiteral("alone.ini"), false), {});
    auto streaming = startPlayer(songs, writeSettings(QStringLiteral("listen.ini"), true),
                                 server.sourcePassword());
    if (!alone || !streaming)
        return 1;
    for (QuorvelProcess* p : {alone.get(), streaming.get()}) {
        command(*p, QStringLiteral(".play alpha"), QStringLiteral("[alpha]"));
        command(*p, QStringLiteral(".rep"), QStringLiteral("repeat now enabled"));
    }
    command(*streaming, QStringLiteral(".listen"), QStringLiteral("listen along: "));
    // The reference: the same song, decoded and encoded by ffmpeg, to a mount of its own.
    ChildProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                  songs + QStringLiteral("/alpha.mp3"), "-c:a", "libmp3lame", "-b:a", "128k",
                  "-content_type", "audio/mpeg", "-f", "mp3",
                  QStringLiteral("icecast://source:%1@127.0.0.1:%2/reference")
                      .arg(QString::fromUtf8(server.sourcePassword()))
                      .arg(server.port())},
                 {});
    std::vector<std::unique_ptr<ToneListener>> ears;
    for (int i = 0; i < listeners; ++i)
        ears.push_back(std::make_unique<ToneListener>(server.listenUrl()));
    if (ears.empty() || ears.front()->waitFor(440, 15000) < 0) {
        std::fprintf(stderr, "the listener hears nothing\n%s\n", qPrintable(server.log()));
        return 1;
    }

    // 1 and 2: side by side for the run.
    QThread::msleep(2000);
    const qint64 pids[] = {alone->pid(), streaming->pid(), ffmpeg.pid()};
    double cpu0[3], rss0[2];
    for (int i = 0; i < 3; ++i)
        cpu0[i] = cpuSeconds(pids[i]);
    rss0[0] = residentMb(pids[0]);
    rss0[1] = residentMb(pids[1]);
    const std::size_t heard0 = ears.front()->heard();
    const auto listening = [&] {
        int on = 0;
        for (auto& ear : ears)
            on += ear->running() ? 1 : 0;
        return on;
    };
    // A row every twelfth of the run (at least 10 s apart), so that growth or drift shows
    // as it happens, not only at the end.
    const double step = std::max(10.0, seconds / 12);
    double nextRow = step, worstDrift = 0, rssFirstRow = -1;
    double cpuRow[3];
    std::copy(cpu0, cpu0 + 3, cpuRow);
    std::printf("listen_bench: %.0f s, %d listener(s); a row every %.0f s\n", seconds, listeners,
                step);
    std::fflush(stdout);
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < qint64(seconds * 1000)) {
        for (auto& ear : ears)
            ear->heard(); // keeps their pipes drained
        const double now = double(run.elapsed()) / 1000;
        const double drift = double(ears.front()->heard() - heard0) / ToneListener::kRate - now;
        if (std::abs(drift) > std::abs(worstDrift))
            worstDrift = drift;
        if (now >= nextRow) {
            double cpuNow[3], pct[3];
            for (int i = 0; i < 3; ++i) {
                cpuNow[i] = cpuSeconds(pids[i]);
                pct[i] = (cpuNow[i] - cpuRow[i]) / step * 100;
                cpuRow[i] = cpuNow[i];
            }
            const double rssNow = residentMb(pids[1]);
            if (rssFirstRow < 0)
                rssFirstRow = rssNow;
            std::printf("  at %5.0f s: stream %+.2f s; resident %.1f MB streaming, %.1f alone; "
                        "CPU %.2f%% / %.2f%% / ffmpeg %.2f%%; %d of %d listeners on\n",
                        now, drift, rssNow, residentMb(pids[0]), pct[1], pct[0], pct[2],
                        listening(), listeners);
            std::fflush(stdout);
            nextRow += step;
        }
        QThread::msleep(100);
    }
    const double elapsed = double(run.elapsed()) / 1000;
    const std::size_t heard1 = ears.front()->heard();
    double cpu[3];
    for (int i = 0; i < 3; ++i)
        cpu[i] = (cpuSeconds(pids[i]) - cpu0[i]) / elapsed * 100;
    const double rss[2] = {residentMb(pids[0]), residentMb(pids[1])};
    const int stillListening = listening();

    std::printf("listen_bench: %.0f s, %d listener(s), side by side\n", elapsed, listeners);
    std::printf("  %-34s %6.2f%% of a core, %6.1f MB resident (%.1f at start)\n", "player alone",
                cpu[0], rss[0], rss0[0]);
    std::printf("  %-34s %6.2f%% of a core, %6.1f MB resident (%.1f at start)\n",
                "player streaming", cpu[1], rss[1], rss0[1]);
    std::printf("  %-34s %6.2f%% of a core\n", "ffmpeg -re … libmp3lame 128k", cpu[2]);
    std::printf("  streaming against ffmpeg: %.2f x (target <= 1.0); added resident: %.1f MB "
                "(target <= 6)\n",
                cpu[2] > 0 ? cpu[1] / cpu[2] : 0.0, rss[1] - rss[0]);
    const double audio = double(heard1 - heard0) / ToneListener::kRate;
    std::printf("  drift: %.2f s of stream in %.2f s (%+.2f s at the end, %+.2f s at worst; "
                "target within 0.5); %d of %d listeners still on\n",
                audio, elapsed, audio - elapsed, worstDrift, stillListening, listeners);
    if (rssFirstRow >= 0)
        std::printf("  resident growth while streaming: %+.1f MB from the first row to the end "
                    "(%+.1f MB from the start)\n",
                    rss[1] - rssFirstRow, rss[1] - rss0[1]);
    std::fflush(stdout);

    // 3: the lag of a change.
    std::vector<double> lags;
    bool toBeta = true;
    for (int i = 0; i < switches; ++i, toBeta = !toBeta) {
        const QString song = toBeta ? QStringLiteral("beta") : QStringLiteral("alpha");
        QElapsedTimer t;
        if (!command(*streaming, QStringLiteral(".play ") + song, QLatin1Char('[') + song + ']'))
            break;
        t.start();
        const int heard = ears.front()->waitFor(toBeta ? 660 : 440, 10000);
        if (heard < 0) {
            std::printf("  lag: change %d not heard within 10 s\n", i + 1);
            continue;
        }
        lags.push_back(double(t.elapsed()) / 1000);
        for (auto& ear : ears)
            ear->heard();
        QThread::msleep(1000);
    }
    if (!lags.empty())
        std::printf("  lag behind the owner: median %.2f s, worst %.2f s over %zu changes "
                    "(includes the quarter second the listener needs to tell a tone; "
                    "target <= 2)\n",
                    median(lags), *std::max_element(lags.begin(), lags.end()), lags.size());
    command(*alone, QStringLiteral(".exit"), QStringLiteral("unloaded"));
    command(*streaming, QStringLiteral(".exit"), QStringLiteral("unloaded"));
    ffmpeg.stop(SIGTERM);

    // 4: the same changes through the music daemon's shout output, on the same server and
    // burst, to a mount of its own.
    if (const QString why = MpdDaemon::unavailableReason(); !why.isEmpty()) {
        std::printf("  no mpd row: %s\n", qPrintable(why));
        return 0;
    }
    QFile::setPermissions(work.path(),
                          QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString mpdWork = work.filePath(QStringLiteral("mpd"));
    QDir().mkpath(mpdWork);
    MpdDaemon mpd;
    if (!mpd.start(QDir(songs), QDir(mpdWork),
                   MpdDaemon::shoutOutput(server.port(), QStringLiteral("/mpd"),
                                          server.sourcePassword())) ||
        !mpd.queue({QStringLiteral("alpha.mp3"), QStringLiteral("beta.mp3")})) {
        std::printf("  no mpd row: it did not start or play\n");
        return 0;
    }
    QString mpdUrl = server.listenUrl();
    mpdUrl.replace(server.mount(), QStringLiteral("/mpd"));
    ToneListener mpdEar(mpdUrl);
    if (mpdEar.waitFor(440, 15000) < 0) {
        std::printf("  no mpd row: its listener hears nothing\n");
        return 0;
    }
    std::vector<double> mpdLags;
    toBeta = true;
    for (int i = 0; i < switches; ++i, toBeta = !toBeta) {
        QElapsedTimer t;
        if (!mpd.playAt(toBeta ? 1 : 0))
            break;
        t.start();
        if (mpdEar.waitFor(toBeta ? 660 : 440, 10000) < 0) {
            std::printf("  mpd lag: change %d not heard within 10 s\n", i + 1);
            continue;
        }
        mpdLags.push_back(double(t.elapsed()) / 1000);
        mpdEar.heard();
        QThread::msleep(1000);
    }
    if (!mpdLags.empty()) {
        std::printf("  mpd + shout, lag behind the change: median %.2f s, worst %.2f s over %zu "
                    "changes\n",
                    median(mpdLags), *std::max_element(mpdLags.begin(), mpdLags.end()),
                    mpdLags.size());
        if (!lags.empty())
            std::printf("  lag against mpd + shout: %.2f x (target <= 1.0)\n",
                        median(lags) / median(mpdLags));
    }
    return 0;
}

// The whole cost of playing: the program on the console playing a song at real time to the
// null output, side by side with the music daemon (mpd, null output, the same file) and the
// format's own command-line decoder, CPU time per minute of sound and wake-ups a second of
// every thread, in rounds that take turns so that load from other work hits all alike.
// Usage: playing_bench [SECONDS [ROUNDS [EARLIER]]]
//   SECONDS  how long each one plays per round (default 20)
//   ROUNDS   default 3; min / median / max are printed
//   EARLIER  another build's quorvel, given rows of its own
// Needs sox, lame, flac, oggenc and opusenc for the songs; mpd, mpg123, flac, oggdec and opusdec
// for the references (a row whose tool is missing is left out).
// Targets: at or below mpd's CPU on every format, within 1.5 x the format's own decoder, and
// no more wake-ups than mpd.

#include "support/childprocess.h"
#include "support/mpddaemon.h"
#include "support/processusage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

bool run(const QString& program, const QStringList& args) {
    return testsupport::runProgram(program, args, nullptr, -1);
}

bool have(const char* tool) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

// One measurement: CPU ms per minute of sound, wake-ups a second.
struct Figure {
    double cpuMsPerMinute = 0;
    double wakeupsPerSecond = 0;
};

Figure measure(qint64 pid, double seconds) {
    const testsupport::ThreadsUsage before = testsupport::threadsUsage(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    const testsupport::ThreadsUsage after = testsupport::threadsUsage(pid);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    return {double(after.cpuNs - before.cpuNs) / 1e6 * 60.0 / elapsed,
            double(after.switches - before.switches) / elapsed};
}

// The program on the console, playing `song` of `music`.
std::optional<Figure> playQuorvel(const QString& program, const QDir& music, const QString& song,
                                  double seconds, const QDir& work) {
    const QString settings = work.filePath("mp3.ini");
    QFile ini(settings);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    ini.write("[mp3dir]\ndir=" + music.absolutePath().toUtf8() + "\n");
    ini.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", work.filePath("cache"));
    env.insert("XDG_STATE_HOME", work.filePath("state"));
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, {"--console", "--audio", "null", "--settings", settings});
    if (!p.waitForStarted())
        return std::nullopt;
    QThread::msleep(1500); // the load line and the song list
    p.write(".play " + QFileInfo(song).completeBaseName().toUtf8() + "." +
            QFileInfo(song).suffix().toUtf8() + "\n");
    p.waitForBytesWritten();
    QThread::msleep(1500); // past the opening
    const Figure f = measure(p.processId(), seconds);
    p.write(".exit\n");
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return f;
}

std::optional<Figure> playMpd(testsupport::MpdDaemon& mpd, const QString& song, double seconds) {
    if (!mpd.play(song))
        return std::nullopt;
    QThread::msleep(1500); // past the opening
    const Figure f = measure(mpd.processId(), seconds);
    mpd.stop();
    return f;
}

// CPU seconds of the format's own decoder on the whole minute.
std::optional<double> decoderCpu(const QString& suffix, const QString& song) {
    struct Tool {
        const char* program;
        QStringList args;
    };
    const std::map<QString, Tool> tools{
        {"mp3", {"mpg123", {"-q", "-t", song}}},
        {"flac", {"flac", {"--silent", "-d", "-f", "-o", "/dev/null", song}}},
        {"ogg", {"oggdec", {"-Q", "-o", "/dev/null", song}}},
        {"opus", {"opusdec", {"--quiet", song, "/dev/null"}}},
    };
    const auto it = tools.find(suffix);
    if (it == tools.end() || !have(it->second.program))
        return std::nullopt;
    const double before = testsupport::endedChildrenCpuSeconds();
    if (!run(it->second.program, it->second.args))
        return std::nullopt;
    return testsupport::endedChildrenCpuSeconds() - before;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

bool makeSongs(const QDir& music) {
    const QString wav = music.filePath("../minute.wav");
    if (!run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "pinknoise",
                     "vol", "0.5"}))
        return false;
    const bool ok = run("lame", {"--quiet", "-b", "320", wav, music.filePath("minute.mp3")}) &&
                    run("flac", {"--silent", "-f", "-o", music.filePath("minute.flac"), wav}) &&
                    run("oggenc", {"-Q", "-q", "5", "-o", music.filePath("minute.ogg"), wav}) &&
                    run("opusenc",
                        {"--quiet", "--bitrate", "128", wav, music.filePath("minute.opus")});
    QFile::remove(wav);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 20.0;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;
    const QString earlier = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const QString ours =
        QDir(QCoreApplication::applicationDirPath()).filePath("../../app/quorvel");
    for (const char* tool : {"sox", "lame", "flac", "oggenc", "opusenc"})
        if (!have(tool)) {
            std::fprintf(stderr, "playing_bench: %s is missing\n", tool);
            return 2;
        }
    QTemporaryDir work;
    QDir root(work.path());
    root.mkpath("music");
    root.mkpath("ours");
    root.mkpath("earlier");
    root.mkpath("mpd");
    QDir music(root.filePath("music"));
    QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ReadOther |
                                           QFile::ExeOther);
    if (!makeSongs(music)) {
        std::fprintf(stderr, "playing_bench: cannot make the songs\n");
        return 2;
    }
    testsupport::MpdDaemon mpd;
    const QString noMpd = testsupport::MpdDaemon::unavailableReason();
    const bool withMpd = noMpd.isEmpty() && mpd.start(music, QDir(root.filePath("mpd")));
    if (!withMpd)
        std::printf("no mpd rows: %s\n",
                    noMpd.isEmpty() ? "mpd did not start" : qPrintable(noMpd));

    struct Rows {
        std::vector<double> ours, oursWake, earlier, earlierWake, mpd, mpdWake;
        std::optional<double> decoder;
    };
    const QStringList suffixes{"mp3", "flac", "ogg", "opus"};
    std::map<QString, Rows> rows;
    for (int round = 0; round < rounds; ++round)
        for (const QString& suffix : suffixes) {
            const QString name = "minute." + suffix;
            Rows& r = rows[suffix];
            if (auto f = playQuorvel(ours, music, name, seconds, QDir(root.filePath("ours")))) {
                r.ours.push_back(f->cpuMsPerMinute);
                r.oursWake.push_back(f->wakeupsPerSecond);
            }
            if (!earlier.isEmpty())
                if (auto f = playQuorvel(earlier, music, name, seconds,
                                         QDir(root.filePath("earlier")))) {
                    r.earlier.push_back(f->cpuMsPerMinute);
                    r.earlierWake.push_back(f->wakeupsPerSecond);
                }
            if (withMpd)
                if (auto f = playMpd(mpd, name, seconds)) {
                    r.mpd.push_back(f->cpuMsPerMinute);
                    r.mpdWake.push_back(f->wakeupsPerSecond);
                }
            if (const auto d = decoderCpu(suffix, music.filePath(name)))
                r.decoder = std::min(r.decoder.value_or(1e9), *d * 1000.0);
        }

    std::printf("playing a minute of pink noise at real time to a null output, %d rounds of "
                "%.0f s: CPU ms per minute of sound (min / median / max), wake-ups a second "
                "(median)\n",
                rounds, seconds);
    const auto row = [](const char* who, const std::vector<double>& cpu,
                        const std::vector<double>& wake) {
        if (cpu.empty())
            return;
        const Spread c = spread(cpu), w = spread(wake);
        std::printf("  %-8s %7.1f / %7.1f / %7.1f ms   %6.1f wake-ups/s\n", who, c.min, c.median,
                    c.max, w.median);
    };
    for (const QString& suffix : suffixes) {
        const Rows& r = rows[suffix];
        std::printf("%s\n", qPrintable(suffix));
        row("quorvel", r.ours, r.oursWake);
        row("earlier", r.earlier, r.earlierWake);
        row("mpd", r.mpd, r.mpdWake);
        if (r.decoder)
            std::printf("  %-8s %7.1f ms (best of %d, the whole minute as fast as it goes)\n",
                        "decoder", *r.decoder, rounds);
        const double o = spread(r.ours).median;
        if (!r.mpd.empty())
            std::printf("  quorvel / mpd %.2f (target <= 1.00)\n", o / spread(r.mpd).median);
        if (!r.earlier.empty())
            std::printf("  quorvel / earlier %.2f\n", o / spread(r.earlier).median);
        if (r.decoder)
            std::printf("  quorvel / decoder %.2f (target <= 1.50)\n", o / *r.decoder);
    }
    return 0;
}

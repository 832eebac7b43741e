// CPU of the player with and without its media-player interface on a session bus, side by
// side: idle, and with a song playing. The interface sends only on a change, so both
// columns should agree within the noise.
// Usage: mpris_bench [SECONDS]   (default 20 per phase; needs dbus-daemon, sox and lame)
//
// Each run is the real program in console mode with the silent output; "without" runs it
// with no session bus at all, "with" on a private bus that also has a listener for the
// interface's change signals, as a desktop's media panel would.

#include "support/childprocess.h"
#include "support/processusage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

bool run(const QString& program, const QStringList& args) {
    return testsupport::runProgram(program, args, nullptr, -1);
}

using testsupport::cpuSeconds;

bool waitForLine(QProcess& p, const QByteArray& text, QByteArray& seen) {
    QElapsedTimer t;
    t.start();
    while (!seen.contains(text)) {
        if (t.elapsed() > 30000 || p.state() != QProcess::Running)
            return false;
        p.waitForReadyRead(200);
        seen += p.readAllStandardOutput();
    }
    return true;
}

// CPU share of one core that the process takes over `seconds`.
double share(qint64 pid, double seconds) {
    QElapsedTimer wall;
    const double before = cpuSeconds(pid);
    wall.start();
    QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
    return (cpuSeconds(pid) - before) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
}

struct Result {
    double idle = -1;
    double playing = -1;
};

Result measure(const QString& work, const QString& busAddress, double seconds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    QProcess player;
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::SeparateChannels);
    player.setStandardErrorFile(work + QStringLiteral("/stderr.txt"));
    player.start(QStringLiteral(QUORVEL_PROGRAM), {"--console", "--nick", "bench", "--audio",
                                                   "null", "--settings", work + "/mp3.ini"});
    Result r;
    QByteArray seen;
    if (!player.waitForStarted() || !waitForLine(player, "loaded", seen))
        return r;
    r.idle = share(player.processId(), seconds);
    player.write(".rep\n.play tone\n");
    if (!waitForLine(player, "[tone]", seen))
        return r;
    r.playing = share(player.processId(), seconds);
    player.write(".exit\n");
    if (!player.waitForFinished(10000))
        player.kill();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 20.0;
    for (const char* tool : {"dbus-daemon", "dbus-monitor", "sox", "lame"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is needed\n", tool);
            return 2;
        }
    }
    QTemporaryDir work;
    QDir().mkpath(work.filePath("songs"));
    const QString wav = work.filePath("tone.wav");
    if (!run("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "30", "sine", "440"}) ||
        !run("lame", {"--quiet", "-b", "128", wav, work.filePath("songs/tone.mp3")})) {
        std::fprintf(stderr, "cannot make the test song\n");
        return 2;
    }
    QFile ini(work.filePath("mp3.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 2;
    ini.write("[mp3dir]\ndir=" + work.filePath("songs").toLocal8Bit() + "\n");
    ini.close();

    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "cannot start a session bus\n");
        return 2;
    }
    const QString address = QString::fromLocal8Bit(bus.readLine()).trimmed();
    QProcessEnvironment busEnv = QProcessEnvironment::systemEnvironment();
    busEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QProcess panel;
    panel.setProcessEnvironment(busEnv);
    panel.setStandardOutputFile(QProcess::nullDevice());
    panel.start(QStringLiteral("dbus-monitor"),
                {"--session", "type='signal',path='/org/mpris/MediaPlayer2'"});
    panel.waitForStarted();

    // Alternate so that a change of the machine's load meets both sides alike.
    Result without[2], with[2];
    for (int i = 0; i < 2; ++i) {
        without[i] = measure(work.path(), QString(), seconds / 2);
        with[i] = measure(work.path(), address, seconds / 2);
    }
    panel.kill();
    panel.waitForFinished();
    bus.kill();
    bus.waitForFinished();

    auto mean = [](const Result(&r)[2], double Result::*field) {
        return (r[0].*field + r[1].*field) / 2;
    };
    for (const Result* r : {&without[0], &without[1], &with[0], &with[1]}) {
        if (r->idle < 0 || r->playing < 0) {
            std::fprintf(stderr, "a run of the player failed\n");
            return 2;
        }
    }
    const double idleWithout = mean(without, &Result::idle);
    const double idleWith = mean(with, &Result::idle);
    const double playWithout = mean(without, &Result::playing);
    const double playWith = mean(with, &Result::playing);
    std::printf("CPU, %% of one core   without bus   with bus and a listener\n");
    std::printf("idle                  %10.2f    %10.2f\n", idleWithout, idleWith);
    std::printf("song playing          %10.2f    %10.2f\n", playWithout, playWith);
    // Noise on a loaded machine is a few tenths of a percent; polling would cost more.
    const bool ok = idleWith - idleWithout < 0.5 && playWith - playWithout < 0.5;
    std::printf("%s: the bus adds %+.2f points idle, %+.2f points playing (target < 0.5)\n",
                ok ? "PASS" : "FAIL", idleWith - idleWithout, playWith - playWithout);
    return ok ? 0 : 1;
}

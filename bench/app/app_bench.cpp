// Idle cost and memory of the main window, against a bare window side by side.
// Usage: app_bench [WORKDIR] [SECONDS]   (needs sox and lame; run under xvfb-run or with
// QT_QPA_PLATFORM=offscreen)
//
// 1. Reference: an empty shown QWidget, SECONDS long (default 30).
// 2. The player idle: the window shown, timers and monitors running, nothing playing.
// 3. The player with a song playing (silent output at real-time pace), for 5 seconds.
// Targets: idle CPU under 2% of one core; peak memory with a song playing under 40 MB.

#include "app/form2.h"
#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "library/memorysettings.h"
#include "player/nulloutput.h"
#include "player/songplayer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

class NoEnd : public commands::ProgramEnd {
  public:
    void endNow() override {}
};

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 +
           double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Runs the event loop for `seconds` and gives the CPU share of one core it took.
double cpuShareWhileRunning(double seconds) {
    QElapsedTimer wall;
    const double before = cpuSeconds();
    wall.start();
    QTimer::singleShot(int(seconds * 1000), qApp, &QCoreApplication::quit);
    QApplication::exec();
    return (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString work =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/quorvel-app-bench";
    const double seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : 30.0;
    QDir().mkpath(work + "/songs");
    const QString song = work + "/songs/tone.mp3";
    if (!QFileInfo::exists(song)) {
        const QString wav = work + "/tone.wav";
        if (!run("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "60", "sine", "440"}) ||
            !run("lame", {"--quiet", "-b", "128", wav, song})) {
            std::fprintf(stderr, "cannot make the test song (sox and lame needed)\n");
            return 2;
        }
    }

    {
        QWidget bare;
        bare.resize(252, 131);
        bare.show();
        const double share = cpuShareWhileRunning(seconds);
        std::printf("reference  bare window idle     cpu %6.2f%% of one core, peak %6.1f MB\n",
                    share, peakMegabytes());
    }

    chatclient::LocalRoom room;
    chatclient::ChatClient client(room, QStringLiteral("bench"));
    player::SongPlayer player(std::make_unique<player::NullOutput>());
    library::MemorySettings settings;
    settings.write("mp3dir", "dir", work + "/songs");
    NoEnd end;
    commands::HostlinkRoom roomPort;
    app::Form2 form(
        app::Form2Deps{player, settings, end, roomPort, QStringLiteral("http://example.org")});
    form.Form_Load();
    form.show();

    const double idle = cpuShareWhileRunning(seconds);
    std::printf("player     window idle          cpu %6.2f%% of one core, peak %6.1f MB\n", idle,
                peakMegabytes());

    form.File1.setSelectedIndex(0);
    form.Timer1_Timer();
    form.Image5_Click();
    const double playing = cpuShareWhileRunning(5);
    const double peak = peakMegabytes();
    std::printf("player     song playing (%s)  cpu %6.2f%% of one core, peak %6.1f MB\n",
                player.state() == player::PlayState::Playing ? "yes" : "no", playing, peak);

    const bool ok = idle < 2.0 && peak < 40.0;
    std::printf("%s: idle cpu %.2f%% (target < 2%%), peak memory %.1f MB (target < 40 MB)\n",
                ok ? "PASS" : "FAIL", idle, peak);
    return ok ? 0 : 1;
}

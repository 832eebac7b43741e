// Idle cost and memory of the main window, against a bare window side by side.
// Usage: app_bench [WORKDIR] [SECONDS]   (needs sox and lame; run under xvfb-run or with
// QT_QPA_PLATFORM=offscreen)
//
// 1. Reference: an empty shown QWidget, SECONDS long (default 30).
// 2. The player idle: the window shown, timers and monitors running, nothing playing.
// 3. The player with a song playing (silent output at real-time pace), for 5 seconds.
// Targets: idle CPU under 2% of one core; peak memory with a song playing under 40 MB.

#include "benchwindow.h"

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
    if (!bench::makeToneSong(work, 60)) {
        std::fprintf(stderr, "cannot make the test song (sox and lame needed)\n");
        return 2;
    }

    {
        QWidget bare;
        bare.resize(252, 131);
        bare.show();
        const double share = cpuShareWhileRunning(seconds);
        std::printf("reference  bare window idle     cpu %6.2f%% of one core, peak %6.1f MB\n",
                    share, peakMegabytes());
    }

    bench::BenchWindow window(work);
    app::Form2& form = *window.form;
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
                window.player.state() == player::PlayState::Playing ? "yes" : "no", playing, peak);

    const bool ok = idle < 2.0 && peak < 40.0;
    std::printf("%s: idle cpu %.2f%% (target < 2%%), peak memory %.1f MB (target < 40 MB)\n",
                ok ? "PASS" : "FAIL", idle, peak);
    return ok ? 0 : 1;
}

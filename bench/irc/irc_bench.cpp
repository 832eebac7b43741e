// The player on an IRC channel against the player on its local room, side by side.
// Usage: irc_bench [SECONDS] [SAMPLES] [WORKDIR]   (needs ngircd, sox and lame)
//
// 1. Idle CPU: two quorvel processes at once, both loaded and idle, one on the local room
//    and one joined to a channel on a private ngIRCd; another member says 10 lines a
//    second in each room for SECONDS (default 60). Target: the IRC room costs at most
//    twice the local room, and under 2% of one core.
// 2. Reply delay: SAMPLES times (default 100) ".vol?" is typed on the IRC player's
//    console; the time until its reply reaches the other member, spaced out so that the
//    client's pace (5 lines, then one a second) never holds a line back. Median and
//    worst; target: median under 50 ms.

#include "support/ircpeer.h"
#include "support/ngircdserver.h"
#include "support/processusage.h"
#include "support/quorvelprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");

std::unique_ptr<QuorvelProcess> startPlayer(const QString& songs, const QString& settings,
                                            const QStringList& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORVEL_IRC_PASSWORD"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto p = std::make_unique<QuorvelProcess>(
        kProgram,
        QStringList{"--console", "--nick", "Carl", "--audio", "null", "--settings", settings} +
            extra,
        songs, env);
    if (!p->start() ||
        p->waitForOut(
            [](const QString& l) { return l.startsWith(QStringLiteral("Carl:\t«¬» loaded")); }, 0,
            60000) < 0) {
        std::fprintf(stderr, "quorvel did not start:\n%s\n", qPrintable(p->transcript()));
        return nullptr;
    }
    return p;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.at(std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 60.0;
    const int samples = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100;
    QTemporaryDir scratch;
    const QString work = argc > 3 ? QString::fromLocal8Bit(argv[3]) : scratch.path();
    QDir().mkpath(work);

    if (const QString why = NgircdServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 2;
    }
    if (!QFile::exists(kProgram)) {
        std::fprintf(stderr, "build quorvel first (%s)\n", qPrintable(kProgram));
        return 2;
    }
    QString error;
    const QString songs = demoSongs(QStringLiteral(QUORVEL_SOURCE_DIR), work, &error);
    if (songs.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // The talker says 10 lines a second: no penalties, or the server would slow it down.
    NgircdOptions options;
    options.floodLimits = false;
    NgircdServer server(options);
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    IrcPeer bob(QStringLiteral("Bob"));
    if (!bob.connectTo(server.port(), {}, &error) || !bob.join(QStringLiteral("#room"))) {
        std::fprintf(stderr, "the other member cannot join: %s\n", qPrintable(error));
        return 2;
    }

    auto local = startPlayer(songs, work + QStringLiteral("/local.ini"), {});
    auto onIrc = startPlayer(songs, work + QStringLiteral("/irc.ini"),
                             {"--irc", server.url(QStringLiteral("room"))});
    if (!local || !onIrc)
        return 1;
    waitUntil([] { return false; }, 2000); // let start-up work settle

    // 1. Idle CPU with 10 lines a second in each room.
    std::printf("idle with another member saying 10 lines/s, %.0f s, both at once:\n", seconds);
    const double localBefore = cpuSeconds(local->pid());
    const double ircBefore = cpuSeconds(onIrc->pid());
    QElapsedTimer wall;
    wall.start();
    int said = 0;
    QTimer talk;
    QObject::connect(&talk, &QTimer::timeout, [&] {
        ++said;
        const QString text = QStringLiteral("line %1 of the idle chatter in this room").arg(said);
        bob.say(QStringLiteral("#room"), text);
        local->type(QStringLiteral("/say Bob ") + text);
    });
    talk.start(100);
    waitUntil([] { return false; }, int(seconds * 1000));
    talk.stop();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double localShare = (cpuSeconds(local->pid()) - localBefore) / elapsed * 100.0;
    const double ircShare = (cpuSeconds(onIrc->pid()) - ircBefore) / elapsed * 100.0;
    const int heardLocal = int(local->out().filter(QStringLiteral("Bob:\tline ")).size());
    const int heardIrc = int(onIrc->out().filter(QStringLiteral("Bob:\tline ")).size());
    std::printf("  local room: %6.2f%% of a core (%d of %d lines seen)\n", localShare, heardLocal,
                said);
    std::printf("  IRC room:   %6.2f%% of a core (%d of %d lines seen)\n", ircShare, heardIrc,
                said);
    std::printf("  ratio IRC/local: %.2f\n", localShare > 0 ? ircShare / localShare : 0.0);
    local->type(QStringLiteral(".exit"));
    local->waitForExit(20000);

    // 2. ".vol?" typed, until the reply reaches the other member.
    std::printf("delay from a typed .vol? to its reply at the other member, %d samples:\n",
                samples);
    std::vector<double> atMember, onConsole;
    for (int i = 0; i < samples; ++i) {
        const int mark = int(bob.lines().size());
        const int outMark = int(onIrc->out().size());
        QElapsedTimer clock;
        clock.start();
        onIrc->type(QStringLiteral(".vol?"));
        double printed = -1;
        const bool ok = waitUntil(
            [&] {
                if (printed < 0 && onIrc->out().size() > outMark) {
                    for (qsizetype k = outMark; k < onIrc->out().size(); ++k)
                        if (onIrc->out().at(k).contains(QStringLiteral("vol: ")))
                            printed = double(clock.nsecsElapsed()) / 1e6;
                }
                for (const QString& t : bob.textsBy(QStringLiteral("Carl"), {}, mark))
                    if (t.contains(QStringLiteral("vol: ")))
                        return true;
                return false;
            },
            20000);
        if (!ok) {
            std::fprintf(stderr, "no reply to sample %d\n%s\n", i + 1,
                         qPrintable(onIrc->transcript()));
            return 1;
        }
        atMember.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (printed >= 0)
            onConsole.push_back(printed);
        // Two lines each (the typed one and the reply): 2.2 s apart stays under the pace.
        waitUntil([] { return false; }, 2200);
    }
    std::printf("  at the other member: median %.1f ms, worst %.1f ms\n", percentile(atMember, 0.5),
                *std::max_element(atMember.begin(), atMember.end()));
    if (!onConsole.empty())
        std::printf("  (printed on the console: median %.1f ms, worst %.1f ms)\n",
                    percentile(onConsole, 0.5),
                    *std::max_element(onConsole.begin(), onConsole.end()));
    onIrc->type(QStringLiteral(".exit"));
    onIrc->waitForExit(20000);
    return 0;
}

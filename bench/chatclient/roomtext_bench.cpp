// Resident memory of the chat client's room text over a long busy session, with the
// monitor reading along, against a room that keeps every line, side by side.
// Usage: roomtext_bench [LINES]   (default 100000)
//
// Each room says 1,000 lines of 200 characters, then the rest up to LINES, as fast as it
// can; the growth of the resident size between the two points, each taken once the client
// has trimmed the burst, is reported. Target: the kept room grows by
// less than 5 MB, and the monitor raises every line exactly once.

#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "chatmonitor/chat.h"
#include "desktop/desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const double pages = fields.size() > 1 ? fields[1].toDouble() : 0;
    return pages * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Lets the client trim a burst back to its limit, as it does between the lines of a room.
void settle() {
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 2 * chatclient::ChatClient::kRoomTextTrimDelayMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Growth {
    double at1000 = 0;
    double atEnd = 0;
    long long raised = 0;
};

Growth run(qsizetype keep, int lines) {
    desktop::ResetDesktop();
    Growth g;
    {
        chatclient::LocalRoom room;
        chatclient::ChatClient client(room, QStringLiteral("bench"));
        client.setRoomTextLimit(keep);
        chatmonitor::Chat monitor;
        QObject::connect(&monitor, &chatmonitor::Chat::ChatMsg,
                         [&g](const QString&, const QString&) { ++g.raised; });
        monitor.start();
        const QString filler(180, QLatin1Char('x'));
        for (int i = 1; i <= lines; ++i) {
            // 200 characters, each line different.
            const QString text = QStringLiteral("%1 ").arg(i, 19, 10, QLatin1Char('0')) + filler;
            room.say(QStringLiteral("Member%1").arg(i % 23), text);
            if (i % 100 == 0) {
                monitor.checkRoom();
                QCoreApplication::processEvents();
            }
            if (i == 1000) {
                settle();
                g.at1000 = residentMegabytes();
            }
        }
        monitor.checkRoom();
        settle();
        g.atEnd = residentMegabytes();
    }
    desktop::ResetDesktop();
    return g;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (lines < 1000) {
        std::fprintf(stderr, "at least 1000 lines\n");
        return 2;
    }
    // The kept room first, so that the reference's freed memory cannot hide its growth.
    const Growth kept = run(chatclient::RoomText::kDefaultMaxLines, lines);
    const Growth all = run(lines, lines);
    std::printf("kept room (last %lld lines)  resident %7.1f MB after 1000 lines, %7.1f MB after "
                "%d: %+6.1f MB\n",
                static_cast<long long>(chatclient::RoomText::kDefaultMaxLines), kept.at1000,
                kept.atEnd, lines, kept.atEnd - kept.at1000);
    std::printf("reference (every line kept)  resident %7.1f MB after 1000 lines, %7.1f MB after "
                "%d: %+6.1f MB\n",
                all.at1000, all.atEnd, lines, all.atEnd - all.at1000);
    const bool exact = kept.raised == lines && all.raised == lines;
    const bool ok = exact && kept.atEnd - kept.at1000 < 5.0;
    std::printf("%s: kept room grew %.1f MB (target < 5 MB); monitor raised %lld and %lld of %d "
                "lines\n",
                ok ? "PASS" : "FAIL", kept.atEnd - kept.at1000, kept.raised, all.raised, lines);
    return ok ? 0 : 1;
}

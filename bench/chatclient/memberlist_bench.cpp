// The chat window in a big channel: how long one change of the members holds the event
// loop, against rebuilding a plain list widget of the same names (what the window did
// before), side by side in one run.
// Usage: memberlist_bench [MEMBERS [CHANGES]]   (defaults 50000 and 20; offscreen)
//
// Changes, each followed by the window's repaint: a member joins at the end, a member in
// the middle leaves, and a batch (one leaves, another joins) that rebuilds the list.
// Target: every change within 50 ms of event loop, and at most 0.1 x the rebuild.

#include "chatclient/chatclient.h"
#include "chatclient/chatroom.h"
#include "chatclient/chatwindow.h"
#include "desktop/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// A network room whose members are set by hand.
class BigRoom : public chatclient::ChatRoom {
  public:
    QStringList names;
    QString roomName() const override { return QStringLiteral("#big"); }
    QStringList members() const override { return names; }
    void join(const QString&) override {}
    void part(const QString&) override {}
    void say(const QString&, const QString&) override {}
    bool isNetworkRoom() const override { return true; }
    QString signedOnName() const override { return QStringLiteral("member7"); }
};

// Milliseconds a change takes until painted, the slowest of `times` runs.
double worstMs(int times, const std::function<void(int)>& change) {
    double worst = 0;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer clock;
        clock.start();
        change(i);
        QApplication::processEvents();
        worst = std::max(worst, double(clock.nsecsElapsed()) / 1e6);
    }
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int members = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int changes = argc > 2 ? std::atoi(argv[2]) : 20;

    desktop::ResetDesktop();
    BigRoom room;
    for (int i = 0; i < members; ++i)
        room.names << QStringLiteral("member%1").arg(i);
    chatclient::ChatClient client(room, QStringLiteral("member7"));
    chatclient::ChatWindow window(client);
    window.show();
    QApplication::processEvents();

    const double join = worstMs(changes, [&](int i) {
        room.names << QStringLiteral("new%1").arg(i);
        emit room.membersChanged();
    });
    const double leave = worstMs(changes, [&](int) {
        room.names.removeAt(room.names.size() / 2);
        emit room.membersChanged();
    });
    const double batch = worstMs(changes, [&](int i) {
        room.names.removeAt(room.names.size() / 3);
        room.names << QStringLiteral("later%1").arg(i);
        emit room.membersChanged();
    });

    // The reference: a list widget filled anew with the same names on each change.
    QListWidget reference;
    reference.resize(110, 240);
    reference.show();
    const double rebuild = worstMs(std::max(changes / 4, 1), [&](int) {
        reference.clear();
        for (const QString& name : std::as_const(room.names))
            new QListWidgetItem(name, &reference);
    });

    std::printf("%d members, worst of %d changes each (ms, until painted):\n", members, changes);
    std::printf("  join at the end          %8.2f\n", join);
    std::printf("  leave from the middle    %8.2f\n", leave);
    std::printf("  batch (list rebuilt)     %8.2f\n", batch);
    std::printf("  reference: widget rebuilt %7.2f\n", rebuild);
    const double worst = std::max({join, leave, batch});
    std::printf("worst change %.2f ms (target <= 50), %.3f x the rebuild (target <= 0.1)\n", worst,
                rebuild > 0 ? worst / rebuild : 0.0);
    return 0;
}

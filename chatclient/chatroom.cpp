/*
 * Gives rooms a default way of leaving, words history lines, and offers two waits that run a local
 * event loop until a room signal or a timer ends it. Each wait first checks whether its goal is
 * already reached, and returns the state reached, not which signal ended the loop.
 */
#include "chatclient/chatroom.h"

#include <QEventLoop>
#include <QTimer>

namespace chatclient {

void ChatRoom::leave(int) {
    emit left();
}

QString HistoryTime(const QDateTime& time, const QDateTime& now) {
    if (!time.isValid())
        return {};
    const QDateTime local = time.toLocalTime();
    return local.date() == now.toLocalTime().date()
               ? local.toString(QStringLiteral("HH:mm"))
               : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString HistoryText(const QString& name, const QString& text, bool action) {
    // Both values go in with one arg() call, so a "%2" inside a name stays as typed.
    return (action ? QStringLiteral("* %1 %2") : QStringLiteral("%1: %2")).arg(name, text);
}

bool WaitUntilOpen(ChatRoom& room, int timeoutMs) {
    if (room.isOpen())
        return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&room, &ChatRoom::openChanged, &loop, [&loop](bool open) {
        if (open)
            loop.quit();
    });
    QObject::connect(&room, &ChatRoom::gaveUp, &loop, &QEventLoop::quit);
    bound.start(timeoutMs);
    loop.exec();
    return room.isOpen();
}

bool LeaveAndWait(ChatRoom& room, int drainMs, int boundMs) {
    bool done = false;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&room, &ChatRoom::left, &loop, [&] {
        done = true;
        loop.quit();
    });
    room.leave(drainMs);
    // The default leave() emits left() inside the call, when quit() has no running loop to stop;
    // entering exec() then would wait out boundMs.
    if (done)
        return true;
    bound.start(boundMs);
    // Clicks and keys would start commands that the end must not let run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done;
}

} // namespace chatclient

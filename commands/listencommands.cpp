#include "commands/listencommands.h"

#include "stream/broadcaster.h"

namespace commands {

namespace {

QString linkText(const stream::BroadcastStatus& s) {
    using Link = stream::BroadcastStatus::Link;
    switch (s.link) {
    case Link::Off:
        return QStringLiteral("off");
    case Link::Connecting:
        return QStringLiteral("connecting");
    case Link::Connected:
        return QStringLiteral("connected");
    case Link::Reconnecting:
        return QStringLiteral("reconnecting (%1)").arg(s.reason);
    case Link::Refused:
        return QStringLiteral("refused (%1)").arg(s.reason);
    }
    return {};
}

} // namespace

void ListenCommands::listen(const Argument&) {
    stream::Broadcaster* broadcaster = c_.listen.broadcaster;
    if (!broadcaster) {
        c_.say(
            reply(c_.listen.problem.isEmpty()
                      ? QStringLiteral("listen along is not set up: put server=icecast://HOST:PORT/"
                                       "MOUNT under [listen] in mp3.ini and give the source "
                                       "password (README: Let the room listen)")
                      : QStringLiteral("listen along cannot start: ") + c_.listen.problem));
        return;
    }
    // A refusal is not tried again by itself: a new ".listen" (after mending the server's
    // side) tries once more.
    if (broadcaster->status().link == stream::BroadcastStatus::Link::Refused)
        broadcaster->stop();
    broadcaster->start();
    c_.say(reply(QStringLiteral("listen along: ") + c_.listen.url));
}

void ListenCommands::stopListen(const Argument&) {
    stream::Broadcaster* broadcaster = c_.listen.broadcaster;
    if (!broadcaster || !broadcaster->running()) {
        c_.say(reply(QStringLiteral("listen along is off")));
        return;
    }
    broadcaster->stop();
    c_.say(reply(QStringLiteral("listen along stopped")));
}

void ListenCommands::listenQuery(const Argument&) {
    stream::Broadcaster* broadcaster = c_.listen.broadcaster;
    if (!broadcaster || !broadcaster->running()) {
        c_.say(reply(QStringLiteral("listen along: off")));
        return;
    }
    const stream::BroadcastStatus s = broadcaster->status();
    QString text =
        QStringLiteral("listen along: %1, %2, %3 kbps").arg(c_.listen.url, linkText(s)).arg(s.kbps);
    if (s.listeners >= 0)
        text += s.listeners == 1 ? QStringLiteral(", 1 listener")
                                 : QStringLiteral(", %1 listeners").arg(s.listeners);
    c_.say(reply(text));
}

} // namespace commands

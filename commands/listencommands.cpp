#include "commands/listencommands.h"

#include "common/waits.h"
#include "stream/broadcaster.h"

#include <chrono>

namespace commands {

namespace {

// ".listen?" waits this long at most for the server's count, answering meanwhile.
constexpr auto kCountWait = std::chrono::milliseconds(1000);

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
    case Link::Unable:
        return QStringLiteral("cannot start (%1)").arg(s.reason);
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
    // A refusal, or an encoder that could not be loaded, is not tried again by itself: a new
    // ".listen" (after mending the server's side or the installation) tries once more.
    const stream::BroadcastStatus::Link link = broadcaster->status().link;
    if (link == stream::BroadcastStatus::Link::Refused ||
        link == stream::BroadcastStatus::Link::Unable)
        broadcaster->stop();
    broadcaster->start();
    // The address is posted once the server has the mount (the stream's report), so that
    // whoever opens it at once hears the stream; on the air already, it is posted again.
    if (link == stream::BroadcastStatus::Link::Connected)
        c_.say(reply(onAirLine(c_.listen.url)));
}

QString onAirLine(const QString& url) {
    return QStringLiteral("listen along: ") + url;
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
    // The count as the server has it now, not as it was at the last look. Commands said
    // meanwhile are carried out, an ".xlisten" among them.
    if (broadcaster->status().link == stream::BroadcastStatus::Link::Connected) {
        const int asked = broadcaster->askListeners();
        for (const auto until = std::chrono::steady_clock::now() + kCountWait;
             broadcaster->running() && broadcaster->status().listenersAsked < asked &&
             std::chrono::steady_clock::now() < until;)
            common::waitEnvironment().pump->pumpOnce(0.01);
    }
    if (!broadcaster->running()) {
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

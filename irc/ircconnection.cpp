/*
 * Ties a line socket to a channel session and adds the timers, the send budget and the retries.
 * Lines read become messages in onLine, go to the session and come back as a bundle of actions,
 * which carryOut turns into writes, signals, timers and state changes. Protocol lines queue in
 * wire and leave through flushWire; channel text waits in the session until pump asks for it,
 * which needs the Joined state and an empty wire. When a link breaks, lost schedules a retry,
 * stops retrying or, once closing, hands over to finishClose.
 */
#include "irc/ircconnection.h"

#include "common/reconnectpolicy.h"
#include "common/textcodec.h"
#include "irc/channelsession.h"
#include "irc/linesocket.h"
#include "irc/message.h"
#include "irc/sendbudget.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace irc {

using common::blankLineBreaks;

namespace {

// What may wait for the budget, as the socket bounds what waits to be written.
constexpr qsizetype maxWireBytes = 1 << 20;

// For display only: rounds to whole seconds, so 1400 ms reads "1" and 400 ms reads "0".
QString seconds(int ms) {
    return QString::number(qRound(ms / 1000.0));
}

ChannelSession::Config sessionConfig(const ConnectionSettings& s) {
    ChannelSession::Config c;
    c.channel = s.server.channel.toUtf8();
    Registration::Config& r = c.registration;
    // A blank would end the parameter in the NICK line, so blanks, including those left by line
    // breaks, become underscores: "My Nick" is sent as "My_Nick".
    r.nick = blankLineBreaks(s.nick.toUtf8()).replace(' ', '_');
    if (r.nick.isEmpty())
        r.nick = "quorvel";
    r.user = blankLineBreaks(s.userName.toUtf8()).replace(' ', '_');
    if (r.user.isEmpty())
        r.user = "quorvel";
    r.realName = s.realName.toUtf8();
    r.account = s.account.toUtf8();
    r.password = s.password;
    c.burstLines = s.burstLines;
    c.lineIntervalMs = s.lineIntervalMs;
    c.rejoinAfterKickMs = s.rejoinAfterKickMs;
    // Rejoining the channel shares its upper limit with reconnecting; there is no separate setting
    // for it.
    c.rejoinMaxMs = s.reconnectMaxMs;
    c.stableLinkMs = s.stableLinkMs;
    c.echoWaitMs = s.echoWaitMs;
    return c;
}

} // namespace

// Owned by the IrcConnection it points back to, so it dies with it. Member order matters: s must
// come before session, reconnect and budget, which are initialised from it.
struct IrcConnection::Private {
    IrcConnection* q;
    ConnectionSettings s;
    LineSocket socket;
    ChannelSession session;
    State state = State::Disconnected;
    QString reportedNick; // last one given to nickChanged

    common::ReconnectPolicy reconnect;
    QElapsedTimer clock;
    SendBudget budget;
    std::deque<QByteArray> wire; // the session's own lines, waiting for the budget
    // Bytes in wire, counting two more per line for CR LF. Whatever adds to, removes from or
    // clears wire must change this too, or the limit in flushWire is checked against a wrong sum.
    qsizetype wireBytes = 0;
    std::deque<qint64> pingsOut; // when each PING of ours still unanswered was written

    QTimer paceTimer, idleTimer, deadTimer, reconnectTimer, rejoinTimer, registrationTimer,
        capTimer, drainTimer, quitTimer, membersTimer, echoTimer, wireTimer;
    // Set by lost() when a retry makes no sense; it stays set until open() is called again.
    bool stopRetrying = false;
    bool loggedInOnce = false; // some link of this run logged in with SASL
    // Set once by close() and not cleared: from then on a lost link finishes the close instead of
    // starting a retry.
    bool closing = false;
    bool quitSent = false;
    QString quitMessage;

    Private(IrcConnection* owner, ConnectionSettings settings)
        : q(owner), s(std::move(settings)), session(sessionConfig(s)),
          reconnect(s.reconnectMinMs, s.reconnectMaxMs, s.stableLinkMs),
          budget(s.sendBurst, s.sendIntervalMs) {
        clock.start();
        for (QTimer* t : allTimers())
            t->setSingleShot(true);
    }

    QList<QTimer*> allTimers() {
        return {&paceTimer,   &idleTimer,         &deadTimer, &reconnectTimer,
                &rejoinTimer, &registrationTimer, &capTimer,  &drainTimer,
                &quitTimer,   &membersTimer,      &echoTimer, &wireTimer};
    }
    // Those that only make sense while a link is up.
    QList<QTimer*> linkTimers() {
        // reconnectTimer, drainTimer and membersTimer are left out: lost() stops this list, and a
        // pending membersChanged should still go out after the link has gone.
        return {&paceTimer, &idleTimer, &deadTimer, &rejoinTimer, &registrationTimer,
                &capTimer,  &quitTimer, &echoTimer, &wireTimer};
    }

    // Every text leaving this class goes through here: the password never does.
    QString scrub(QString text) const {
        // Replacing an empty string would insert the stars between all characters of the text,
        // hence the test.
        if (!s.password.isEmpty())
            text.replace(QString::fromUtf8(s.password), QStringLiteral("***"));
        return text;
    }
    void say(const QString& line) { emit q->status(scrub(line)); }

    // The status line goes first, so that it reads before whatever the new state sets off.
    void setState(State next, const QString& line = {}) {
        const bool changed = state != next;
        // Stored before anything is emitted, so that a slot calling state() from either signal
        // already sees the new state.
        state = next;
        if (!line.isEmpty())
            say(line);
        if (changed)
            emit q->stateChanged(next);
    }

    // ---- the link ----

    void connectNow() {
        setState(State::Connecting, QStringLiteral("connecting to %1:%2%3")
                                        .arg(s.server.host)
                                        .arg(s.server.port)
                                        .arg(s.server.tls ? QStringLiteral(" (TLS)") : QString()));
        // One timeout spans both connecting and registering; it is stopped when the session
        // reports Registered, and its handler words the reason by the state it finds.
        registrationTimer.start(s.registrationTimeoutMs);
        // Any IRC server answers CAP LS before registration: in plain text on a plain port.
        socket.connectTo(s.server.host, s.server.port, s.server.tls, s.fingerprint, "CAP LS 302");
    }

    void onConnected() {
        budget.newLink(); // the server counts per connection
        setState(State::Registering);
        idleTimer.start(s.idlePingMs);
        carryOut(session.linkUp(loggedInOnce));
    }

    void onLine(const QByteArray& line) {
        const auto m = parseMessage(line);
        if (!m)
            return;
        // The PING bookkeeping is settled before the session sees the PONG, so the dead timer is
        // already right when the session's actions are carried out.
        if (m->command == "PONG")
            pingAnswered();
        carryOut(session.onMessage(*m, clock.elapsed()));
    }

    // ---- PINGs of ours: each answered within the timeout, or the link is dead ----

    void pingWritten() {
        // Called from writeNow, not when a PING is queued: time spent waiting for the budget does
        // not count against the server. A timer already running belongs to an older PING and must
        // not be pushed back.
        pingsOut.push_back(clock.elapsed());
        if (!deadTimer.isActive())
            deadTimer.start(s.pingTimeoutMs);
    }

    // Servers answer in order: a PONG answers the oldest PING still out.
    void pingAnswered() {
        if (!pingsOut.empty())
            pingsOut.pop_front();
        // The timer is set again for the next oldest PING, from when that one was written. With
        // PINGs written at 1000 and 5000, a timeout of 60000 and a PONG at 20000, it gets 5000 +
        // 60000 - 20000 = 45000 ms. An overdue one gives 0, not a negative time.
        deadTimer.stop();
        if (!pingsOut.empty())
            deadTimer.start(
                int(std::max<qint64>(pingsOut.front() + s.pingTimeoutMs - clock.elapsed(), 0)));
    }

    // By value: the reason may live in what this ends.
    void lost(QString reason, bool retry = true) {
        for (QTimer* t : linkTimers())
            t->stop();
        socket.abort();
        // What was queued for this link means nothing on the next one, which registers afresh;
        // left here, it would go out ahead of the new registration.
        wire.clear();
        wireBytes = 0;
        pingsOut.clear();
        // The budget is tightened first, so that the text below quotes the new burst and interval
        // rather than those that got us closed.
        if (closedForFlooding(reason)) {
            budget.floodClosed();
            reason = QStringLiteral("closed for flooding (%1): from now on %2 lines at once, "
                                    "then one every %3 s")
                         .arg(reason)
                         .arg(budget.burst())
                         .arg(budget.intervalMs() / 1000.0);
        }
        carryOut(session.linkLost());
        if (closing) {
            finishClose();
            return;
        }
        if (!retry)
            stopRetrying = true;
        if (stopRetrying) {
            setState(State::Disconnected,
                     QStringLiteral("disconnected: %1, not retrying").arg(reason));
            emit q->gaveUp(scrub(reason));
            return;
        }
        const int delay = reconnect.linkLost(clock.elapsed(),
                                             QRandomGenerator::global()->generateDouble());
        // Started before the state is announced, so that retryInMs() already gives the delay to a
        // slot of status or stateChanged, and open() called from there does nothing.
        reconnectTimer.start(delay);
        setState(State::Disconnected,
                 QStringLiteral("disconnected: %1, retry in %2 s").arg(reason, seconds(delay)));
    }

    // ---- what the session asks for ----

    void carryOut(const ChannelSession::Actions& a) {
        // A slot may delete the connection, and this object with it; the check after the signals
        // keeps the rest from touching members that are gone.
        QPointer<IrcConnection> guard(q);
        // These come from the session's pump, which was handed the budget, so they bypass wire and
        // nothing is spent on them here.
        for (const QByteArray& line : a.paced)
            writeNow(line);
        for (const QByteArray& line : a.send)
            write(line);
        if (a.nick && *a.nick != reportedNick) {
            reportedNick = *a.nick;
            emit q->nickChanged(reportedNick);
        }
        if (session.loggedIn())
            loggedInOnce = true;
        for (const QString& line : a.status)
            say(line);
        for (const QString& text : a.notices)
            emit q->serverNotice(scrub(text));
        for (const OwnLines::Delivered& d : a.delivered)
            emit q->channelTextDelivered(d.id, d.text);
        for (const OwnLines::Delivered& d : a.givenUp)
            emit q->channelTextNotDelivered(d.id, d.text);
        for (const ChannelLine& line : a.lines)
            emit q->channelLine(line);
        if (!guard)
            return;
        // A failure ends the link, so the remaining actions, which were meant for it, are dropped.
        // The stop flag decides whether lost() may retry.
        if (!a.failure.isEmpty()) {
            lost(a.failure, !a.stop);
            return;
        }
        // Three cases: no value leaves the timer as it is, true starts the wait and false ends it.
        if (a.capWait)
            *a.capWait ? capTimer.start(s.capWaitMs) : capTimer.stop();
        if (a.standing) {
            switch (*a.standing) {
            case ChannelSession::Standing::Registered:
                registrationTimer.stop();
                setState(State::Registered, a.standingLine);
                break;
            case ChannelSession::Standing::Joined:
                // The retry policy hears of a link only once the channel is joined; one that
                // connects and then fails to register or join is not reported to it as up.
                reconnect.linkUp(clock.elapsed());
                setState(State::Joined, a.standingLine);
                break;
            case ChannelSession::Standing::None:
                break;
            }
        }
        if (!a.gaveUp.isEmpty()) {
            // Giving up on the channel does not end the link: only the rejoin is cancelled, and
            // the state stays as it is.
            rejoinTimer.stop();
            emit q->gaveUp(scrub(a.gaveUp));
        }
        if (a.membersChanged)
            membersTimer.start(0); // one signal for any number of changes handled in one go
        if (a.rejoinInMs >= 0 && !closing)
            rejoinTimer.start(a.rejoinInMs);
        if (a.echoCheckInMs >= 0)
            echoTimer.start(a.echoCheckInMs);
        // Comes last because pump() does nothing until the state set above is Joined.
        if (a.pump)
            pump();
    }

    // The session's own lines go ahead of the channel's, as the budget lets them.
    void write(const QByteArray& line) {
        wire.push_back(line);
        // The two extra bytes are the CR LF: "PING :quorvel" has 13 bytes and counts as 15.
        wireBytes += line.size() + 2;
        flushWire();
    }

    void flushWire() {
        if (wireBytes > maxWireBytes) {
            // Not from inside whatever is writing: the link ends from the event loop.
            QMetaObject::invokeMethod(
                q,
                [this] {
                    // Checked again because the link may have ended before this runs. Several of
                    // these calls can be queued; the first one's lost() sets the sum to 0 and the
                    // others then do nothing.
                    if (wireBytes > maxWireBytes)
                        lost(QStringLiteral("the server stopped reading or asks more than it "
                                            "lets us send: more than 1 MB waits to be sent"));
                },
                Qt::QueuedConnection);
            return;
        }
        const qint64 now = clock.elapsed();
        while (!wire.empty() && socket.isOpen() && budget.mayWrite(now)) {
            budget.spend(now);
            writeNow(wire.front());
            wireBytes -= wire.front().size() + 2;
            wire.pop_front();
        }
        // The budget ran out with lines left. The timer's handler flushes again and, once wire is
        // empty, lets channel text follow.
        if (!wire.empty() && socket.isOpen())
            wireTimer.start(int(budget.waitMs(now)));
    }

    void writeNow(const QByteArray& line) {
        // Every line within the limit, whatever it carries.
        const qsizetype max = session.writeLimit() - 2;
        // The limit includes the CR LF, so a limit of 512 leaves 510 bytes for the line itself; a
        // longer one is cut, not split into two.
        socket.writeLine(line.size() > max ? line.left(common::utf8CutPoint(line, max)) : line);
        if (line.startsWith("PING "))
            pingWritten();
        else if (line.startsWith("QUIT"))
            quitTimer.start(s.quitWaitMs); // from when it is on its way
    }

    quint64 enqueueText(const QString& text, bool action, bool typed) {
        // Nothing may follow QUIT, nor start waiting for a link once closing; the session
        // takes what waits for a rejoin.
        if (quitSent || (closing && state != State::Joined))
            return 0;
        const QString clean = blankLineBreaks(text);
        if (typed)
            carryOut(session.typedAhead());
        bool doneAtOnce = false;
        const quint64 id = session.say(clean, action, typed, &doneAtOnce);
        // Emitted from the event loop, so that the caller has the returned id before the signal
        // naming it arrives. With q as the context, the call is dropped if q is destroyed first.
        if (doneAtOnce)
            QMetaObject::invokeMethod(
                q, [q = q, id, clean] { emit q->channelTextDelivered(id, clean); },
                Qt::QueuedConnection);
        else
            pump();
        return id;
    }

    void pump() {
        if (!socket.isOpen() || state != State::Joined || quitSent || !wire.empty())
            return; // what waits on the wire goes first, then flushWire pumps
        qint64 waitMs = -1;
        bool drained = false;
        QPointer<IrcConnection> guard(q);
        carryOut(session.pump(clock.elapsed(), budget, &waitMs, &drained));
        // Carrying out the actions can end the link or delete the connection, so both are checked
        // before a timer is started.
        if (!guard || !socket.isOpen())
            return;
        if (waitMs >= 0)
            paceTimer.start(int(waitMs));
        if (drained) {
            emit q->drained();
            // Here a close() that was waiting for the queue goes on, without using up the rest of
            // its drain time.
            if (guard && closing && !quitSent)
                sendQuit();
        }
    }

    // ---- closing ----

    void sendQuit() {
        drainTimer.stop();
        // Set before QUIT is written: from here on pump() and enqueueText() refuse, so no channel
        // text can follow it.
        quitSent = true;
        if (!socket.isOpen()) {
            finishClose();
            return;
        }
        // The last lines go now, not at the pace: the program may end soon after. What
        // waits on the wire is a PING or two (whose answers confirm our last lines) and
        // PONGs; the burst's slack covers them.
        wireTimer.stop();
        write(serializeMessage("QUIT", {blankLineBreaks(quitMessage).toUtf8()}));
        while (!wire.empty() && socket.isOpen()) {
            budget.spend(clock.elapsed());
            writeNow(wire.front());
            wireBytes -= wire.front().size() + 2;
            wire.pop_front();
        }
    }

    // Reached from close(), sendQuit(), lost() and the quit timer. Coming from lost(), the session
    // is told linkLost() a second time, so that call must bear repeating.
    void finishClose() {
        for (QTimer* t : allTimers())
            t->stop();
        socket.close();
        carryOut(session.linkLost());
        // Texts still waiting are given up before the state becomes Closed, so their signals come
        // ahead of closed(), which is queued and thus not emitted inside the caller's close().
        carryOut(session.giveUpAll());
        if (state == State::Closed)
            return;
        setState(State::Closed, QStringLiteral("closed"));
        QMetaObject::invokeMethod(
            q, [q = q] { emit q->closed(); }, Qt::QueuedConnection);
    }
};

IrcConnection::IrcConnection(ConnectionSettings settings, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(settings))) {
    connect(&d->socket, &LineSocket::connected, this, [this] { d->onConnected(); });
    connect(&d->socket, &LineSocket::lineReceived, this,
            [this](const QByteArray& line) { d->onLine(line); });
    connect(&d->socket, &LineSocket::activity, this,
            [this] { d->idleTimer.start(d->s.idlePingMs); });
    // Picks the most telling reason there is: the socket's own, else what the server gave the
    // session, else a general phrase.
    connect(&d->socket, &LineSocket::lost, this, [this](const QString& reason, bool retry) {
        if (!reason.isEmpty())
            d->lost(reason, retry);
        else if (!d->session.serverReason().isEmpty())
            d->lost(d->session.serverReason(), retry);
        else
            d->lost(QStringLiteral("connection closed by the server"), retry);
    });
    connect(&d->paceTimer, &QTimer::timeout, this, [this] { d->pump(); });
    connect(&d->wireTimer, &QTimer::timeout, this, [this] {
        d->flushWire();
        if (d->wire.empty())
            d->pump();
    });
    connect(&d->echoTimer, &QTimer::timeout, this, [this] {
        if (d->socket.isOpen())
            d->carryOut(d->session.echoCheck());
    });
    connect(&d->idleTimer, &QTimer::timeout, this, [this] {
        if (!d->socket.isOpen())
            return;
        // With a PING still out, the dead timer is already watching the link and another PING
        // would only cost budget.
        if (d->pingsOut.empty())
            d->write("PING :quorvel");
    });
    connect(&d->deadTimer, &QTimer::timeout, this, [this] {
        d->lost(QStringLiteral("no answer to PING within %1 s").arg(seconds(d->s.pingTimeoutMs)));
    });
    connect(&d->reconnectTimer, &QTimer::timeout, this, [this] { d->connectNow(); });
    connect(&d->rejoinTimer, &QTimer::timeout, this, [this] {
        if (!d->closing)
            d->carryOut(d->session.rejoin());
    });
    connect(&d->registrationTimer, &QTimer::timeout, this, [this] {
        d->lost(d->state == State::Connecting ? QStringLiteral("connection timed out")
                                              : QStringLiteral("registration timed out"));
    });
    connect(&d->capTimer, &QTimer::timeout, this, [this] {
        if (d->socket.isOpen())
            d->carryOut(d->session.capTimeout());
    });
    connect(&d->drainTimer, &QTimer::timeout, this, [this] {
        if (!d->quitSent)
            d->sendQuit();
    });
    // The server did not close the link in time after QUIT, so we do. If it closes first, lost()
    // gets to finishClose() instead.
    connect(&d->quitTimer, &QTimer::timeout, this, [this] { d->finishClose(); });
    connect(&d->membersTimer, &QTimer::timeout, this, [this] { emit membersChanged(); });
}

IrcConnection::~IrcConnection() = default;

void IrcConnection::open() {
    // Does nothing while a link is up or under way, while a retry is pending or after close(); it
    // does start again after a failure that stopped the retries.
    if (d->closing || d->state != State::Disconnected || d->reconnectTimer.isActive())
        return;
    d->stopRetrying = false;
    d->connectNow();
}

void IrcConnection::close(int drainMs, const QString& quitMessage) {
    if (d->closing || d->state == State::Closed)
        return;
    d->closing = true;
    d->quitMessage = quitMessage;
    d->reconnectTimer.stop();
    d->rejoinTimer.stop();
    if (!d->socket.isOpen()) {
        d->finishClose();
        return;
    }
    // Only in the channel can queued lines still go out, so only then is it worth waiting. The
    // wait ends when pump() reports the queue drained or when the time is up, whichever is first.
    if (d->state == State::Joined && d->session.hasQueued()) {
        d->drainTimer.start(std::max(drainMs, 0));
        return;
    }
    d->sendQuit();
}

quint64 IrcConnection::sendChannelText(const QString& text, bool typed) {
    return d->enqueueText(text, false, typed);
}
quint64 IrcConnection::sendChannelAction(const QString& text, bool typed) {
    return d->enqueueText(text, true, typed);
}

State IrcConnection::state() const {
    return d->state;
}
QString IrcConnection::nick() const {
    return d->session.registered() ? QString::fromUtf8(d->session.nick()) : QString();
}
QString IrcConnection::channel() const {
    return d->s.server.channel;
}
QStringList IrcConnection::members() const {
    QStringList out;
    const QList<QByteArray> names = d->session.members();
    out.reserve(names.size());
    for (const QByteArray& m : names)
        out << common::decodeText(m);
    return out;
}
int IrcConnection::memberCount() const {
    return int(d->session.memberCount());
}
QStringList IrcConnection::enabledCaps() const {
    QStringList out;
    for (const QByteArray& c : d->session.enabledCaps())
        out << QString::fromLatin1(c);
    return out;
}
int IrcConnection::queuedLines() const {
    return d->session.queuedLines();
}
int IrcConnection::retryInMs() const {
    return d->reconnectTimer.isActive() ? std::max(d->reconnectTimer.remainingTime(), 0) : -1;
}

} // namespace irc

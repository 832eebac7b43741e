#include "irc/ircconnection.h"

#include "common/textcodec.h"
#include "irc/historyfilter.h"
#include "irc/memberlist.h"
#include "irc/message.h"
#include "irc/ownlines.h"
#include "irc/reconnectpolicy.h"
#include "irc/registration.h"
#include "irc/sendqueue.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace irc {

using common::blankLineBreaks;
using common::decodeText;

namespace {

// A peer that never ends its line (or sends one this long) is dropped instead of filling memory.
constexpr qsizetype maxReadBuffer = 1 << 20;
// A server that stops reading while we still have to answer it is as good as dead.
constexpr qsizetype maxWriteBuffer = 1 << 20;
// Without a JOIN echo we cannot know our host as the others see it: assume the longest usual.
constexpr int assumedHostBytes = 63;
constexpr int maxLineBytes = 512;
// Handling lines stops after this long and goes on from the event loop, so that a huge
// burst (the names of a big channel) never stalls the program in one piece.
constexpr qint64 readSliceMs = 20;

QString joinReason(int code, const QString& serverText) {
    switch (code) {
    case 471:
        return QStringLiteral("the channel is full");
    case 473:
        return QStringLiteral("the channel is invite-only");
    case 474:
        return QStringLiteral("banned");
    case 475:
        return QStringLiteral("bad channel key");
    default:
        return serverText;
    }
}

QString seconds(int ms) {
    return QString::number(qRound(ms / 1000.0));
}

// "AB:CD:…", as certificate tools show it.
QString colonHex(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

// `line` cut to `maxBytes` without splitting a UTF-8 character.
QByteArray cutUtf8(QByteArray line, qsizetype maxBytes) {
    if (line.size() <= maxBytes)
        return line;
    line.truncate(common::utf8CutPoint(line, maxBytes));
    return line;
}

} // namespace

struct IrcConnection::Private {
    // Everything that belongs to one link to the server; a new one for each connection.
    struct Link {
        explicit Link(Registration::Config config) : reg(std::move(config)) {}
        QTcpSocket* socket = nullptr;
        QByteArray readBuffer;
        Registration reg;
        ServerSupport support;
        QByteArray ownUser, ownHost; // as the server shows us to others
        MemberList members;
        HistoryFilter history;
        bool namesDone = false; // the NAMES after our JOIN are complete
        bool joinSeen = false;
        bool joinRefused = false;
        bool oversizePingSaid = false;
        QString tlsFailure;
        QString serverReason; // from ERROR or KILL, used when the socket closes
    };

    using Handler = void (Private::*)(const Message&, const QByteArray& from);

    IrcConnection* q;
    ConnectionSettings s;
    QByteArray channel;
    Registration::Config regConfig;
    std::unique_ptr<Link> link;
    State state = State::Disconnected;
    QString reportedNick; // last one given to nickChanged

    SendQueue queue;
    OwnLines own;
    ReconnectPolicy reconnect;
    // Rejoins after kicks back off the same way: a channel that kicks us at once each time
    // is not hammered.
    ReconnectPolicy rejoin;
    QElapsedTimer clock;

    QTimer paceTimer, idleTimer, deadTimer, reconnectTimer, rejoinTimer, registrationTimer,
        capTimer, drainTimer, quitTimer, readTimer, membersTimer;
    bool stopRetrying = false;
    bool closing = false;
    bool quitSent = false;
    QString quitMessage;

    Private(IrcConnection* owner, ConnectionSettings settings)
        : q(owner), s(std::move(settings)), queue(s.burstLines, s.lineIntervalMs),
          reconnect(s.reconnectMinMs, s.reconnectMaxMs, s.stableLinkMs),
          rejoin(s.rejoinAfterKickMs, std::max(s.rejoinAfterKickMs, s.reconnectMaxMs),
                 s.stableLinkMs) {
        channel = s.server.channel.toUtf8();
        regConfig.nick = blankLineBreaks(s.nick.toUtf8()).replace(' ', '_');
        if (regConfig.nick.isEmpty())
            regConfig.nick = "quorvel";
        regConfig.user = blankLineBreaks(s.userName.toUtf8()).replace(' ', '_');
        if (regConfig.user.isEmpty())
            regConfig.user = "quorvel";
        regConfig.realName = s.realName.toUtf8();
        regConfig.account = s.account.toUtf8();
        regConfig.password = s.password;
        clock.start();
        for (QTimer* t : allTimers())
            t->setSingleShot(true);
    }

    QList<QTimer*> allTimers() {
        return {&paceTimer,  &idleTimer, &deadTimer, &reconnectTimer, &rejoinTimer,
                &registrationTimer, &capTimer, &drainTimer, &quitTimer, &readTimer,
                &membersTimer};
    }
    // Those that only make sense while a link is up.
    QList<QTimer*> linkTimers() {
        return {&paceTimer, &idleTimer, &deadTimer, &rejoinTimer, &registrationTimer,
                &capTimer,  &quitTimer, &readTimer};
    }

    QTcpSocket* socket() const { return link ? link->socket : nullptr; }
    bool registered() const { return link && link->reg.isRegistered(); }
    QByteArray nick() const { return link ? link->reg.nick() : QByteArray(); }
    bool echoEnabled() const { return link && link->reg.capEnabled("echo-message"); }
    int lineLimit() const {
        const int advertised = link ? link->support.lineLen : 0;
        return advertised > 0 ? std::min(advertised, maxLineBytes) : maxLineBytes;
    }

    // Every text leaving this class goes through here: the password never does.
    QString scrub(QString text) const {
        if (!s.password.isEmpty())
            text.replace(QString::fromUtf8(s.password), QStringLiteral("***"));
        return text;
    }
    void say(const QString& line) { emit q->status(scrub(line)); }
    void notice(const QString& text) { emit q->serverNotice(scrub(text)); }

    // The status line goes first, so that it reads before whatever the new state sets off.
    void setState(State next, const QString& line = {}) {
        const bool changed = state != next;
        state = next;
        if (!line.isEmpty())
            say(line);
        if (changed)
            emit q->stateChanged(next);
    }

    // One signal for any number of changes handled in one go.
    void membersTouched() {
        if (!link || link->namesDone)
            membersTimer.start(0);
    }

    // ---- connecting ----

    void connectNow() {
        dropSocket();
        link = std::make_unique<Link>(regConfig);
        queue.newLink(); // the server counts floods per connection

        setState(State::Connecting, QStringLiteral("connecting to %1:%2%3")
                                        .arg(s.server.host)
                                        .arg(s.server.port)
                                        .arg(s.server.tls ? QStringLiteral(" (TLS)") : QString()));
        registrationTimer.start(s.registrationTimeoutMs);
        if (s.server.tls) {
            auto* ssl = new QSslSocket;
            link->socket = ssl;
            wire();
            QObject::connect(ssl, &QSslSocket::sslErrors, q,
                             [this, ssl](const QList<QSslError>& errors) {
                                 if (ssl != socket())
                                     return;
                                 if (!s.fingerprint.isEmpty()) {
                                     if (fingerprintMatches(ssl))
                                         ssl->ignoreSslErrors();
                                     else
                                         link->tlsFailure = fingerprintFailure(ssl);
                                     return;
                                 }
                                 QStringList texts;
                                 for (const QSslError& e : errors)
                                     texts << e.errorString();
                                 link->tlsFailure = QStringLiteral("certificate not trusted: ") +
                                                    texts.join(QStringLiteral("; "));
                             });
            QObject::connect(ssl, &QSslSocket::encrypted, q, [this, ssl] {
                if (ssl != socket())
                    return;
                if (!s.fingerprint.isEmpty() && !fingerprintMatches(ssl)) {
                    lost(fingerprintFailure(ssl), false);
                    return;
                }
                onConnected();
            });
            ssl->connectToHostEncrypted(s.server.host, s.server.port);
        } else {
            link->socket = new QTcpSocket;
            wire();
            QObject::connect(link->socket, &QTcpSocket::connected, q, [this] { onConnected(); });
            link->socket->connectToHost(s.server.host, s.server.port);
        }
    }

    bool fingerprintMatches(QSslSocket* ssl) const {
        const QSslCertificate cert = ssl->peerCertificate();
        return !cert.isNull() && cert.digest(QCryptographicHash::Sha256) == s.fingerprint;
    }
    static QString fingerprintFailure(QSslSocket* ssl) {
        const QSslCertificate cert = ssl->peerCertificate();
        if (cert.isNull())
            return QStringLiteral("certificate fingerprint does not match: no certificate");
        return QStringLiteral("certificate fingerprint does not match: the server presented %1")
            .arg(colonHex(cert.digest(QCryptographicHash::Sha256)));
    }

    void wire() {
        QTcpSocket* sock = link->socket;
        // Bounded, so that a fast sender waits in the kernel while we handle its lines.
        sock->setReadBufferSize(maxReadBuffer);
        QObject::connect(sock, &QTcpSocket::readyRead, q, [this, sock] {
            if (sock == socket() && !readTimer.isActive())
                readLines();
        });
        QObject::connect(sock, &QTcpSocket::disconnected, q, [this, sock] {
            if (sock == socket() && readRest(sock))
                lost(closedReason());
        });
        QObject::connect(
            sock, &QTcpSocket::errorOccurred, q, [this, sock](QAbstractSocket::SocketError error) {
                if (sock != socket() || !readRest(sock))
                    return;
                if (!link->tlsFailure.isEmpty())
                    lost(link->tlsFailure, false);
                else if (error == QAbstractSocket::RemoteHostClosedError)
                    lost(closedReason());
                else
                    lost(sock->errorString());
            });
    }

    QString closedReason() const {
        return link->serverReason.isEmpty() ? QStringLiteral("connection closed by the server")
                                            : link->serverReason;
    }

    void dropSocket() {
        if (!socket())
            return;
        QTcpSocket* old = link->socket;
        link->socket = nullptr;
        QObject::disconnect(old, nullptr, q, nullptr);
        old->abort();
        old->deleteLater();
    }

    void onConnected() {
        link->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // chat lines are small
        setState(State::Registering);
        idleTimer.start(s.idlePingMs);
        apply(link->reg.start());
    }

    // By value: the reason may live in the link that this ends.
    void lost(QString reason, bool retry = true) {
        for (QTimer* t : linkTimers())
            t->stop();
        dropSocket();
        const bool hadMembers = link && !link->members.isEmpty();
        link.reset();
        if (hadMembers)
            emit q->membersChanged();
        // Written but never echoed: maybe lost with the link. Again first after the rejoin.
        queue.prepend(own.takeUnechoed());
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
        reconnectTimer.start(delay);
        setState(State::Disconnected,
                 QStringLiteral("disconnected: %1, retry in %2 s").arg(reason, seconds(delay)));
    }

    // ---- registration ----

    // Carries out what registration asked for; false when the link ended.
    bool apply(const Registration::Step& step) {
        for (const QByteArray& line : step.send)
            writeNow(line);
        for (const QString& line : step.say)
            say(line);
        if (!step.failure.isEmpty()) {
            lost(step.failure, !step.stop);
            return false;
        }
        if (step.waitCaps)
            capTimer.start(s.capWaitMs);
        else if (!link->reg.waitingForCaps())
            capTimer.stop();
        if (step.registered)
            onRegistered();
        return true;
    }

    void onRegistered() {
        registrationTimer.stop();
        const bool batch = link->reg.capEnabled("batch");
        link->history.setMarkersApply(!batch);
        const QString accepted = QString::fromUtf8(nick());
        if (accepted != reportedNick) {
            reportedNick = accepted;
            emit q->nickChanged(accepted);
        }
        setState(State::Registered, QStringLiteral("registered as %1").arg(accepted));
        join();
    }

    void join() {
        if (!registered() || link->joinRefused || closing)
            return;
        link->joinSeen = false;
        writeNow(serializeMessage("JOIN", {channel}));
    }

    // ---- reading ----

    // The last lines of a closing link say why (464, ERROR): handle them all first.
    // False when one of them ended the link already.
    bool readRest(QTcpSocket* sock) {
        readTimer.stop();
        readLines(false);
        return sock == socket();
    }

    // Handles whole lines for at most readSliceMs (when `sliced`), then goes on from the
    // event loop.
    void readLines(bool sliced = true) {
        Link* l = link.get();
        QTcpSocket* sock = l->socket;
        QElapsedTimer slice;
        slice.start();
        qsizetype start = 0;
        int handled = 0;
        for (;;) {
            qsizetype end = l->readBuffer.indexOf('\n', start);
            if (end < 0) {
                l->readBuffer.remove(0, start);
                start = 0;
                if (l->readBuffer.size() > maxReadBuffer) {
                    lost(QStringLiteral("the server sent an overlong line"));
                    return;
                }
                if (sock->bytesAvailable() <= 0)
                    break;
                l->readBuffer += sock->readAll();
                idleTimer.start(s.idlePingMs);
                deadTimer.stop();
                continue;
            }
            const QByteArray line = l->readBuffer.mid(start, end - start);
            start = end + 1;
            if (auto m = parseMessage(line))
                handle(*m);
            if (link.get() != l || socket() != sock)
                return; // the line ended the link
            if (sliced && ++handled % 16 == 0 && slice.elapsed() >= readSliceMs) {
                l->readBuffer.remove(0, start);
                readTimer.start(0);
                return;
            }
        }
    }

    bool isUs(QByteArrayView who) const {
        const QByteArray n = nick();
        return !n.isEmpty() && ircEquals(who, n, caseMapping());
    }
    bool isOurChannel(QByteArrayView name) const {
        return ircEquals(name, channel, caseMapping());
    }
    CaseMapping caseMapping() const {
        return link ? link->support.caseMapping : CaseMapping::Rfc1459;
    }

    // "404 nick #room :Cannot send to channel" -> "#room: Cannot send to channel (404)"
    static QString numericText(const Message& m) {
        QStringList middle;
        for (qsizetype i = 1; i + 1 < m.params.size(); ++i)
            middle << decodeText(m.params[i]);
        QString text = middle.join(u' ');
        const QString last = m.params.size() >= 2 ? decodeText(m.params.last()) : QString();
        if (!last.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + last;
        return text + QStringLiteral(" (") + QString::fromLatin1(m.command) + u')';
    }

    static const QHash<QByteArray, Handler>& handlers() {
        static const QHash<QByteArray, Handler> table{
            {"PING", &Private::onPing},
            {"PONG", &Private::onPong}, // any line already counted as a sign of life
            {"005", &Private::onSupport},
            {"396", &Private::onHostHidden},
            {"353", &Private::onNames},
            {"366", &Private::onNamesEnd},
            {"403", &Private::onJoinRefused},
            {"405", &Private::onJoinRefused},
            {"471", &Private::onJoinRefused},
            {"473", &Private::onJoinRefused},
            {"474", &Private::onJoinRefused},
            {"475", &Private::onJoinRefused},
            {"476", &Private::onJoinRefused},
            {"477", &Private::onJoinRefused},
            {"489", &Private::onJoinRefused},
            {"PRIVMSG", &Private::onPrivmsg},
            {"NOTICE", &Private::onNotice},
            {"BATCH", &Private::onBatch},
            {"JOIN", &Private::onJoin},
            {"PART", &Private::onPart},
            {"KICK", &Private::onKick},
            {"QUIT", &Private::onQuit},
            {"NICK", &Private::onNick},
            {"INVITE", &Private::onInvite},
            {"KILL", &Private::onKill},
            {"ERROR", &Private::onError},
        };
        return table;
    }

    void handle(const Message& m) {
        const QByteArray from = nickFromPrefix(m.prefix);
        link->history.seen(m);
        if (const auto it = handlers().constFind(m.command); it != handlers().cend()) {
            (this->*(*it))(m, from);
            return;
        }
        // Registration has a table of its own; what it leaves is an other numeric.
        onRegistration(m, from);
    }

    void onOtherNumeric(const Message& m) {
        bool isNumber = false;
        const int code = m.command.size() == 3 ? m.command.toInt(&isNumber) : 0;
        if (isNumber && registered() && code >= 400 && code < 600)
            notice(numericText(m));
    }

    void onRegistration(const Message& m, const QByteArray&) {
        const Registration::Step step = link->reg.onMessage(m);
        if (!apply(step))
            return;
        if (!step.handled)
            onOtherNumeric(m);
    }

    void onPing(const Message& m, const QByteArray&) {
        Message pong;
        pong.command = "PONG";
        pong.params = m.params;
        const QByteArray line = serializeMessage(pong);
        // No real server pings with a token this long; an answer cut short would be wrong too.
        if (line.size() + 2 > lineLimit()) {
            if (!std::exchange(link->oversizePingSaid, true))
                say(QStringLiteral("ignored an overlong PING from the server"));
            return;
        }
        writeNow(line);
    }

    // Our own PINGs' tokens: the answer to one sent after a playback marker ends the playback;
    // any answer's time tag is the server's clock now (taken with every message).
    static constexpr QByteArrayView markerPingToken = "quorvel-playback";
    static constexpr QByteArrayView clockPingToken = "quorvel-clock";

    void onPong(const Message& m, const QByteArray&) {
        if (m.params.value(m.params.size() - 1) == markerPingToken)
            link->history.markerPingAnswered();
    }

    void onSupport(const Message& m, const QByteArray&) {
        link->support.apply(m);
        if (link->members.caseMapping() != link->support.caseMapping) {
            link->members.setCaseMapping(link->support.caseMapping);
            membersTouched();
        }
    }

    // Our host as others see it changed (cloak).
    void onHostHidden(const Message& m, const QByteArray&) {
        if (!m.param(1).isEmpty())
            link->ownHost = m.param(1).contains('@') ? hostFromPrefix(m.param(1)) : m.param(1);
    }

    void onNames(const Message& m, const QByteArray&) {
        if (!isOurChannel(m.param(2)))
            return;
        bool changed = false;
        for (const QByteArray& raw : m.param(3).split(' ')) {
            const QByteArray name = nickFromPrefix(link->support.stripMemberPrefix(raw));
            changed |= link->members.add(name);
        }
        if (changed)
            membersTouched();
    }

    void onNamesEnd(const Message& m, const QByteArray&) {
        if (!isOurChannel(m.param(1)) || !link->joinSeen)
            return;
        if (!link->namesDone) {
            link->namesDone = true;
            membersTouched();
        }
        if (state != State::Registered)
            return;
        reconnect.linkUp(clock.elapsed());
        rejoin.linkUp(clock.elapsed());
        setState(State::Joined, QStringLiteral("joined %1").arg(QString::fromUtf8(channel)));
        pump();
    }

    void onJoinRefused(const Message& m, const QByteArray&) {
        if (!isOurChannel(m.param(1)) || state == State::Joined) {
            onOtherNumeric(m);
            return;
        }
        link->joinRefused = true;
        rejoinTimer.stop();
        const QString why = joinReason(m.command.toInt(), decodeText(m.params.value(m.params.size() - 1)));
        const QString line = QStringLiteral("cannot join %1: %2").arg(QString::fromUtf8(channel), why);
        say(line);
        emit q->gaveUp(scrub(line));
    }

    // An invitation to our channel after a refusal: try again.
    void onInvite(const Message& m, const QByteArray& from) {
        if (!isUs(m.param(0)) || !isOurChannel(m.param(1)) || state == State::Joined)
            return;
        say(QStringLiteral("invited to %1 by %2").arg(QString::fromUtf8(channel), decodeText(from)));
        if (!link->joinRefused)
            return;
        link->joinRefused = false;
        join();
    }

    void onNotice(const Message& m, const QByteArray& from) {
        if (registered() && (isUs(m.param(0)) || isOurChannel(m.param(0))) && !isCtcp(m.param(1)))
            notice(QStringLiteral("%1: %2").arg(decodeText(from.isEmpty() ? m.prefix : from),
                                                decodeText(m.param(1))));
    }

    void onBatch(const Message& m, const QByteArray&) { link->history.onBatch(m); }

    void onJoin(const Message& m, const QByteArray& from) {
        if (!isOurChannel(m.param(0)))
            return;
        if (isUs(from)) {
            link->ownUser = userFromPrefix(m.prefix);
            link->ownHost = hostFromPrefix(m.prefix);
            link->joinSeen = true;
            link->namesDone = false;
            // On the server's clock: its time of this JOIN, else the first it tells after.
            link->history.joined(messageTime(m), QDateTime::currentDateTimeUtc());
            if (link->reg.capEnabled("server-time"))
                writeNow(serializeMessage("PING", {clockPingToken.toByteArray()}));
            link->members.clear();
            link->members.add(nick());
        } else if (link->members.add(from)) {
            membersTouched();
        }
    }

    void onPart(const Message& m, const QByteArray& from) {
        if (!isOurChannel(m.param(0)))
            return;
        if (isUs(from))
            leftChannel(QStringLiteral("left %1").arg(QString::fromUtf8(channel)));
        else if (link->members.remove(from))
            membersTouched();
    }

    void onKick(const Message& m, const QByteArray& from) {
        if (!isOurChannel(m.param(0)))
            return;
        if (isUs(m.param(1)))
            leftChannel(QStringLiteral("kicked from %1 by %2 (%3)")
                            .arg(QString::fromUtf8(channel), decodeText(from), decodeText(m.param(2))));
        else if (link->members.remove(m.param(1)))
            membersTouched();
    }

    void onQuit(const Message&, const QByteArray& from) {
        if (link->members.remove(from))
            membersTouched();
    }

    void onNick(const Message& m, const QByteArray& from) {
        const QByteArray newNick = m.param(0);
        if (!isValidNick(newNick))
            return; // no server gives such a name; taking it would confuse who is who
        if (link->members.rename(from, newNick))
            membersTouched();
        if (isUs(from)) {
            link->reg.setNick(newNick);
            reportedNick = QString::fromUtf8(newNick);
            emit q->nickChanged(reportedNick);
            say(QStringLiteral("now known as %1").arg(reportedNick));
        }
    }

    void onKill(const Message& m, const QByteArray&) {
        if (isUs(m.param(0)))
            link->serverReason = QStringLiteral("killed: ") + decodeText(m.param(1));
    }

    void onError(const Message& m, const QByteArray&) {
        if (!apply(link->reg.onMessage(m)))
            return; // a refused password: a configuration error, said by registration
        if (link->serverReason.isEmpty())
            link->serverReason = decodeText(m.param(0));
        // the server closes the link next; do not wait for it
        lost(link->serverReason);
    }

    void leftChannel(const QString& why) {
        link->members.clear();
        membersTouched();
        link->joinSeen = false;
        if (link->joinRefused || closing) {
            setState(State::Registered, why);
            return;
        }
        const int delay =
            rejoin.linkLost(clock.elapsed(), QRandomGenerator::global()->generateDouble());
        rejoinTimer.start(delay);
        setState(State::Registered,
                 QStringLiteral("%1, rejoining in %2 s").arg(why, seconds(delay)));
    }

    void onPrivmsg(const Message& m, const QByteArray& from) {
        if (!isOurChannel(m.param(0)) || m.params.size() < 2)
            return;
        const QByteArray& text = m.params[1];
        std::optional<QByteArray> action;
        if (isCtcp(text)) {
            action = ctcpActionText(text);
            if (!action)
                return;
        }
        const QByteArray body = action ? *action : text;
        // History first: a replay of our own old line is no echo of what we just wrote.
        const bool history = link->history.isHistory(m, from, body, clock.elapsed());
        if (link->history.takeMarkerPing())
            writeNow(serializeMessage("PING", {markerPingToken.toByteArray()}));
        if (!history && isUs(from) && echoEnabled()) {
            QList<OwnLines::Delivered> done;
            const OwnLines::Echo echo = own.echoed(body, action.has_value(), &done);
            for (const OwnLines::Delivered& d : done)
                emit q->channelTextDelivered(d.id, d.text);
            if (echo != OwnLines::Echo::NotOurs)
                return; // a repeated echo is nobody's line: never a command twice
        }
        ChannelLine line;
        line.fromUs = isUs(from);
        // Ours as we spell it; anyone else's byte for byte, so that no lookalike reads as us.
        line.nick = line.fromUs ? QString::fromUtf8(nick()) : decodeText(from);
        line.text = decodeText(body);
        line.action = action.has_value();
        line.history = history;
        line.time = messageTime(m);
        emit q->channelLine(line);
    }

    // ---- writing ----

    // `limit`: 0 for the server's line length. Our channel text is split to fit that
    // beforehand and is never cut: only the protocol's own bound applies to it.
    void writeNow(QByteArray line, int limit = 0) {
        QTcpSocket* sock = socket();
        if (!sock)
            return;
        // Every line within the limit, whatever it carries.
        line = cutUtf8(std::move(line), (limit > 0 ? limit : lineLimit()) - 2);
        sock->write(line + "\r\n");
        if (sock->bytesToWrite() > maxWriteBuffer) {
            // Not from inside whatever is writing: the link ends from the event loop.
            QMetaObject::invokeMethod(
                q,
                [this, sock] {
                    if (sock == socket())
                        lost(QStringLiteral("the server stopped reading: more than 1 MB waits "
                                            "to be sent"));
                },
                Qt::QueuedConnection);
        }
    }

    int textBudget(bool action) const {
        const QByteArray n = nick();
        const int userBytes = link->ownUser.isEmpty() ? int(s.userName.toUtf8().size()) + 1
                                                      : int(link->ownUser.size());
        const int hostBytes =
            link->ownHost.isEmpty() ? assumedHostBytes : int(link->ownHost.size());
        int budget = privmsgTextBudget(lineLimit(), int(n.size()), userBytes, hostBytes,
                                       int(channel.size()));
        if (action)
            budget -= 9; // "\x01ACTION " and "\x01"
        return std::max(budget, 32);
    }

    quint64 enqueueText(const QString& text, bool action) {
        if (state != State::Joined || quitSent)
            return 0; // nothing may follow QUIT
        const QString clean = blankLineBreaks(text);
        const QByteArray bytes = clean.toUtf8();
        if (bytes.isEmpty()) {
            const quint64 id = own.add(clean, 0);
            QMetaObject::invokeMethod(
                q, [q = q, id, clean] { emit q->channelTextDelivered(id, clean); },
                Qt::QueuedConnection);
            return id;
        }
        const QList<QByteArray> pieces = splitUtf8(bytes, textBudget(action));
        const quint64 id = own.add(clean, int(pieces.size()));
        for (const QByteArray& piece : pieces)
            queue.append({serializeMessage("PRIVMSG",
                                           {channel, action ? makeCtcpAction(piece) : piece}),
                          piece, id, action});
        pump();
        return id;
    }

    void pump() {
        if (!socket() || state != State::Joined || quitSent)
            return;
        bool sent = false;
        QPointer<IrcConnection> guard(q);
        while (!queue.empty()) {
            const qint64 now = clock.elapsed();
            auto out = queue.take(now);
            if (!out) {
                paceTimer.start(int(queue.waitMs(now)));
                return;
            }
            writeNow(out->line, maxLineBytes);
            sent = true;
            const OwnLines::Delivered done = own.written(std::move(*out), echoEnabled());
            if (done.id)
                emit q->channelTextDelivered(done.id, done.text);
            if (!guard || !socket() || state != State::Joined || quitSent)
                return;
        }
        if (sent) {
            emit q->drained();
            if (guard && closing && !quitSent)
                sendQuit();
        }
    }

    // ---- closing ----

    void sendQuit() {
        drainTimer.stop();
        quitSent = true;
        if (!socket()) {
            finishClose();
            return;
        }
        writeNow(serializeMessage("QUIT", {blankLineBreaks(quitMessage).toUtf8()}));
        quitTimer.start(s.quitWaitMs);
    }

    void finishClose() {
        for (QTimer* t : allTimers())
            t->stop();
        if (QTcpSocket* old = socket()) {
            link->socket = nullptr;
            QObject::disconnect(old, nullptr, q, nullptr);
            old->disconnectFromHost();
            if (old->state() != QAbstractSocket::UnconnectedState)
                old->abort();
            old->deleteLater();
        }
        queue.clear();
        own.clear();
        const bool hadMembers = link && !link->members.isEmpty();
        link.reset();
        if (hadMembers)
            emit q->membersChanged();
        if (state == State::Closed)
            return;
        setState(State::Closed, QStringLiteral("closed"));
        QMetaObject::invokeMethod(
            q, [q = q] { emit q->closed(); }, Qt::QueuedConnection);
    }
};

IrcConnection::IrcConnection(ConnectionSettings settings, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(settings))) {
    connect(&d->paceTimer, &QTimer::timeout, this, [this] { d->pump(); });
    connect(&d->idleTimer, &QTimer::timeout, this, [this] {
        if (!d->socket())
            return;
        d->writeNow("PING :quorvel");
        d->deadTimer.start(d->s.pingTimeoutMs);
    });
    connect(&d->deadTimer, &QTimer::timeout, this, [this] {
        d->lost(QStringLiteral("no answer to PING within %1 s").arg(seconds(d->s.pingTimeoutMs)));
    });
    connect(&d->reconnectTimer, &QTimer::timeout, this, [this] { d->connectNow(); });
    connect(&d->rejoinTimer, &QTimer::timeout, this, [this] { d->join(); });
    connect(&d->registrationTimer, &QTimer::timeout, this, [this] {
        d->lost(d->state == State::Connecting ? QStringLiteral("connection timed out")
                                              : QStringLiteral("registration timed out"));
    });
    connect(&d->capTimer, &QTimer::timeout, this, [this] {
        if (d->link)
            d->apply(d->link->reg.capTimeout());
    });
    connect(&d->drainTimer, &QTimer::timeout, this, [this] {
        if (!d->quitSent)
            d->sendQuit();
    });
    connect(&d->quitTimer, &QTimer::timeout, this, [this] { d->finishClose(); });
    connect(&d->readTimer, &QTimer::timeout, this, [this] {
        if (d->socket())
            d->readLines();
    });
    connect(&d->membersTimer, &QTimer::timeout, this, [this] { emit membersChanged(); });
}

IrcConnection::~IrcConnection() {
    if (QTcpSocket* old = d->socket()) {
        d->link->socket = nullptr;
        QObject::disconnect(old, nullptr, this, nullptr);
        old->abort();
        delete old;
    }
}

void IrcConnection::open() {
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
    if (!d->socket()) {
        d->finishClose();
        return;
    }
    if (d->state == State::Joined && !d->queue.empty()) {
        d->drainTimer.start(std::max(drainMs, 0));
        return;
    }
    d->sendQuit();
}

quint64 IrcConnection::sendChannelText(const QString& text) {
    return d->enqueueText(text, false);
}
quint64 IrcConnection::sendChannelAction(const QString& text) {
    return d->enqueueText(text, true);
}

State IrcConnection::state() const {
    return d->state;
}
QString IrcConnection::nick() const {
    return d->registered() ? QString::fromUtf8(d->nick()) : QString();
}
QString IrcConnection::channel() const {
    return d->s.server.channel;
}
QStringList IrcConnection::members() const {
    QStringList out;
    if (!d->link)
        return out;
    const QList<QByteArray> names = d->link->members.names();
    out.reserve(names.size());
    for (const QByteArray& m : names)
        out << decodeText(m);
    return out;
}
int IrcConnection::memberCount() const {
    return d->link ? int(d->link->members.size()) : 0;
}
QStringList IrcConnection::enabledCaps() const {
    QStringList out;
    if (!d->link)
        return out;
    for (const QByteArray& c : d->link->reg.enabledCaps())
        out << QString::fromLatin1(c);
    return out;
}
int IrcConnection::queuedLines() const {
    return d->queue.size();
}
int IrcConnection::retryInMs() const {
    return d->reconnectTimer.isActive() ? std::max(d->reconnectTimer.remainingTime(), 0) : -1;
}

} // namespace irc

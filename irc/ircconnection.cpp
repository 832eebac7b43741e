#include "irc/ircconnection.h"

#include "common/textcodec.h"
#include "irc/message.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace irc {

using common::blankLineBreaks;
using common::decodeText;

namespace {

// A peer that never ends its line (or sends one this long) is dropped instead of filling memory.
constexpr qsizetype maxReadBuffer = 1 << 20;
// Without a JOIN echo we cannot know our host as the others see it: assume the longest usual.
constexpr int assumedHostBytes = 63;
constexpr int maxLineBytes = 512;
constexpr int maxNickAttempts = 30;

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

} // namespace

struct IrcConnection::Private {
    IrcConnection* q;
    ConnectionSettings s;
    QByteArray channel;
    QByteArray wantedNick;

    QTcpSocket* socket = nullptr;
    QByteArray readBuffer;
    State state = State::Disconnected;

    QByteArray nick;      // tried or accepted
    QString reportedNick; // last one given to nickChanged
    bool registered = false;
    int nickAttempt = 0;
    int nickMaxLen = 0;          // learnt from 432 answers; 0: unknown
    QByteArray ownUser, ownHost; // as the server shows us to others
    ServerSupport support;
    QList<QByteArray> members;
    bool joinSeen = false;
    bool joinRefused = false;

    enum class Cap { None, WaitingLs, WaitingAck, Done };
    Cap cap = Cap::None;
    QList<std::pair<QByteArray, QByteArray>> offeredCaps;
    QList<QByteArray> enabledCaps;
    bool registrationSent = false;
    bool saslRunning = false;

    struct Outgoing {
        QByteArray line;
        QString text; // what is reported as our own line when written
        bool action = false;
    };
    std::deque<Outgoing> paced;
    QElapsedTimer clock;
    qint64 paceFreeAt = 0;

    QTimer paceTimer, idleTimer, deadTimer, reconnectTimer, rejoinTimer, registrationTimer,
        capTimer, drainTimer, quitTimer;
    int attempts = 0;
    bool stopRetrying = false;
    QString tlsFailure;
    QString serverReason; // from ERROR or KILL, used when the socket closes

    bool closing = false;
    bool quitSent = false;
    QString quitMessage;

    explicit Private(IrcConnection* owner, ConnectionSettings settings)
        : q(owner), s(std::move(settings)) {
        channel = s.server.channel.toUtf8();
        wantedNick = blankLineBreaks(s.nick.toUtf8()).replace(' ', '_');
        if (wantedNick.isEmpty())
            wantedNick = "quorvel";
        clock.start();
        for (QTimer* t : {&paceTimer, &idleTimer, &deadTimer, &reconnectTimer, &rejoinTimer,
                          &registrationTimer, &capTimer, &drainTimer, &quitTimer})
            t->setSingleShot(true);
    }

    bool echoEnabled() const { return enabledCaps.contains("echo-message"); }
    bool saslEnabled() const { return enabledCaps.contains("sasl"); }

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

    // ---- connecting ----

    void connectNow() {
        dropSocket();
        readBuffer.clear();
        registered = false;
        nick = wantedNick;
        nickAttempt = 0;
        nickMaxLen = 0;
        ownUser.clear();
        ownHost.clear();
        support = ServerSupport();
        joinSeen = false;
        joinRefused = false;
        cap = Cap::None;
        offeredCaps.clear();
        enabledCaps.clear();
        registrationSent = false;
        saslRunning = false;
        tlsFailure.clear();
        serverReason.clear();
        paceFreeAt = 0; // the server counts floods per connection

        setState(State::Connecting, QStringLiteral("connecting to %1:%2%3")
                                        .arg(s.server.host)
                                        .arg(s.server.port)
                                        .arg(s.server.tls ? QStringLiteral(" (TLS)") : QString()));
        registrationTimer.start(s.registrationTimeoutMs);
        if (s.server.tls) {
            auto* ssl = new QSslSocket;
            socket = ssl;
            wire();
            QObject::connect(
                ssl, &QSslSocket::sslErrors, q, [this, ssl](const QList<QSslError>& errors) {
                    if (ssl != socket)
                        return;
                    if (!s.fingerprint.isEmpty()) {
                        if (fingerprintMatches(ssl))
                            ssl->ignoreSslErrors();
                        else
                            tlsFailure = QStringLiteral("certificate fingerprint does not match");
                        return;
                    }
                    QStringList texts;
                    for (const QSslError& e : errors)
                        texts << e.errorString();
                    tlsFailure = QStringLiteral("certificate not trusted: ") +
                                 texts.join(QStringLiteral("; "));
                });
            QObject::connect(ssl, &QSslSocket::encrypted, q, [this, ssl] {
                if (ssl != socket)
                    return;
                if (!s.fingerprint.isEmpty() && !fingerprintMatches(ssl)) {
                    tlsFailure = QStringLiteral("certificate fingerprint does not match");
                    lost(tlsFailure, false);
                    return;
                }
                onConnected();
            });
            ssl->connectToHostEncrypted(s.server.host, s.server.port);
        } else {
            socket = new QTcpSocket;
            wire();
            QObject::connect(socket, &QTcpSocket::connected, q, [this] { onConnected(); });
            socket->connectToHost(s.server.host, s.server.port);
        }
    }

    bool fingerprintMatches(QSslSocket* ssl) const {
        const QSslCertificate cert = ssl->peerCertificate();
        return !cert.isNull() && cert.digest(QCryptographicHash::Sha256) == s.fingerprint;
    }

    void wire() {
        QTcpSocket* sock = socket;
        QObject::connect(sock, &QTcpSocket::readyRead, q, [this, sock] {
            if (sock == socket)
                onReadyRead();
        });
        QObject::connect(sock, &QTcpSocket::disconnected, q, [this, sock] {
            if (sock == socket)
                lost(serverReason.isEmpty() ? QStringLiteral("connection closed by the server")
                                            : serverReason);
        });
        QObject::connect(
            sock, &QTcpSocket::errorOccurred, q, [this, sock](QAbstractSocket::SocketError error) {
                if (sock != socket)
                    return;
                if (!tlsFailure.isEmpty()) {
                    lost(tlsFailure, false);
                    return;
                }
                if (error == QAbstractSocket::RemoteHostClosedError) {
                    lost(serverReason.isEmpty() ? QStringLiteral("connection closed by the server")
                                                : serverReason);
                    return;
                }
                lost(sock->errorString());
            });
    }

    void dropSocket() {
        if (!socket)
            return;
        QTcpSocket* old = socket;
        socket = nullptr;
        QObject::disconnect(old, nullptr, q, nullptr);
        old->abort();
        old->deleteLater();
    }

    void onConnected() {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // chat lines are small
        setState(State::Registering);
        idleTimer.start(s.idlePingMs);
        // The answer to CAP LS decides between SASL and PASS, and PASS must come before
        // NICK/USER: so NICK/USER wait for it (bounded by capWaitMs).
        cap = Cap::WaitingLs;
        writeNow("CAP LS 302");
        capTimer.start(s.capWaitMs);
    }

    void lost(const QString& reason, bool retry = true) {
        for (QTimer* t : {&paceTimer, &idleTimer, &deadTimer, &rejoinTimer, &registrationTimer,
                          &capTimer, &quitTimer})
            t->stop();
        dropSocket();
        registered = false;
        nick.clear();
        if (!members.isEmpty()) {
            members.clear();
            emit q->membersChanged();
        }
        if (closing) {
            finishClose();
            return;
        }
        if (!retry)
            stopRetrying = true;
        if (stopRetrying) {
            setState(State::Disconnected,
                     QStringLiteral("disconnected: %1, not retrying").arg(reason));
            return;
        }
        const int delay = reconnectDelayMs(attempts++, s.reconnectMinMs, s.reconnectMaxMs,
                                           QRandomGenerator::global()->generateDouble());
        reconnectTimer.start(delay);
        setState(State::Disconnected,
                 QStringLiteral("disconnected: %1, retry in %2 s").arg(reason, seconds(delay)));
    }

    // ---- registration ----

    void finishCapLs() {
        capTimer.stop();
        const QList<QByteArray> request = capsToRequest(offeredCaps, !s.password.isEmpty());
        if (request.isEmpty()) {
            cap = Cap::Done;
            sendRegistration();
            writeNow("CAP END");
            return;
        }
        cap = Cap::WaitingAck;
        writeNow(serializeMessage("CAP", {"REQ", request.join(' ')}));
        capTimer.start(s.capWaitMs);
    }

    // No CAP at all (421/451, or no answer in time): register the old way.
    void capUnsupported() {
        capTimer.stop();
        cap = Cap::Done;
        sendRegistration();
    }

    void capAnswered(const QList<QByteArray>& acked) {
        capTimer.stop();
        cap = Cap::Done;
        for (const QByteArray& name : acked)
            if (!name.startsWith('-') && !enabledCaps.contains(name))
                enabledCaps.append(name);
        sendRegistration();
        if (saslEnabled() && !s.password.isEmpty()) {
            saslRunning = true;
            writeNow("AUTHENTICATE PLAIN");
        } else {
            writeNow("CAP END");
        }
    }

    void sendRegistration() {
        if (registrationSent)
            return;
        registrationSent = true;
        if (!s.password.isEmpty() && !saslEnabled())
            writeNow(serializeMessage("PASS", {s.password}));
        writeNow(serializeMessage("NICK", {nick}));
        QByteArray user = blankLineBreaks(s.userName.toUtf8()).replace(' ', '_');
        if (user.isEmpty())
            user = "quorvel";
        writeNow(serializeMessage("USER", {user, "0", "*", s.realName.toUtf8()}));
    }

    void saslDone() {
        if (!saslRunning)
            return;
        saslRunning = false;
        writeNow("CAP END");
    }

    void onRegistered(const Message& m) {
        registrationTimer.stop();
        capTimer.stop();
        saslDone();
        registered = true;
        if (!m.param(0).isEmpty())
            nick = m.param(0);
        const QString accepted = QString::fromUtf8(nick);
        if (accepted != reportedNick) {
            reportedNick = accepted;
            emit q->nickChanged(accepted);
        }
        setState(State::Registered, QStringLiteral("registered as %1").arg(accepted));
        join();
    }

    void join() {
        if (!registered || joinRefused || closing)
            return;
        joinSeen = false;
        writeNow(serializeMessage("JOIN", {channel}));
    }

    // ---- reading ----

    void onReadyRead() {
        QTcpSocket* sock = socket;
        readBuffer += sock->readAll();
        idleTimer.start(s.idlePingMs);
        deadTimer.stop();
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = readBuffer.indexOf('\n', start);
            if (end < 0)
                break;
            if (end - start > maxReadBuffer) {
                lost(QStringLiteral("the server sent an overlong line"));
                return;
            }
            const QByteArray line = readBuffer.mid(start, end - start);
            start = end + 1;
            if (auto m = parseMessage(line))
                handle(*m);
            if (socket != sock)
                return; // the line ended the connection
        }
        readBuffer.remove(0, start);
        if (readBuffer.size() > maxReadBuffer)
            lost(QStringLiteral("the server sent an overlong line"));
    }

    bool isUs(QByteArrayView who) const { return !nick.isEmpty() && ircEquals(who, nick); }
    bool isOurChannel(QByteArrayView name) const { return ircEquals(name, channel); }

    qsizetype memberIndex(QByteArrayView who) const {
        for (qsizetype i = 0; i < members.size(); ++i)
            if (ircEquals(members[i], who))
                return i;
        return -1;
    }
    void addMember(const QByteArray& who) {
        if (who.isEmpty() || memberIndex(who) >= 0)
            return;
        members.append(who);
        emit q->membersChanged();
    }
    void removeMember(QByteArrayView who) {
        const qsizetype i = memberIndex(who);
        if (i < 0)
            return;
        members.removeAt(i);
        emit q->membersChanged();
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

    void leftChannel(const QString& why) {
        members.clear();
        emit q->membersChanged();
        joinSeen = false;
        if (joinRefused || closing) {
            setState(State::Registered, why);
            return;
        }
        rejoinTimer.start(s.rejoinAfterKickMs);
        setState(State::Registered,
                 QStringLiteral("%1, rejoining in %2 s").arg(why, seconds(s.rejoinAfterKickMs)));
    }

    void handle(const Message& m) {
        const QByteArray& cmd = m.command;
        const QByteArray from = nickFromPrefix(m.prefix);
        bool isNumber = false;
        const int code = cmd.size() == 3 ? cmd.toInt(&isNumber) : 0;
        if (!isNumber) {
            handleCommand(m, from);
            return;
        }
        switch (code) {
        case 1:
            onRegistered(m);
            return;
        case 5:
            support.apply(m);
            return;
        case 396: // our host as others see it changed (cloak)
            if (!m.param(1).isEmpty())
                ownHost = m.param(1).contains('@') ? hostFromPrefix(m.param(1)) : m.param(1);
            return;
        case 353: {
            if (!isOurChannel(m.param(2)))
                return;
            for (const QByteArray& raw : m.param(3).split(' ')) {
                const QByteArray name = nickFromPrefix(support.stripMemberPrefix(raw));
                addMember(name);
            }
            return;
        }
        case 366:
            if (isOurChannel(m.param(1)) && joinSeen && state == State::Registered) {
                attempts = 0;
                setState(State::Joined,
                         QStringLiteral("joined %1").arg(QString::fromUtf8(channel)));
                pump();
            }
            return;
        case 421:
        case 451:
            if (!registered && cap == Cap::WaitingLs) {
                capUnsupported();
                return;
            }
            break;
        case 432:
            // A nick made longer by our "_" may be refused as too long: learn the limit.
            if (!registered) {
                const QString why = decodeText(m.params.value(m.params.size() - 1));
                const QByteArray refused = nick;
                if (nickAttempt > 0 && refused.size() > 1) {
                    nickMaxLen = int(refused.size()) - 1;
                    nick = nickCandidate(wantedNick, nickAttempt, nickMaxLen);
                }
                if (nick.isEmpty() || nick == refused) {
                    lost(QStringLiteral("nick %1 refused: %2").arg(QString::fromUtf8(refused), why),
                         false);
                    return;
                }
                say(QStringLiteral("nick %1 refused, trying %2")
                        .arg(QString::fromUtf8(refused), QString::fromUtf8(nick)));
                writeNow(serializeMessage("NICK", {nick}));
                return;
            }
            break;
        case 433:
        case 436:
            if (!registered) {
                const QByteArray taken = nick;
                nick = nickCandidate(wantedNick, ++nickAttempt, nickMaxLen);
                if (nick.isEmpty() || nickAttempt > maxNickAttempts) {
                    lost(QStringLiteral("no free nick like %1").arg(QString::fromUtf8(wantedNick)));
                    return;
                }
                say(QStringLiteral("nick %1 in use, trying %2")
                        .arg(QString::fromUtf8(taken), QString::fromUtf8(nick)));
                writeNow(serializeMessage("NICK", {nick}));
                return;
            }
            break;
        case 464:
            say(QStringLiteral("the server refused the password"));
            return;
        case 903:
            say(QStringLiteral("SASL login succeeded"));
            saslDone();
            return;
        case 900:
        case 908:
            return;
        case 902:
        case 904:
        case 905:
        case 906:
        case 907:
            if (code != 907)
                say(QStringLiteral("SASL login failed: %1").arg(numericText(m)));
            saslDone();
            return;
        case 403:
        case 405:
        case 471:
        case 473:
        case 474:
        case 475:
        case 476:
        case 477:
        case 489:
            if (isOurChannel(m.param(1)) && state != State::Joined) {
                joinRefused = true;
                rejoinTimer.stop();
                const QString why =
                    joinReason(code, decodeText(m.params.value(m.params.size() - 1)));
                say(QStringLiteral("cannot join %1: %2").arg(QString::fromUtf8(channel), why));
                return;
            }
            break;
        default:
            break;
        }
        if (registered && code >= 400 && code < 600)
            notice(numericText(m));
    }

    void handleCommand(const Message& m, const QByteArray& from) {
        const QByteArray& cmd = m.command;
        if (cmd == "PING") {
            Message pong;
            pong.command = "PONG";
            pong.params = m.params;
            writeNow(serializeMessage(pong));
        } else if (cmd == "PONG") {
            // any line already counted as a sign of life
        } else if (cmd == "CAP") {
            handleCap(m);
        } else if (cmd == "AUTHENTICATE") {
            if (saslRunning && m.param(0) == "+") {
                const QByteArray account =
                    (s.account.isEmpty() ? QString::fromUtf8(wantedNick) : s.account).toUtf8();
                for (const QByteArray& payload : saslPlainPayloads(account, s.password))
                    writeNow("AUTHENTICATE " + payload);
            }
        } else if (cmd == "PRIVMSG") {
            onPrivmsg(m, from);
        } else if (cmd == "NOTICE") {
            if (registered && (isUs(m.param(0)) || isOurChannel(m.param(0))) && !isCtcp(m.param(1)))
                notice(QStringLiteral("%1: %2").arg(decodeText(from.isEmpty() ? m.prefix : from),
                                                    decodeText(m.param(1))));
        } else if (cmd == "JOIN") {
            if (!isOurChannel(m.param(0)))
                return;
            if (isUs(from)) {
                ownUser = userFromPrefix(m.prefix);
                ownHost = hostFromPrefix(m.prefix);
                joinSeen = true;
                members.clear();
                members.append(nick);
                emit q->membersChanged();
            } else {
                addMember(from);
            }
        } else if (cmd == "PART") {
            if (!isOurChannel(m.param(0)))
                return;
            if (isUs(from))
                leftChannel(QStringLiteral("left %1").arg(QString::fromUtf8(channel)));
            else
                removeMember(from);
        } else if (cmd == "KICK") {
            if (!isOurChannel(m.param(0)))
                return;
            if (isUs(m.param(1))) {
                leftChannel(
                    QStringLiteral("kicked from %1 by %2 (%3)")
                        .arg(QString::fromUtf8(channel), decodeText(from), decodeText(m.param(2))));
            } else {
                removeMember(m.param(1));
            }
        } else if (cmd == "QUIT") {
            removeMember(from);
        } else if (cmd == "NICK") {
            const QByteArray newNick = m.param(0);
            if (newNick.isEmpty())
                return;
            const qsizetype i = memberIndex(from);
            if (i >= 0) {
                members[i] = newNick;
                emit q->membersChanged();
            }
            if (isUs(from)) {
                nick = newNick;
                reportedNick = QString::fromUtf8(nick);
                emit q->nickChanged(reportedNick);
                say(QStringLiteral("now known as %1").arg(reportedNick));
            }
        } else if (cmd == "KILL") {
            if (isUs(m.param(0)))
                serverReason = QStringLiteral("killed: ") + decodeText(m.param(1));
        } else if (cmd == "ERROR") {
            if (serverReason.isEmpty())
                serverReason = decodeText(m.param(0));
            // the server closes the link next; do not wait for it
            lost(serverReason);
        }
    }

    void handleCap(const Message& m) {
        const QByteArray sub = m.param(1).toUpper();
        if (sub == "LS" && cap == Cap::WaitingLs) {
            const bool more = m.params.size() >= 4 && m.param(2) == "*";
            offeredCaps += parseCapList(more ? m.param(3) : m.param(2));
            if (!more)
                finishCapLs();
        } else if (sub == "ACK" && cap == Cap::WaitingAck) {
            QList<QByteArray> acked;
            for (const auto& c : parseCapList(m.param(2)))
                acked.append(c.first);
            capAnswered(acked);
        } else if (sub == "NAK" && cap == Cap::WaitingAck) {
            capAnswered({});
        } else if (sub == "DEL") {
            for (const auto& c : parseCapList(m.param(2)))
                enabledCaps.removeAll(c.first);
        }
    }

    void onPrivmsg(const Message& m, const QByteArray& from) {
        if (!isOurChannel(m.param(0)) || m.params.size() < 2)
            return;
        const bool own = isUs(from);
        if (own && !echoEnabled())
            return; // already reported when written
        const QByteArray& text = m.params[1];
        if (isCtcp(text)) {
            if (auto action = ctcpActionText(text))
                emit q->channelMessage(decodeText(from), decodeText(*action), true, own);
            return;
        }
        emit q->channelMessage(decodeText(from), decodeText(text), false, own);
    }

    // ---- writing ----

    void writeNow(const QByteArray& line) {
        if (!socket)
            return;
        socket->write(line + "\r\n");
    }

    int textBudget(bool action) const {
        const int lineLen =
            support.lineLen > 0 ? std::min(support.lineLen, maxLineBytes) : maxLineBytes;
        const int userBytes =
            ownUser.isEmpty() ? int(s.userName.toUtf8().size()) + 1 : int(ownUser.size());
        const int hostBytes = ownHost.isEmpty() ? assumedHostBytes : int(ownHost.size());
        int budget =
            privmsgTextBudget(lineLen, int(nick.size()), userBytes, hostBytes, int(channel.size()));
        if (action)
            budget -= 9; // "\x01ACTION " and "\x01"
        return std::max(budget, 32);
    }

    bool enqueueText(const QString& text, bool action) {
        if (state != State::Joined || quitSent)
            return false; // nothing may follow QUIT
        const QByteArray bytes = blankLineBreaks(text).toUtf8();
        if (bytes.isEmpty())
            return true;
        for (const QByteArray& piece : splitUtf8(bytes, textBudget(action))) {
            Outgoing out;
            out.line =
                serializeMessage("PRIVMSG", {channel, action ? makeCtcpAction(piece) : piece});
            out.text = QString::fromUtf8(piece);
            out.action = action;
            paced.push_back(std::move(out));
        }
        pump();
        return true;
    }

    // Burst of burstLines, then one line per lineIntervalMs: each line moves paceFreeAt one
    // interval on, and a line may go while paceFreeAt is less than a burst ahead of now.
    void pump() {
        if (!socket || state != State::Joined || quitSent)
            return;
        bool sent = false;
        const qint64 interval = std::max(s.lineIntervalMs, 0);
        const qint64 slack = qint64(std::max(s.burstLines, 1) - 1) * interval;
        QPointer<IrcConnection> guard(q);
        while (!paced.empty()) {
            const qint64 now = clock.elapsed();
            paceFreeAt = std::max(paceFreeAt, now);
            if (paceFreeAt > now + slack) {
                paceTimer.start(int(paceFreeAt - slack - now));
                return;
            }
            Outgoing out = std::move(paced.front());
            paced.pop_front();
            writeNow(out.line);
            paceFreeAt += interval;
            sent = true;
            if (!echoEnabled())
                emit q->channelMessage(QString::fromUtf8(nick), out.text, out.action, true);
            if (!guard || !socket || state != State::Joined || quitSent)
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
        if (!socket) {
            finishClose();
            return;
        }
        writeNow(serializeMessage("QUIT", {blankLineBreaks(quitMessage).toUtf8()}));
        quitTimer.start(s.quitWaitMs);
    }

    void finishClose() {
        for (QTimer* t : {&paceTimer, &idleTimer, &deadTimer, &reconnectTimer, &rejoinTimer,
                          &registrationTimer, &capTimer, &drainTimer, &quitTimer})
            t->stop();
        if (socket) {
            QTcpSocket* old = socket;
            socket = nullptr;
            QObject::disconnect(old, nullptr, q, nullptr);
            old->disconnectFromHost();
            if (old->state() != QAbstractSocket::UnconnectedState)
                old->abort();
            old->deleteLater();
        }
        paced.clear();
        registered = false;
        if (!members.isEmpty()) {
            members.clear();
            emit q->membersChanged();
        }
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
        if (!d->socket)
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
        if (d->cap == Private::Cap::WaitingLs)
            d->capUnsupported();
        else if (d->cap == Private::Cap::WaitingAck)
            d->capAnswered({});
    });
    connect(&d->drainTimer, &QTimer::timeout, this, [this] {
        if (!d->quitSent)
            d->sendQuit();
    });
    connect(&d->quitTimer, &QTimer::timeout, this, [this] { d->finishClose(); });
}

IrcConnection::~IrcConnection() {
    if (d->socket) {
        QTcpSocket* old = d->socket;
        d->socket = nullptr;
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
    if (!d->socket) {
        d->finishClose();
        return;
    }
    if (d->state == State::Joined && !d->paced.empty()) {
        d->drainTimer.start(std::max(drainMs, 0));
        return;
    }
    d->sendQuit();
}

bool IrcConnection::sendChannelText(const QString& text) {
    return d->enqueueText(text, false);
}
bool IrcConnection::sendChannelAction(const QString& text) {
    return d->enqueueText(text, true);
}

State IrcConnection::state() const {
    return d->state;
}
QString IrcConnection::nick() const {
    return d->registered ? QString::fromUtf8(d->nick) : QString();
}
QString IrcConnection::channel() const {
    return d->s.server.channel;
}
QStringList IrcConnection::members() const {
    QStringList out;
    for (const QByteArray& m : d->members)
        out << decodeText(m);
    return out;
}
QStringList IrcConnection::enabledCaps() const {
    QStringList out;
    for (const QByteArray& c : d->enabledCaps)
        out << QString::fromLatin1(c);
    return out;
}
int IrcConnection::queuedLines() const {
    return int(d->paced.size());
}
int IrcConnection::retryInMs() const {
    return d->reconnectTimer.isActive() ? std::max(d->reconnectTimer.remainingTime(), 0) : -1;
}

} // namespace irc

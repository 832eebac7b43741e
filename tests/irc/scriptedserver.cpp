/*
 * Plays a scripted IRC server on the loopback interface for one client at a time; a new connection
 * displaces the one before. Bytes from the socket are cut into lines, recorded, offered to the
 * test's hook and, unless the hook takes them, answered according to the public knobs.
 * Registration state builds up across several commands, and each step that could complete it tries
 * to send the welcome. Everything runs on one thread, so the waiting helpers turn the event loop
 * themselves, and without that no line would be read or answered.
 */
#include "scriptedserver.h"

#include "irc/message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslServer>
#include <QTimer>

ScriptedServer::ScriptedServer(const QSslConfiguration* tls) {
    if (tls) {
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(*tls);
        server_ = ssl;
    } else {
        server_ = new QTcpServer(this);
    }
    // With TLS this signal comes once a connection is in the pending queue, so accept() finds a
    // socket ready to take.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &ScriptedServer::accept);
    // Port 0 lets the system pick a free port, which port() then reports.
    server_->listen(QHostAddress::LocalHost, 0);
}

void ScriptedServer::accept() {
    while (QTcpSocket* next = server_->nextPendingConnection()) {
        // Disconnect first, so that abort() can't call back into this object for the old client.
        if (client_) {
            client_->disconnect(this);
            client_->abort();
            client_->deleteLater();
        }
        client_ = next;
        client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++connections;
        // Indexes into `lines` hold for one connection only; `allLines` and `connections` carry on
        // across reconnects.
        lines.clear();
        buffer_.clear();
        gotUser_ = welcomed_ = false;
        nick.clear();
        ackedCaps.clear();
        saslData_.clear();
        connect(client_, &QTcpSocket::readyRead, this, &ScriptedServer::readLines);
    }
}

void ScriptedServer::readLines() {
    auto* sock = qobject_cast<QTcpSocket*>(sender());
    if (sock != client_)
        return;
    // A read may end mid-line; the rest stays in buffer_ until its CRLF arrives.
    buffer_ += sock->readAll();
    qsizetype end;
    // The hook or answer() may drop the client, as QUIT does, so client_ is checked again before
    // each line.
    while (sock == client_ && (end = buffer_.indexOf("\r\n")) >= 0) {
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 2);
        // Recorded before it is answered: maybeWelcome() looks for "CAP END" in `lines` while that
        // very line is being handled.
        lines.append(line);
        allLines.append(line);
        if (onLine && onLine(line))
            continue;
        answer(line);
    }
}

void ScriptedServer::send(const QByteArray& line) {
    if (client_)
        client_->write(line + "\r\n");
}

void ScriptedServer::drop() {
    if (!client_)
        return;
    QTcpSocket* old = client_;
    // Cleared first, so that send() does nothing from here on and readLines() ends its loop.
    client_ = nullptr;
    old->disconnect(this);
    old->flush(); // its last lines (464, ERROR) are what the client must see
    old->disconnectFromHost();
    // Deletion is deferred because drop() can run inside this socket's own readyRead handler.
    old->deleteLater();
}

void ScriptedServer::stopReading() {
    if (!client_)
        return;
    client_->disconnect(this);
    // Without the limit Qt would go on emptying the system's socket buffer into its own, and the
    // client would never feel the stall.
    client_->setReadBufferSize(1);
}

bool ScriptedServer::connected() const {
    return client_ && client_->state() == QAbstractSocket::ConnectedState;
}

bool ScriptedServer::waitFor(const std::function<bool()>& done, int ms) {
    // Blocks in the event loop, so that socket events are handled as they come; the timer
    // only makes sure the condition is looked at again now and then.
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > ms)
            return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // processEvents() leaves deferred deletions undone when called by hand like this, so
        // sockets given to deleteLater() are freed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

int ScriptedServer::indexOf(const QByteArray& head, int from) const {
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].startsWith(head))
            return i;
    return -1;
}

int ScriptedServer::waitForLine(const QByteArray& head, int from, int ms) {
    int found = -1;
    waitFor([&] { return (found = indexOf(head, from)) >= 0; }, ms);
    return found;
}

bool ScriptedServer::roundTrip(int ms) {
    for (const QByteArray token : {"sync1", "sync2"}) {
        // Taken before the PING goes out, so an earlier PONG can't count as the answer.
        const int from = int(lines.size());
        send("PING :" + token);
        if (waitForLine("PONG", from, ms) < 0)
            return false;
    }
    return true;
}

// Called after NICK, USER and CAP END, in whatever order they come; the call that finds the last
// condition met sends the welcome, and welcomed_ keeps it to one per connection.
void ScriptedServer::maybeWelcome() {
    if (welcomed_ || !welcome || nick.isEmpty() || !gotUser_)
        return;
    if (ackedCaps.contains("sasl") && !saslSucceeded && !saslPassword.isEmpty() &&
        indexOf("CAP END") < 0)
        return; // registration waits for CAP END
    if (!ackedCaps.isEmpty() && indexOf("CAP END") < 0)
        return;
    welcomed_ = true;
    send(":srv 001 " + nick + " :Welcome");
    send(":srv 005 " + nick + " " + isupport + " :are supported");
}

void ScriptedServer::answer(const QByteArray& line) {
    const auto m = irc::parseMessage(line);
    if (!m)
        return;
    const QByteArray& cmd = m->command;
    const QByteArray target = nick.isEmpty() ? QByteArray("*") : nick;
    if (cmd == "CAP" && m->param(0) == "LS") {
        if (capLs.isEmpty()) {
            send(":srv 421 " + target + " CAP :Unknown command");
            return;
        }
        // All lines but the last carry "*" to say that more follow: two entries "a" and "b" go out
        // as "LS * :a" and "LS :b".
        for (int i = 0; i < capLs.size(); ++i)
            send(":srv CAP " + target + " LS " + (i + 1 < capLs.size() ? "* :" : ":") + capLs[i]);
    } else if (cmd == "CAP" && m->param(0) == "REQ") {
        if (nakCaps) {
            send(":srv CAP " + target + " NAK :" + m->param(1));
        } else {
            for (const QByteArray& c : m->param(1).split(' '))
                ackedCaps.insert(c);
            send(":srv CAP " + target + " ACK :" + m->param(1));
        }
    } else if (cmd == "CAP" && m->param(0) == "END") {
        maybeWelcome();
    } else if (cmd == "CAP") {
        return;
    } else if (cmd == "PASS") {
        if (!requiredPass.isEmpty() && m->param(0) != requiredPass) {
            if (!refusePassWithErrorOnly)
                send(":srv 464 * :Password incorrect");
            send("ERROR :Access denied: Bad password?");
            drop();
        }
    } else if (cmd == "NICK") {
        const QByteArray wanted = m->param(0);
        if (takenNicks.contains(wanted)) {
            send(":srv 433 " + target + " " + wanted + " :Nickname already in use");
            return;
        }
        // Announced under the old nick, so this must come before `nick` changes; before the
        // welcome the change is silent.
        if (welcomed_)
            send(":" + prefix() + " NICK :" + wanted);
        nick = wanted;
        maybeWelcome();
    } else if (cmd == "USER") {
        gotUser_ = true;
        maybeWelcome();
    } else if (cmd == "AUTHENTICATE") {
        if (m->param(0) == "PLAIN") {
            send("AUTHENTICATE +");
            return;
        }
        if (m->param(0) != "+")
            saslData_ += m->param(0);
        // A chunk of exactly 400 characters means more is coming. 500 characters of base64 arrive
        // as 400 and 100; exactly 400 arrive as 400 and then "+", which adds nothing but ends the
        // data.
        if (m->param(0).size() == 400)
            return;
        const QByteArray expected = saslAccount + '\0' + saslAccount + '\0' + saslPassword;
        if (QByteArray::fromBase64(saslData_) == expected) {
            saslSucceeded = true;
            send(":srv 900 " + target + " " + target + "!u@h " + saslAccount +
                 " :You are now logged in");
            send(":srv 903 " + target + " :SASL authentication successful");
        } else {
            send(":srv 904 " + target + " :SASL authentication failed");
        }
    } else if (cmd == "JOIN") {
        const QByteArray chan = m->param(0);
        if (joinError) {
            send(":srv " + QByteArray::number(joinError) + " " + nick + " " + chan +
                 " :Cannot join channel");
            return;
        }
        send(":" + prefix() + " JOIN " + chan);
        // With the default `names` and nick "Carl" the list reads "@Op +Voice Carl"; with no names
        // it is just "Carl".
        send(":srv 353 " + nick + " = " + chan + " :" + names + (names.isEmpty() ? "" : " ") +
             nick);
        send(":srv 366 " + nick + " " + chan + " :End of NAMES list");
    } else if (cmd == "PRIVMSG") {
        // The client's line goes back whole behind its prefix, and only if it was granted the
        // capability.
        if (ackedCaps.contains("echo-message"))
            send(":" + prefix() + " " + line);
    } else if (cmd == "PING") {
        if (answerPing)
            send(":srv PONG srv :" + m->param(0));
    } else if (cmd == "QUIT") {
        send("ERROR :Closing link");
        drop();
    }
}

// port() is read at the time of the call, so the settings fit this server instance only.
irc::ConnectionSettings ScriptedServer::clientSettings() const {
    irc::ConnectionSettings s;
    s.server.host = QStringLiteral("127.0.0.1");
    s.server.port = port();
    s.server.channel = QStringLiteral("#room");
    s.nick = QStringLiteral("Carl");
    s.lineIntervalMs = 20;
    s.sendBurst = 20;
    s.sendIntervalMs = 20;
    s.reconnectMinMs = 20;
    s.reconnectMaxMs = 80;
    s.rejoinAfterKickMs = 50;
    s.capWaitMs = 2000;
    s.quitWaitMs = 500;
    s.registrationTimeoutMs = 10000;
    return s;
}

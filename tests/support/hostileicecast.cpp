/*
 * Plays an Icecast server on the loopback address that misbehaves in the one way `mode` names.
 * accept() makes a Client for each connection, readFrom() gathers its request up to the blank
 * line, and answer() picks the reply by method and path. A connection accepted as a source is then
 * only measured: its bytes are counted and the gaps between pieces timed. Everything runs on
 * signals, so the thread's event loop must turn. Plain and TLS connections share the same counters
 * and state.
 */
#include "hostileicecast.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace testsupport {

namespace {

// The huge answers are produced piece by piece, so their full size is not held in memory.
constexpr qint64 kHugeHeader = 10 * 1024 * 1024;
constexpr qint64 kHugeCount = 500 * 1024 * 1024;
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kHeld = 256 * 1024; // written ahead while the reader takes it

// Cuts the last repeat so that the result has exactly `size` bytes; an empty piece would loop
// forever.
QByteArray repeatedTo(const QByteArray& piece, qint64 size) {
    QByteArray out;
    while (out.size() < size)
        out += piece;
    return out.left(size);
}

} // namespace

// Owned by clients_, from accept() until drop() or the destructor.
struct HostileIcecast::Client {
    QTcpSocket* socket = nullptr;
    QByteArray request;
    bool answered = false;
    bool source = false;
    // Must hold at least kChunk bytes, as feedHuge() writes up to that many from its start.
    QByteArray filler;   // what a huge answer repeats
    qint64 hugeLeft = 0; // bytes of it still to write
    QByteArray hugeEnd;  // written after it
};

HostileIcecast::HostileIcecast() {
    clock_.start();
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this,
            [this] { accept(&server_); });
    // Port 0 lets the system pick a free one, so servers running side by side do not clash; the
    // URLs ask for it afterwards.
    server_.listen(QHostAddress::LocalHost, 0);
}

bool HostileIcecast::useTls(const QString& certificateFile, const QString& keyFile) {
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificate.readAll()));
    // The key file must hold an elliptic curve key, as the type is stated and not detected.
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    // No certificate is asked of the client.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    tlsServer_ = server;
    connect(server, &QTcpServer::pendingConnectionAvailable, this,
            [this] { accept(tlsServer_); });
    return server->listen(QHostAddress::LocalHost, 0);
}

// Needs a useTls() that got as far as making the server, as tlsServer_ is used unchecked.
QString HostileIcecast::tlsSourceUrl() const {
    return QStringLiteral("icecast+tls://127.0.0.1:%1/live").arg(tlsServer_->serverPort());
}

QString HostileIcecast::tlsListenUrl() const {
    return QStringLiteral("https://127.0.0.1:%1/live").arg(tlsServer_->serverPort());
}

HostileIcecast::~HostileIcecast() {
    for (Client* c : std::as_const(clients_)) {
        // Cut off first, because abort() would otherwise signal the disconnect and drop() would
        // delete the client and change the list during this loop.
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c;
    }
}

QString HostileIcecast::sourceUrl() const {
    return QStringLiteral("icecast://127.0.0.1:%1/live").arg(port());
}

QString HostileIcecast::listenUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/live").arg(port());
}

// Counts the silence still going on as well: with 300 ms on record and the last piece 5000 ms ago,
// the result is 5000. Once the source is off, only the recorded gaps count.
qint64 HostileIcecast::longestGap() const {
    const qint64 open = sourceOn_ && lastPieceMs_ >= 0 ? clock_.elapsed() - lastPieceMs_ : 0;
    return std::max(longestGapMs_, open);
}

void HostileIcecast::forgetGaps() {
    longestGapMs_ = 0;
    // The next gap is measured from now, not from a piece that came before the reset.
    lastPieceMs_ = clock_.elapsed();
}

void HostileIcecast::accept(QTcpServer* from) {
    // Several connections may be waiting by the time the signal is handled.
    while (QTcpSocket* socket = from->nextPendingConnection()) {
        auto* client = new Client;
        client->socket = socket;
        clients_ << client;
        connect(socket, &QTcpSocket::readyRead, this, [this, client] { readFrom(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { drop(client); });
        // Each time the system takes bytes, a huge answer is topped up.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, client] { feedHuge(client); });
    }
}

void HostileIcecast::readFrom(Client* c) {
    const QByteArray got = c->socket->readAll();
    if (c->source) {
        streamBytes_ += got.size();
        const qint64 now = clock_.elapsed();
        if (lastPieceMs_ >= 0)
            longestGapMs_ = std::max(longestGapMs_, now - lastPieceMs_);
        lastPieceMs_ = now;
        return;
    }
    // Whatever follows an answered request is read and thrown away.
    if (c->answered)
        return;
    c->request += got;
    const qsizetype end = c->request.indexOf("\r\n\r\n");
    if (end < 0) {
        // Bounds a request whose header does not end. The abort may run drop() at once and delete
        // the client, so it is not touched afterwards.
        if (c->request.size() > 64 * 1024)
            c->socket->abort();
        return;
    }
    c->answered = true;
    // "GET /live HTTP/1.0" gives GET and /live; value() yields an empty word where one is missing,
    // which ends in the 404.
    const QList<QByteArray> words = c->request.left(c->request.indexOf("\r\n")).split(' ');
    answer(c, words.value(0), words.value(1));
}

void HostileIcecast::answer(Client* c, const QByteArray& method, const QByteArray& path) {
    QTcpSocket* s = c->socket;
    // A source logs in with PUT, or SOURCE as older clients do.
    if (method == "PUT" || method == "SOURCE") {
        // Counts attempts, also those that fail or get no answer.
        ++logins_;
        // A server that stopped reading once answers no login after it.
        if (mode == Mode::StopsReading && stoppedReading_)
            return;
        switch (mode) {
        case Mode::LoginFails:
            s->write("HTTP/1.0 500 Internal Server Error\r\n\r\n");
            s->disconnectFromHost();
            return;
        case Mode::LoginGarbage: {
            QByteArray noise(4096, '\0');
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()),
                                                  noise.size() / 4);
            // The first byte is fixed, so that the noise cannot by chance begin like an HTTP
            // answer.
            noise[0] = '\x16';
            s->write(noise);
            return;
        }
        case Mode::LoginHugeHeader:
            s->write("HTTP/1.0 200 OK\r\n");
            c->filler = repeatedTo("X-Filler: " + QByteArray(100, 'a') + "\r\n", kChunk);
            // The client is not marked as a source here, so anything it sends afterwards is
            // dropped unmeasured.
            c->hugeLeft = kHugeHeader;
            c->hugeEnd = "\r\n";
            feedHuge(c);
            return;
        default:
            break;
        }
        // Reached also in the modes that spoil titles or listener counts, which need a login that
        // works.
        s->write("HTTP/1.0 200 OK\r\n\r\n");
        c->source = true;
        sourceOn_ = true;
        // The login counts as the first piece, so a source that sends nothing shows a growing gap.
        forgetGaps();
        if (mode == Mode::StopsReading) {
            // Reads normally for a second first. With the socket as context, the timer's work is
            // dropped if the connection goes before that.
            QTimer::singleShot(1000, s, [this, s] {
                // From here on the silence is this server's doing, so longestGap() must not count
                // it against the sender.
                sourceOn_ = false;
                stoppedReading_ = true;
                disconnect(s, &QTcpSocket::readyRead, this, nullptr);
                // A limit of 1 byte, because 0 would mean no limit in Qt.
                s->setReadBufferSize(1);
                // As a server's system does when it holds no more for a program that reads
                // nothing (this one would grow its buffer to tens of MB first, a time no
                // sender can tell from a server that reads).
                s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024);
            });
        }
        return;
    }
    if (path.startsWith("/admin/metadata")) {
        // Counted before the mode is looked at, so a title that gets a cut answer or none is
        // counted too.
        ++titles_;
        if (mode == Mode::TitleCut) {
            s->write("HTTP/1.0 200 OK\r\nContent-");
            s->disconnectFromHost();
        } else if (mode != Mode::TitleSilent) {
            s->write("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 19\r\n\r\n"
                     "<return>1</return>");
            s->disconnectFromHost();
        }
        return;
    }
    if (path == "/status-json.xsl") {
        ++counts_;
        const QByteArray json = "{\"icestats\":{\"source\":{\"listenurl\":\"" +
                                listenUrl().toUtf8() + "\",\"listeners\":3}}}";
        const QByteArray whole = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + json;
        // Sends one byte every 200 ms, so the roughly 130 bytes take about 26 s. A reader that
        // gives up only on silence would sit through it; one with a limit on the whole answer
        // would not.
        if (mode == Mode::CountTrickled) {
            auto* trickle = new QTimer(s);
            // Shared, so that what is left carries over from one tick to the next and is freed
            // with the connection.
            auto left = std::make_shared<QByteArray>(whole);
            connect(trickle, &QTimer::timeout, s, [s, left] {
                if (left->isEmpty()) {
                    s->disconnectFromHost();
                    return;
                }
                s->write(left->left(1));
                left->remove(0, 1);
            });
            trickle->start(200);
        } else if (mode == Mode::CountHuge) {
            s->write("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
                     "{\"icestats\":{\"source\":[");
            c->filler = repeatedTo("{\"listenurl\":\"http://x/y\",\"listeners\":1},", kChunk);
            c->hugeLeft = kHugeCount;
            c->hugeEnd = "{}]}}";
            feedHuge(c);
        } else {
            s->write(whole);
            s->disconnectFromHost();
        }
        return;
    }
    // Any other path ends here, including a listener's GET of /live.
    s->write("HTTP/1.0 404 Not Found\r\n\r\n");
    s->disconnectFromHost();
}

void HostileIcecast::feedHuge(Client* c) {
    // Also stops the signals that come after the last piece, so hugeEnd is written just once.
    if (c->hugeLeft <= 0 || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Keeps about kHeld waiting in the socket: from empty, four chunks of 64 KB go in, and more
    // follow as the reader takes them.
    while (c->hugeLeft > 0 && c->socket->bytesToWrite() < kHeld) {
        const qint64 n = std::min(c->hugeLeft, kChunk);
        c->socket->write(c->filler.constData(), n);
        c->hugeLeft -= n;
    }
    if (c->hugeLeft == 0)
        c->socket->write(c->hugeEnd);
}

void HostileIcecast::drop(Client* c) {
    // A client no longer in the list has been dropped already.
    if (!clients_.removeOne(c))
        return;
    if (c->source)
        sourceOn_ = false;
    c->socket->disconnect(this);
    // Deleted later because this runs inside a signal of that same socket; its connections to this
    // object are cut first, as they hold a pointer to the client freed below.
    c->socket->deleteLater();
    delete c;
}

} // namespace testsupport

#include "irc/linesocket.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>

namespace irc {

namespace {

// A peer that never ends its line (or sends one this long) is dropped instead of filling memory.
constexpr qsizetype maxReadBuffer = 1 << 20;
// A peer that stops reading while we still have to answer it is as good as dead.
constexpr qsizetype maxWriteBuffer = 1 << 20;
// Handling lines stops after this long and goes on from the event loop.
constexpr qint64 readSliceMs = 20;

// "AB:CD:…", as certificate tools show it.
QString colonHex(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

} // namespace

LineSocket::LineSocket(QObject* parent) : QObject(parent) {
    readTimer_.setSingleShot(true);
    connect(&readTimer_, &QTimer::timeout, this, [this] {
        if (socket_)
            readLines();
    });
}

LineSocket::~LineSocket() {
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        delete socket_;
    }
}

void LineSocket::connectTo(const QString& host, quint16 port, bool tls,
                           const QByteArray& fingerprint) {
    abort();
    readBuffer_.clear();
    readPos_ = 0;
    tlsFailure_.clear();
    fingerprint_ = fingerprint;
    if (!tls) {
        socket_ = new QTcpSocket;
        wire();
        QTcpSocket* sock = socket_;
        connect(sock, &QTcpSocket::connected, this, [this, sock] {
            if (sock == socket_)
                emit connected();
        });
        sock->connectToHost(host, port);
        return;
    }
    auto* ssl = new QSslSocket;
    socket_ = ssl;
    wire();
    connect(ssl, &QSslSocket::sslErrors, this, [this, ssl](const QList<QSslError>& errors) {
        if (ssl != socket_)
            return;
        if (!fingerprint_.isEmpty()) {
            if (fingerprintMatches(ssl))
                ssl->ignoreSslErrors();
            else
                tlsFailure_ = fingerprintFailure(ssl);
            return;
        }
        QStringList texts;
        for (const QSslError& e : errors)
            texts << e.errorString();
        tlsFailure_ = QStringLiteral("certificate not trusted: ") + texts.join(QStringLiteral("; "));
    });
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl] {
        if (ssl != socket_)
            return;
        if (!fingerprint_.isEmpty() && !fingerprintMatches(ssl)) {
            fail(fingerprintFailure(ssl), false);
            return;
        }
        emit connected();
    });
    ssl->connectToHostEncrypted(host, port);
}

bool LineSocket::fingerprintMatches(QSslSocket* ssl) const {
    const QSslCertificate cert = ssl->peerCertificate();
    return !cert.isNull() && cert.digest(QCryptographicHash::Sha256) == fingerprint_;
}

QString LineSocket::fingerprintFailure(QSslSocket* ssl) {
    const QSslCertificate cert = ssl->peerCertificate();
    if (cert.isNull())
        return QStringLiteral("certificate fingerprint does not match: no certificate");
    return QStringLiteral("certificate fingerprint does not match: the server presented %1")
        .arg(colonHex(cert.digest(QCryptographicHash::Sha256)));
}

void LineSocket::wire() {
    QTcpSocket* sock = socket_;
    // Bounded, so that a fast sender waits in the kernel while we handle its lines.
    sock->setReadBufferSize(maxReadBuffer);
    connect(sock, &QTcpSocket::connected, this, [sock] {
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1); // chat lines are small
    });
    connect(sock, &QTcpSocket::readyRead, this, [this, sock] {
        if (sock == socket_ && !readTimer_.isActive())
            readLines();
    });
    connect(sock, &QTcpSocket::disconnected, this, [this, sock] {
        if (sock == socket_ && readRest(sock))
            fail({});
    });
    connect(sock, &QTcpSocket::errorOccurred, this,
            [this, sock](QAbstractSocket::SocketError error) {
                if (sock != socket_ || !readRest(sock))
                    return;
                if (!tlsFailure_.isEmpty())
                    fail(tlsFailure_, false);
                else if (error == QAbstractSocket::RemoteHostClosedError)
                    fail({});
                else
                    fail(sock->errorString());
            });
}

void LineSocket::fail(const QString& reason, bool retry) {
    abort();
    emit lost(reason, retry);
}

void LineSocket::abort() {
    drop(false);
}

void LineSocket::close() {
    drop(true);
}

void LineSocket::drop(bool graceful) {
    readTimer_.stop();
    if (!socket_)
        return;
    QTcpSocket* old = std::exchange(socket_, nullptr);
    QObject::disconnect(old, nullptr, this, nullptr);
    if (graceful)
        old->disconnectFromHost();
    if (old->state() != QAbstractSocket::UnconnectedState)
        old->abort();
    old->deleteLater();
}

void LineSocket::writeLine(const QByteArray& line) {
    QTcpSocket* sock = socket_;
    if (!sock)
        return;
    sock->write(line + "\r\n");
    if (sock->bytesToWrite() > maxWriteBuffer) {
        // Not from inside whatever is writing: the link ends from the event loop.
        QMetaObject::invokeMethod(
            this,
            [this, sock] {
                if (sock == socket_)
                    fail(QStringLiteral("the server stopped reading: more than 1 MB waits to "
                                        "be sent"));
            },
            Qt::QueuedConnection);
    }
}

// The last lines of a closing link say why (464, ERROR): hand them all on first.
// False when one of them ended the link already.
bool LineSocket::readRest(QTcpSocket* sock) {
    readTimer_.stop();
    readLines(false);
    return sock == socket_;
}

// Hands on whole lines for at most readSliceMs (when `sliced`), then goes on from the
// event loop.
void LineSocket::readLines(bool sliced) {
    QTcpSocket* sock = socket_;
    QPointer<LineSocket> guard(this);
    QElapsedTimer slice;
    slice.start();
    int handled = 0;
    // Where the next line starts is kept in the object, not here: a receiver that runs
    // the event loop (a nested wait) reads on from the same place instead of handing the
    // same line on twice.
    for (;;) {
        const qsizetype end = readBuffer_.indexOf('\n', readPos_);
        if (end < 0) {
            readBuffer_.remove(0, std::exchange(readPos_, 0));
            if (readBuffer_.size() > maxReadBuffer) {
                fail(QStringLiteral("the server sent an overlong line"));
                return;
            }
            if (sock->bytesAvailable() <= 0)
                break;
            readBuffer_ += sock->readAll();
            emit activity();
            if (!guard || socket_ != sock)
                return;
            continue;
        }
        QByteArray line = readBuffer_.mid(readPos_, end - readPos_);
        if (line.endsWith('\r'))
            line.chop(1);
        readPos_ = end + 1;
        emit lineReceived(line);
        if (!guard || socket_ != sock)
            return; // the line ended the link
        if (sliced && ++handled % 16 == 0 && slice.elapsed() >= readSliceMs) {
            readTimer_.start(0);
            return;
        }
    }
}

} // namespace irc

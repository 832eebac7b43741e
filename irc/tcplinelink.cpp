// The IRC network module: the line links, on Qt's network library (see irc/linelink.h).

#include "irc/linelink.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace irc {

namespace {

// A peer that never ends its line (or sends one this long) is dropped instead of filling memory.
constexpr qsizetype maxReadBuffer = 1 << 20;
// A peer that stops reading while we still have to answer it is as good as dead.
constexpr qsizetype maxWriteBuffer = 1 << 20;
// Handling lines stops after this long and goes on from the event loop.
constexpr qint64 readSliceMs = 20;
// A TLS handshake takes a round trip or two: one not done in this long is looked at, as is
// one that fails as if the peer spoke no TLS; the look waits this long for a plain answer.
constexpr int handshakeLookMs = 4000;
constexpr int plainAnswerMs = 3000;

// The first bytes of a peer that speaks our protocol without TLS: a line of text. A TLS
// peer answers a plain line with a binary alert, or not at all.
bool looksLikePlainText(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (end <= 0)
        return false;
    for (qsizetype i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c < 0x20 && c != '\r' && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

// "AB:CD:…", as certificate tools show it.
QString colonHex(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

} // namespace

// One TCP or TLS link to a server, as lines (see irc/linesocket.h, whose calls these are).
class TcpLineLink : public QObject, public LineLink {
  public:
    explicit TcpLineLink(LineLink::Events& events);
    ~TcpLineLink() override;

    void connectTo(const QString& host, quint16 port, bool tls, const QByteArray& fingerprint,
                   const QByteArray& plainProbe) override;
    void writeLine(const QByteArray& line) override;
    void abort() override;
    void close() override;
    bool isOpen() const override { return socket_ != nullptr; }

  private:
    void wire();
    void readLines(bool sliced = true);
    bool readRest(QTcpSocket* sock);
    void fail(const QString& reason, bool retry = true);
    void drop(bool graceful);
    bool fingerprintMatches(QSslSocket* ssl) const;
    void lookForPlainText(const QString& failure);
    void plainLookDone(bool plain);
    void endPlainLook();
    // The handshake failed and the look decides what is said: the socket's end waits.
    bool lookingAfterFailure() const { return plainLook_ && !handshakeFailure_.isEmpty(); }
    static QString fingerprintFailure(QSslSocket* ssl);

    LineLink::Events& events_;
    QTcpSocket* socket_ = nullptr;
    QByteArray readBuffer_;
    qsizetype readPos_ = 0; // where the next line begins in readBuffer_
    QByteArray fingerprint_;
    QString tlsFailure_;
    QTimer readTimer_;
    // The look at a TLS address in plain text.
    QString host_;
    quint16 port_ = 0;
    QByteArray plainProbe_;
    QTimer handshakeTimer_, plainTimer_;
    QTcpSocket* plainLook_ = nullptr;
    bool plainLooked_ = false;
    QString handshakeFailure_; // said once the look finds plain text nowhere
};

TcpLineLink::TcpLineLink(LineLink::Events& events) : events_(events) {
    readTimer_.setSingleShot(true);
    connect(&readTimer_, &QTimer::timeout, this, [this] {
        if (socket_)
            readLines();
    });
    handshakeTimer_.setSingleShot(true);
    connect(&handshakeTimer_, &QTimer::timeout, this, [this] { lookForPlainText({}); });
    plainTimer_.setSingleShot(true);
    connect(&plainTimer_, &QTimer::timeout, this, [this] { plainLookDone(false); });
}

TcpLineLink::~TcpLineLink() {
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        delete socket_;
    }
}

void TcpLineLink::connectTo(const QString& host, quint16 port, bool tls,
                           const QByteArray& fingerprint, const QByteArray& plainProbe) {
    abort();
    readBuffer_.clear();
    readPos_ = 0;
    tlsFailure_.clear();
    fingerprint_ = fingerprint;
    host_ = host;
    port_ = port;
    plainProbe_ = plainProbe;
    plainLooked_ = false;
    handshakeFailure_.clear();
    if (!tls) {
        socket_ = new QTcpSocket;
        wire();
        QTcpSocket* sock = socket_;
        connect(sock, &QTcpSocket::connected, this, [this, sock] {
            if (sock == socket_)
                events_.connected();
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
        handshakeTimer_.stop();
        if (!fingerprint_.isEmpty() && !fingerprintMatches(ssl)) {
            fail(fingerprintFailure(ssl), false);
            return;
        }
        events_.connected();
    });
    ssl->connectToHostEncrypted(host, port);
    if (!plainProbe_.isEmpty())
        handshakeTimer_.start(handshakeLookMs);
}

// Asks the TLS address in plain text; `failure`: the handshake's error, said if the port
// does not answer in plain text either (empty: the handshake still runs).
void TcpLineLink::lookForPlainText(const QString& failure) {
    handshakeFailure_ = failure;
    if (plainLook_)
        return; // its answer decides
    if (plainLooked_ || plainProbe_.isEmpty()) {
        if (!failure.isEmpty())
            fail(failure);
        return;
    }
    plainLooked_ = true;
    plainLook_ = new QTcpSocket(this);
    QTcpSocket* look = plainLook_;
    connect(look, &QTcpSocket::connected, this, [this, look] {
        if (look == plainLook_)
            look->write(plainProbe_ + "\r\n");
    });
    connect(look, &QTcpSocket::readyRead, this, [this, look] {
        if (look == plainLook_ && look->peek(512).contains('\n'))
            plainLookDone(looksLikePlainText(look->peek(512)));
    });
    connect(look, &QTcpSocket::errorOccurred, this, [this, look] {
        if (look == plainLook_)
            plainLookDone(false);
    });
    plainTimer_.start(plainAnswerMs);
    look->connectToHost(host_, port_);
}

void TcpLineLink::endPlainLook() {
    plainTimer_.stop();
    if (QTcpSocket* look = std::exchange(plainLook_, nullptr)) {
        QObject::disconnect(look, nullptr, this, nullptr);
        look->abort();
        look->deleteLater();
    }
}

void TcpLineLink::plainLookDone(bool plain) {
    endPlainLook();
    if (!socket_)
        return;
    if (plain)
        fail(QStringLiteral("%1:%2 does not speak TLS (irc:// is its address, or the "
                            "server's TLS port is another)")
                 .arg(host_)
                 .arg(port_),
             false);
    else if (!handshakeFailure_.isEmpty())
        fail(handshakeFailure_);
}

bool TcpLineLink::fingerprintMatches(QSslSocket* ssl) const {
    const QSslCertificate cert = ssl->peerCertificate();
    return !cert.isNull() && cert.digest(QCryptographicHash::Sha256) == fingerprint_;
}

QString TcpLineLink::fingerprintFailure(QSslSocket* ssl) {
    const QSslCertificate cert = ssl->peerCertificate();
    if (cert.isNull())
        return QStringLiteral("certificate fingerprint does not match: no certificate");
    return QStringLiteral("certificate fingerprint does not match: the server presented %1")
        .arg(colonHex(cert.digest(QCryptographicHash::Sha256)));
}

void TcpLineLink::wire() {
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
        if (sock == socket_ && !lookingAfterFailure() && readRest(sock))
            fail({});
    });
    connect(sock, &QTcpSocket::errorOccurred, this,
            [this, sock](QAbstractSocket::SocketError error) {
                if (sock != socket_ || lookingAfterFailure() || !readRest(sock))
                    return;
                if (!tlsFailure_.isEmpty())
                    fail(tlsFailure_, false);
                else if (error == QAbstractSocket::SslHandshakeFailedError)
                    lookForPlainText(sock->errorString()); // a plain server's text, maybe
                else if (error == QAbstractSocket::RemoteHostClosedError)
                    fail({});
                else
                    fail(sock->errorString());
            });
}

void TcpLineLink::fail(const QString& reason, bool retry) {
    abort();
    events_.lost(reason, retry);
}

void TcpLineLink::abort() {
    drop(false);
}

void TcpLineLink::close() {
    drop(true);
}

void TcpLineLink::drop(bool graceful) {
    readTimer_.stop();
    handshakeTimer_.stop();
    endPlainLook();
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

void TcpLineLink::writeLine(const QByteArray& line) {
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
bool TcpLineLink::readRest(QTcpSocket* sock) {
    readTimer_.stop();
    readLines(false);
    return sock == socket_;
}

// Hands on whole lines for at most readSliceMs (when `sliced`), then goes on from the
// event loop.
void TcpLineLink::readLines(bool sliced) {
    QTcpSocket* sock = socket_;
    QPointer<QObject> guard(this); // a receiver may end the link, and its owner with it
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
            events_.activity();
            if (!guard || socket_ != sock)
                return;
            continue;
        }
        QByteArray line = readBuffer_.mid(readPos_, end - readPos_);
        if (line.endsWith('\r'))
            line.chop(1);
        readPos_ = end + 1;
        events_.lineReceived(line);
        if (!guard || socket_ != sock)
            return; // the line ended the link
        if (sliced && ++handled % 16 == 0 && slice.elapsed() >= readSliceMs) {
            readTimer_.start(0);
            return;
        }
    }
}

namespace {

LineLink* makeLink(LineLink::Events& events) {
    return new TcpLineLink(events);
}

constexpr LineLinkEntries kEntries{kLineLinkEntriesVersion, makeLink};

} // namespace

} // namespace irc

extern "C" __attribute__((visibility("default"))) const irc::LineLinkEntries*
quorvel_line_link_entries() {
    return &irc::kEntries;
}

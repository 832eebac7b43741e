// The stream's network module: connections to the stream server on Qt's network library
// (see stream/serverlink.h).

#include "stream/serverlink.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>

namespace stream {

namespace {

// Each wait is this long at most, so that the cancel flag is seen soon.
constexpr auto kStep = std::chrono::milliseconds(20);
// What the socket reads ahead of us; more waits in the system's buffer.
constexpr qint64 kReadAhead = 64 * 1024;

// Milliseconds left until the deadline, from 0 to `most`: with 7 ms left and a step of 20 it gives
// 7, and past the deadline 0, never a negative number, which Qt would take as no limit.
int msUntil(Deadline until, std::chrono::milliseconds most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return int(std::clamp(left, std::chrono::milliseconds(0), most).count());
}

} // namespace

using Reach = ServerSocket::Reach;

// One connection at a time, driven by blocking waits cut into short steps. connectPlain() makes
// the socket and must come first, shakeHands() follows before any data, and close() drops the
// socket, after which the other calls report no connection. The cancel flag is only read here and
// must outlive the link.
class QtServerLink : public ServerLink {
  public:
    explicit QtServerLink(const std::atomic<bool>* cancel) : cancel_(cancel) {}
    ~QtServerLink() override { close(); }

    Reach connectPlain(const ServerSocket::Target& target, Deadline until, QString* why) override;
    Reach shakeHands(Deadline until, QString* why) override;
    bool write(QByteArrayView bytes) override;
    qint64 unsent() const override;
    bool flush() override;
    QByteArray read(Deadline until, std::chrono::milliseconds step, bool* closed) override;
    void limitSystemBuffer(int bytes) override;
    bool connected() const override;
    QString error() const override;
    int descriptor() const override;
    void close() override;

  private:
    bool cancelled() const { return cancel_ && cancel_->load(); }
    template <typename Step> bool waitUntil(Deadline until, Step step);

    const std::atomic<bool>* cancel_;
    ServerSocket::Target target_;
    std::unique_ptr<QTcpSocket> socket_;
};

// Repeats a short wait until it succeeds, the deadline passes, cancel is set or the socket is
// disconnected. False does not say which: callers look at cancelled() and the socket's state
// afterwards. A deadline already past returns false without trying the step.
template <typename Step> bool QtServerLink::waitUntil(Deadline until, Step step) {
    for (;;) {
        if (cancelled() || std::chrono::steady_clock::now() >= until)
            return false;
        // Less than a millisecond left rounds down to 0, which would make the loop spin; it waits
        // at least 1 ms instead.
        if (step(std::max(1, msUntil(until, kStep))))
            return true;
        // Waits on a dead socket return at once, so without this check the loop would spin until
        // the deadline.
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            return false;
    }
}

ServerSocket::Reach QtServerLink::connectPlain(const ServerSocket::Target& target, Deadline until,
                                               QString* why) {
    close();
    target_ = target;
    if (target.tls) {
        auto ssl = std::make_unique<QSslSocket>();
        QSslConfiguration config = ssl->sslConfiguration();
        if (!target.fingerprint.isEmpty()) {
            // The pinned certificate stands for itself, whoever signed it; it is compared
            // once the handshake is done.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
        } else if (const QString file = qEnvironmentVariable("SSL_CERT_FILE"); !file.isEmpty()) {
            // The store named as OpenSSL's own tools take it, beside the system's.
            config.addCaCertificates(file);
        }
        ssl->setSslConfiguration(config);
        // The certificate is checked against this name, since target.host may be a bare number.
        ssl->setPeerVerifyName(target.peerName);
        socket_ = std::move(ssl);
    } else {
        socket_ = std::make_unique<QTcpSocket>();
    }
    socket_->setReadBufferSize(kReadAhead);
    // Even a QSslSocket connects in the clear this way; encryption starts in shakeHands().
    socket_->connectToHost(target.host, target.port);
    if (!waitUntil(until, [this](int ms) { return socket_->waitForConnected(ms); })) {
        if (cancelled())
            return Reach::Stopped;
        *why = socket_->state() == QAbstractSocket::UnconnectedState
                   ? socket_->errorString()
                   : QStringLiteral("no answer");
        // Only after *why is filled: closing destroys the socket that holds the error text.
        close();
        return Reach::Unreached;
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return Reach::Ok;
}

// A failed handshake leaves the socket open: ServerSocket lets the cutter go before it closes.
ServerSocket::Reach QtServerLink::shakeHands(Deadline until, QString* why) {
    auto* ssl = qobject_cast<QSslSocket*>(socket_.get());
    if (!ssl)
        return socket_ ? Reach::Ok : Reach::Unreached;
    // Starts the handshake once only; a further call after HandshakeLate goes on waiting for the
    // one under way.
    if (ssl->mode() == QSslSocket::UnencryptedMode)
        ssl->startClientEncryption();
    if (!waitUntil(until, [ssl](int ms) { return ssl->waitForEncrypted(ms); })) {
        if (cancelled())
            return Reach::Stopped;
        // Still connected means that time ran out; a dropped connection is sorted below into a
        // certificate refused by the checks or some other failure.
        if (ssl->state() != QAbstractSocket::UnconnectedState) {
            *why = QStringLiteral("no TLS handshake in time");
            return Reach::HandshakeLate;
        }
        const bool untrusted = !ssl->sslHandshakeErrors().isEmpty();
        *why = untrusted ? ssl->sslHandshakeErrors().first().errorString() : ssl->errorString();
        return untrusted ? Reach::Untrusted : Reach::Unreached;
    }
    // Compares raw digest bytes, so the fingerprint must be the 32 bytes themselves, not hex text.
    // With peer checks off for a pinned certificate, this is the only test of who answers.
    if (!target_.fingerprint.isEmpty() &&
        ssl->peerCertificate().digest(QCryptographicHash::Sha256) != target_.fingerprint) {
        *why = QStringLiteral("the certificate is not the pinned one");
        return Reach::NotPinned;
    }
    return Reach::Ok;
}

// True means that the socket's own buffer took all the bytes, not that they were sent; unsent()
// tells how many still wait.
bool QtServerLink::write(QByteArrayView bytes) {
    return socket_ && socket_->write(bytes.data(), bytes.size()) == bytes.size();
}

qint64 QtServerLink::unsent() const {
    if (!socket_)
        return 0;
    const auto* ssl = qobject_cast<const QSslSocket*>(socket_.get());
    // Under TLS, bytes wait in two places: not yet encrypted, and encrypted but not yet taken by
    // the system. What the system holds is not counted.
    return socket_->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
}

bool QtServerLink::flush() {
    if (!connected())
        return false;
    // Hands over what the system takes now, without waiting; the write may reveal a lost
    // connection, hence the second check.
    socket_->flush();
    return connected();
}

QByteArray QtServerLink::read(Deadline until, std::chrono::milliseconds step, bool* closed) {
    *closed = false;
    if (!socket_) {
        *closed = true;
        return {};
    }
    // Waits only when nothing is buffered, for `step` at most and never past `until`; an empty
    // result with *closed false means nothing came yet.
    if (socket_->bytesAvailable() == 0) {
        const Deadline soon = std::min(until, std::chrono::steady_clock::now() + step);
        waitUntil(soon, [this](int ms) { return socket_->waitForReadyRead(ms); });
    }
    // The last bytes can come together with *closed set, so callers must use the result before
    // acting on the flag.
    QByteArray got = socket_->readAll();
    *closed = socket_->state() == QAbstractSocket::UnconnectedState;
    return got;
}

void QtServerLink::limitSystemBuffer(int bytes) {
    // A smaller system buffer makes a slow server show sooner in unsent().
    if (socket_)
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, bytes);
}

bool QtServerLink::connected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QString QtServerLink::error() const {
    return socket_ ? socket_->errorString() : QStringLiteral("not connected");
}

int QtServerLink::descriptor() const {
    return socket_ ? int(socket_->socketDescriptor()) : -1;
}

void QtServerLink::close() {
    // Drops unsent bytes and disconnects at once, where a normal close would linger to write them.
    if (socket_)
        socket_->abort();
    socket_.reset();
}

namespace {

ServerLink* makeLink(const std::atomic<bool>* cancel) {
    return new QtServerLink(cancel);
}

constexpr ServerLinkEntries kEntries{kServerLinkEntriesVersion, makeLink};

} // namespace

} // namespace stream

// C linkage keeps the name unmangled and default visibility exports it, so that it can be looked
// up by kServerLinkEntriesSymbol; the two spellings must stay the same.
extern "C" __attribute__((visibility("default"))) const stream::ServerLinkEntries*
quorvel_server_link_entries() {
    return &stream::kEntries;
}

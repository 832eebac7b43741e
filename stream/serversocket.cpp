#include "stream/serversocket.h"

#include "stream/serverrequest.h"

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

int msUntil(Deadline until, std::chrono::milliseconds most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return int(std::clamp(left, std::chrono::milliseconds(0), most).count());
}

} // namespace

ServerSocket::ServerSocket(const std::atomic<bool>* cancel, SocketCutter* cutter)
    : cancel_(cancel), cutter_(cutter) {}

ServerSocket::~ServerSocket() {
    close();
}

template <typename Step> bool ServerSocket::waitUntil(Deadline until, Step step) {
    for (;;) {
        if (cancelled() || std::chrono::steady_clock::now() >= until)
            return false;
        if (step(std::max(1, msUntil(until, kStep))))
            return true;
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            return false;
    }
}

ServerSocket::Reach ServerSocket::connect(const Target& target, Deadline until, QString* why) {
    const Reach reach = connectPlain(target, until, why);
    return reach == Reach::Ok && target.tls ? shakeHands(until, why) : reach;
}

ServerSocket::Reach ServerSocket::connectPlain(const Target& target, Deadline until,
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
        ssl->setPeerVerifyName(target.peerName);
        socket_ = std::move(ssl);
    } else {
        socket_ = std::make_unique<QTcpSocket>();
    }
    socket_->setReadBufferSize(kReadAhead);
    socket_->connectToHost(target.host, target.port);
    if (!waitUntil(until, [this](int ms) { return socket_->waitForConnected(ms); })) {
        if (cancelled())
            return Reach::Stopped;
        *why = socket_->state() == QAbstractSocket::UnconnectedState
                   ? socket_->errorString()
                   : QStringLiteral("no answer");
        close();
        return Reach::Unreached;
    }
    held_ = int(socket_->socketDescriptor());
    if (cutter_ && !cutter_->hold(held_)) {
        held_ = -1;
        close();
        return Reach::Stopped;
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return Reach::Ok;
}

ServerSocket::Reach ServerSocket::shakeHands(Deadline until, QString* why) {
    auto* ssl = qobject_cast<QSslSocket*>(socket_.get());
    if (!ssl)
        return socket_ ? Reach::Ok : Reach::Unreached;
    if (ssl->mode() == QSslSocket::UnencryptedMode)
        ssl->startClientEncryption();
    if (!waitUntil(until, [ssl](int ms) { return ssl->waitForEncrypted(ms); })) {
        if (cancelled())
            return Reach::Stopped;
        if (ssl->state() != QAbstractSocket::UnconnectedState) {
            *why = QStringLiteral("no TLS handshake in time");
            return Reach::HandshakeLate;
        }
        const bool untrusted = !ssl->sslHandshakeErrors().isEmpty();
        *why = untrusted ? ssl->sslHandshakeErrors().first().errorString() : ssl->errorString();
        close();
        return untrusted ? Reach::Untrusted : Reach::Unreached;
    }
    if (!target_.fingerprint.isEmpty() &&
        ssl->peerCertificate().digest(QCryptographicHash::Sha256) != target_.fingerprint) {
        *why = QStringLiteral("the certificate is not the pinned one");
        close();
        return Reach::NotPinned;
    }
    return Reach::Ok;
}

bool ServerSocket::write(QByteArrayView bytes) {
    return socket_ && socket_->write(bytes.data(), bytes.size()) == bytes.size();
}

qint64 ServerSocket::unsent() const {
    if (!socket_)
        return 0;
    const auto* ssl = qobject_cast<const QSslSocket*>(socket_.get());
    return socket_->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
}

bool ServerSocket::flush() {
    if (!connected())
        return false;
    socket_->flush();
    return connected();
}

QByteArray ServerSocket::read(Deadline until, std::chrono::milliseconds step, bool* closed) {
    *closed = false;
    if (!socket_) {
        *closed = true;
        return {};
    }
    if (socket_->bytesAvailable() == 0) {
        const Deadline soon = std::min(until, std::chrono::steady_clock::now() + step);
        waitUntil(soon, [this](int ms) { return socket_->waitForReadyRead(ms); });
    }
    QByteArray got = socket_->readAll();
    *closed = socket_->state() == QAbstractSocket::UnconnectedState;
    return got;
}

void ServerSocket::limitSystemBuffer(int bytes) {
    if (socket_)
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, bytes);
}

bool ServerSocket::connected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QString ServerSocket::error() const {
    return socket_ ? socket_->errorString() : QStringLiteral("not connected");
}

void ServerSocket::close() {
    if (held_ >= 0 && cutter_)
        cutter_->release(held_);
    held_ = -1;
    if (socket_)
        socket_->abort();
    socket_.reset();
}

} // namespace stream

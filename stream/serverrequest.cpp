#include "stream/serverrequest.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include <memory>

namespace stream {

std::optional<ServerAnswer> readAnswer(const QByteArray& raw) {
    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    const qsizetype lineEnd = raw.indexOf("\r\n");
    if (headerEnd < 0 || !raw.startsWith("HTTP/1."))
        return std::nullopt;
    // "HTTP/1.x NNN reason"
    const QList<QByteArray> statusLine = raw.left(lineEnd).split(' ');
    bool ok = false;
    const int status = statusLine.value(1).toInt(&ok);
    if (!ok || status < 100 || status > 599)
        return std::nullopt;
    return ServerAnswer{status, raw.mid(headerEnd + 4)};
}

QByteArray titleRequest(const QString& mount, const QString& title) {
    // The mount as the server names it (the path decoded), then encoded as a query value.
    return "/admin/metadata?mode=updinfo&mount=" +
           QUrl::toPercentEncoding(QUrl::fromPercentEncoding(mount.toUtf8())) +
           "&song=" + QUrl::toPercentEncoding(title) + "&charset=UTF-8";
}

std::optional<ServerAnswer> askServer(const ListenAddress& address, const QByteArray& fingerprint,
                                      const QByteArray& pathAndQuery, const QByteArray& password,
                                      int waitMs) {
    std::unique_ptr<QTcpSocket> socket;
    if (address.tls) {
        auto ssl = std::make_unique<QSslSocket>();
        if (!fingerprint.isEmpty()) {
            // The pinned certificate stands for itself, whoever signed it; it is compared
            // once the handshake is done.
            QSslConfiguration config = ssl->sslConfiguration();
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(config);
        }
        ssl->connectToHostEncrypted(address.host, address.port);
        if (!ssl->waitForEncrypted(waitMs))
            return std::nullopt;
        if (!fingerprint.isEmpty() &&
            ssl->peerCertificate().digest(QCryptographicHash::Sha256) != fingerprint)
            return std::nullopt;
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address.host, address.port);
        if (!socket->waitForConnected(waitMs))
            return std::nullopt;
    }
    QByteArray request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: " + address.host.toUtf8() +
                         "\r\nUser-Agent: Quorvel Player\r\nConnection: close\r\n";
    if (!password.isEmpty())
        request +=
            "Authorization: Basic " + (address.user.toUtf8() + ':' + password).toBase64() + "\r\n";
    socket->write(request + "\r\n");
    QByteArray raw;
    while (socket->waitForReadyRead(waitMs))
        raw += socket->readAll();
    raw += socket->readAll();
    return readAnswer(raw);
}

} // namespace stream

#pragma once

// A private Icecast for listen-along tests: one mount with UTF-8 titles and a small burst, a
// random source password written only into the configuration in a temporary folder, on a
// free loopback port. Icecast will not run as root: as root it runs as uid/gid 65534
// (setpriv). With TLS, a second port speaks TLS with a self-signed certificate made at the
// first start. Stopped at the latest by the destructor.

#include "childprocess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class IcecastServer {
  public:
    explicit IcecastServer(bool tls = false);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Empty when icecast2 (and, for TLS, openssl) can be used here; else why not.
    static QString unavailableReason(bool tls = false);

    // Returns once the port answers; false (and `error`) if it never does. Again after
    // kill(): the same port, password and mount.
    bool start(QString* error = nullptr);
    // SIGKILL, as a crash would end it.
    void kill();

    quint16 port() const { return port_; }
    const QByteArray& sourcePassword() const { return password_; }
    QString mount() const { return QStringLiteral("/live"); }
    // icecast://127.0.0.1:PORT/live
    QString sourceUrl() const;
    // http://127.0.0.1:PORT/live
    QString listenUrl() const;
    // With TLS: the TLS port, icecast+tls://HOST:TLSPORT/live and https://HOST:TLSPORT/live
    // (HOST 127.0.0.1 or localhost, both named by the certificate), and the certificate's
    // SHA-256.
    quint16 tlsPort() const { return tlsPort_; }
    QString tlsSourceUrl(const QString& host = QStringLiteral("127.0.0.1")) const;
    QString tlsListenUrl() const;
    const QByteArray& tlsFingerprint() const { return fingerprint_; }
    QString certificateFile() const { return certificate_; }
    // How many times a source has tried to log in at the mount, by the server's log.
    int sourceLogins() const;
    // The mount's title as the server's status page shows it; empty when it has none.
    QString title() const;
    // The server's error log, to explain a failure.
    QString log() const;

  private:
    QTemporaryDir dir_;
    bool tls_ = false;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    QByteArray fingerprint_;
    QString certificate_;
    QByteArray password_;
    ChildProcess process_;
};

// The mount's titles as a listener sees them: an HTTP client asking for ICY metadata,
// reading the stream and keeping every StreamTitle it carries.
class IcyTitles {
  public:
    explicit IcyTitles(const QString& url);
    ~IcyTitles();
    IcyTitles(const IcyTitles&) = delete;
    IcyTitles& operator=(const IcyTitles&) = delete;

    // Reads what has come (pumping events up to `ms`); the titles so far, in order.
    const QStringList& titles(int ms = 0);
    // Whether the server still sends.
    bool connected() const;

  private:
    struct Private;
    Private* d;
};

} // namespace testsupport

#define QUORVEL_SKIP_WITHOUT_ICECAST()                                                             \
    do {                                                                                           \
        const QString quorvelWhyNot = testsupport::IcecastServer::unavailableReason();             \
        if (!quorvelWhyNot.isEmpty())                                                              \
            GTEST_SKIP() << quorvelWhyNot.toStdString();                                           \
    } while (false)

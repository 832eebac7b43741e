#pragma once

// A private ngIRCd for integration tests: a generated configuration in a temporary
// folder, listening on free loopback ports only, stopped at the latest by the destructor.

#include "childprocess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A loopback port that nothing listens on just now (0 when none could be had).
quint16 freeLoopbackPort();
// Whether something accepts connections on the loopback `port`.
bool accepts(quint16 port);

struct NgircdOptions {
    // Off only where a test needs many quick connections or lines: no per-address
    // connection limit and no command penalties. On, ngIRCd's own flood limits hold.
    bool floodLimits = true;
    bool tls = false;    // a second port with a self-signed certificate made now
    QByteArray password; // server password (PASS); empty: none
    // An IRC operator "oper" with this password (OPER), who may KILL a client; empty: none.
    QByteArray operatorPassword;
    QString serverName = QStringLiteral("irc.quorvel.test");
};

class NgircdServer {
  public:
    explicit NgircdServer(NgircdOptions options = {});
    ~NgircdServer();
    NgircdServer(const NgircdServer&) = delete;
    NgircdServer& operator=(const NgircdServer&) = delete;

    // Empty when the server (and, for TLS, openssl) can be used; else why not.
    static QString unavailableReason(bool tls = false);

    // The first start picks free ports; every later start listens on the same ones.
    // Returns when the ports accept connections; false (and `error`) if they never do.
    bool start(QString* error = nullptr);
    // Ends the server (TERM, then KILL); its connections drop.
    void stop();
    bool isRunning() const;
    // Freezes the server (SIGSTOP): connections stay open but nothing is answered.
    void freeze();
    void thaw();

    quint16 port() const { return plainPort; }
    quint16 tlsPort() const { return securePort; }
    // SHA-256 of the server certificate (32 bytes), as a client pins it.
    QByteArray tlsFingerprint() const { return fingerprint; }
    // irc://127.0.0.1:PORT/CHANNEL, or ircs:// on the TLS port.
    QString url(const QString& channel, bool tls = false) const;
    // What the server logged so far, to explain a failure.
    QString log() const;
    const NgircdOptions& options() const { return opts; }

  private:
    bool pickPorts();
    bool writeConfiguration(QString* error);
    bool makeCertificate(QString* error);
    bool waitUntilListening(int timeoutMs);

    NgircdOptions opts;
    QTemporaryDir dir;
    std::unique_ptr<ChildProcess> process;
    quint16 plainPort = 0;
    quint16 securePort = 0;
    QByteArray fingerprint;
};

} // namespace testsupport

// In a test or SetUp(): skips the test, with the reason, where ngIRCd is missing.
#define QUORVEL_SKIP_WITHOUT_NGIRCD(tls)                                                           \
    do {                                                                                           \
        const QString quorvelWhyNot = testsupport::NgircdServer::unavailableReason(tls);           \
        if (!quorvelWhyNot.isEmpty())                                                              \
            GTEST_SKIP() << quorvelWhyNot.toStdString();                                           \
    } while (false)

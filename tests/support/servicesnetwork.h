#pragma once

// A private IRC network with services for integration tests: an InspIRCd with SASL and
// cap-notify, and Atheme (NickServ, SaslServ) linked to it as its services server. The
// configuration, logs and the services' database live in a temporary folder; both listen
// or link on free loopback ports only; as root both run as nobody. Each can be stopped and
// started on its own, as on a network whose services are restarted apart from the server.

#include "childprocess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

struct NetworkOptions {
    // The server closes a client that sends more than a burst of 10 commands and then one
    // a second ("Excess Flood"), as networks that kill floods do; otherwise no limits.
    bool floodLimits = false;
    bool echo = false; // echo-message (with msgid tags)
};

class ServicesNetwork {
  public:
    explicit ServicesNetwork(NetworkOptions options = {});
    ~ServicesNetwork(); // stops both
    ServicesNetwork(const ServicesNetwork&) = delete;
    ServicesNetwork& operator=(const ServicesNetwork&) = delete;

    // Empty when InspIRCd and Atheme can be used here; else why not.
    static QString unavailableReason();

    // The server, then the services; returns when the server offers SASL.
    bool start(QString* error = nullptr);
    // Returns when the client port accepts connections. The first start picks the ports.
    bool startServer(QString* error = nullptr);
    void stopServer(); // TERM, then KILL: every client drops
    // Returns when the services have linked and the server offers SASL again.
    bool startServices(QString* error = nullptr);
    void stopServices(); // the server stops offering SASL (CAP DEL to cap-notify clients)

    // Registers the account `nick` (the nick is the account) with NickServ, as a user does.
    bool registerAccount(const QString& nick, const QByteArray& password, QString* error = nullptr);
    // Whether a new client is offered SASL (in CAP LS).
    bool offersSasl() const;

    quint16 port() const { return clientPort; }
    QString url(const QString& channel) const; // irc://127.0.0.1:PORT/CHANNEL
    // What both logged, to explain a failure.
    QString log() const;

  private:
    bool writeConfiguration(QString* error);
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    NetworkOptions options_;
    QTemporaryDir dir;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> services;
    quint16 clientPort = 0;
    quint16 linkPort = 0;
    QByteArray linkPassword;
};

} // namespace testsupport

// In a test or SetUp(): skips the test, with the reason, where InspIRCd or Atheme is missing.
#define QUORVEL_SKIP_WITHOUT_SERVICES()                                                            \
    do {                                                                                           \
        const QString quorvelWhyNot = testsupport::ServicesNetwork::unavailableReason();           \
        if (!quorvelWhyNot.isEmpty())                                                              \
            GTEST_SKIP() << quorvelWhyNot.toStdString();                                           \
    } while (false)

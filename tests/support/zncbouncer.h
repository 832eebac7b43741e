#pragma once

// A private ZNC for integration tests: one user with one network (an IRC server on
// loopback) and one channel, a generated configuration in a temporary folder, listening
// on a free loopback port. Started with fork/exec; as root it runs as "nobody", since ZNC
// will not run as root. Stopped at the latest by the destructor.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testsupport {

struct ZncOptions {
    quint16 serverPort = 0; // the IRC server behind the bouncer, on 127.0.0.1
    QString channel = QStringLiteral("#room");
    QString user = QStringLiteral("carl");
    QString nick = QStringLiteral("Carl");
    QByteArray password = "bouncer-secret";
    // Whether played-back lines carry the bouncer's "[HH:MM:SS] " prefix for clients
    // without server-time.
    bool timestampPrefix = false;
    // Network modules to load (e.g. "sasl", "nickserv"), set up by the user's client.
    QStringList networkModules;
    // Off: the bouncer stays off the server until a client tells *status to "Connect".
    bool connectAtStart = true;
};

class ZncBouncer {
  public:
    explicit ZncBouncer(ZncOptions options);
    ~ZncBouncer();
    ZncBouncer(const ZncBouncer&) = delete;
    ZncBouncer& operator=(const ZncBouncer&) = delete;

    // Empty when ZNC can be used here; else why not.
    static QString unavailableReason();

    // Returns when the port accepts connections; false (and `error`) if it never does.
    bool start(QString* error = nullptr);
    // TERM, then KILL.
    void stop();
    bool isRunning();

    quint16 port() const { return port_; }
    // What a client gives as PASS to attach as the user: "user/network:password".
    QByteArray clientPassword() const;
    // irc://127.0.0.1:PORT/CHANNEL (without its "#").
    QString url() const;
    // What ZNC printed, to explain a failure.
    QString log() const;

  private:
    bool writeConfiguration(QString* error);
    QString networkSettings() const;

    ZncOptions opts;
    QTemporaryDir dir;
    quint16 port_ = 0;
    pid_t pid_ = -1;
};

} // namespace testsupport

// In a test or SetUp(): skips the test, with the reason, where ZNC is missing.
#define QUORVEL_SKIP_WITHOUT_ZNC()                                                                 \
    do {                                                                                           \
        const QString quorvelWhyNot = testsupport::ZncBouncer::unavailableReason();                \
        if (!quorvelWhyNot.isEmpty())                                                              \
            GTEST_SKIP() << quorvelWhyNot.toStdString();                                           \
    } while (false)

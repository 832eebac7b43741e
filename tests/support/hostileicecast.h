#pragma once

// An Icecast that misbehaves as told, in the test process (its events run while the test
// waits): it takes a source's login and reads the stream, timing what comes, and answers
// title updates and listener counts, each as its mode says. Modes can change between
// connections; the port stays.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace testsupport {

class HostileIcecast : public QObject {
    Q_OBJECT
  public:
    enum class Mode {
        Honest,          // answers as a real server does
        TitleCut,        // a title's answer cut before its header ends, then closed
        TitleSilent,     // a title request never answered
        CountTrickled,   // the listener count's answer a byte every 200 ms
        CountHuge,       // a listener count of 500 MB
        StopsReading,    // takes the login and a second of the stream, then reads nothing
        LoginFails,      // the login answered with a 500
        LoginGarbage,    // the login answered with bytes that are no HTTP
        LoginHugeHeader, // the login answered with a header of 10 MB
    };

    HostileIcecast();
    ~HostileIcecast() override;

    Mode mode = Mode::Honest;
    quint16 port() const { return server_.serverPort(); }
    // icecast://127.0.0.1:PORT/live and http://127.0.0.1:PORT/live
    QString sourceUrl() const;
    QString listenUrl() const;
    // A second port that speaks TLS with this certificate and key (PEM files), answering
    // as the first: icecast+tls://127.0.0.1:TLSPORT/live, https://127.0.0.1:TLSPORT/live.
    bool useTls(const QString& certificateFile, const QString& keyFile);
    QString tlsSourceUrl() const;
    QString tlsListenUrl() const;

    int logins() const { return logins_; }
    int titleRequests() const { return titles_; }
    int countRequests() const { return counts_; }
    // Bytes of the stream read so far.
    qint64 streamBytes() const { return streamBytes_; }
    // The longest time between two pieces of the stream since the last forgetGaps(), in ms
    // (the time since the last piece included while a source is connected).
    qint64 longestGap() const;
    void forgetGaps();

  private:
    struct Client;
    void accept(QTcpServer* from);
    void readFrom(Client* client);
    void answer(Client* client, const QByteArray& method, const QByteArray& path);
    void feedHuge(Client* client);
    void drop(Client* client);

    QTcpServer server_;
    QTcpServer* tlsServer_ = nullptr;
    QList<Client*> clients_;
    int logins_ = 0;
    int titles_ = 0;
    int counts_ = 0;
    qint64 streamBytes_ = 0;
    QElapsedTimer clock_;
    qint64 lastPieceMs_ = -1;
    qint64 longestGapMs_ = 0;
    bool sourceOn_ = false;
    bool stoppedReading_ = false;
};

} // namespace testsupport

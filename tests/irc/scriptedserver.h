#pragma once

// An IRC server in the test process, answering as a small real one would, with knobs for
// the cases under test (CAP, SASL, nicks in use, refused joins, echo-message) and access to
// every line the client sent.

#include "irc/ircconnection.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

class ScriptedServer : public QObject {
    Q_OBJECT
  public:
    // CAP LS answer lines (each a cap list); empty: CAP is an unknown command (421).
    QList<QByteArray> capLs{"multi-prefix echo-message message-tags"};
    bool nakCaps = false;
    QByteArray saslAccount, saslPassword; // expected SASL PLAIN credentials
    QSet<QByteArray> takenNicks;
    QByteArray requiredPass;         // expected PASS; empty: none
    int joinError = 0;               // e.g. 474: refuse JOIN with it
    QByteArray names = "@Op +Voice"; // other members in 353, with prefixes
    QByteArray userHost = "~quorvel@client.example";
    bool answerPing = true;
    bool welcome = true;                                          // send 001 after NICK/USER
    QByteArray isupport = "PREFIX=(ov)@+ CHANTYPES=# NICKLEN=30"; // tokens of 005
    // Called for each line before the standard answers; return true to skip them.
    std::function<bool(const QByteArray&)> onLine;

    explicit ScriptedServer(const QSslConfiguration* tls = nullptr);
    quint16 port() const { return server_->serverPort(); }
    // Settings for a client "Carl" of this server in "#room", with timings short enough
    // for tests.
    irc::ConnectionSettings clientSettings() const;

    QList<QByteArray> lines;    // from the current client
    QList<QByteArray> allLines; // from every client in turn
    int connections = 0;
    QByteArray nick; // the client's nick as accepted
    QSet<QByteArray> ackedCaps;
    bool saslSucceeded = false;

    void send(const QByteArray& line);
    void sendToAll(const QByteArray& line) { send(line); }
    void drop(); // closes the client's connection
    // Reads nothing more from the client: what it writes piles up on its side.
    void stopReading();
    bool connected() const;
    QByteArray prefix() const { return nick + '!' + userHost; }

    // Waits (events flowing) until `done` or `ms` passed.
    static bool waitFor(const std::function<bool()>& done, int ms = 10000);
    // Waits for a line from the client starting with `head`, counted from `from` on
    // (lines index); returns its index or -1.
    int waitForLine(const QByteArray& head, int from = 0, int ms = 10000);
    int indexOf(const QByteArray& head, int from = 0) const;
    // Sends PING twice, each after the answer to the one before: the client has then handled
    // every line sent before, and what it does at once (a zero timer included) is in `lines`.
    bool roundTrip(int ms = 10000);

  private:
    void accept();
    void readLines();
    void answer(const QByteArray& line);
    void maybeWelcome();

    QTcpServer* server_;
    QTcpSocket* client_ = nullptr;
    QByteArray buffer_;
    bool gotUser_ = false, welcomed_ = false;
    QByteArray saslData_;
};

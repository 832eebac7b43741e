#pragma once

// A plain-socket IRC client for tests: another member of the room, with a parser of its
// own so that what it sees does not depend on the code under test.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <functional>

namespace testsupport {

// Pumps events (blocking, woken at least every 20 ms) until `condition` holds or
// `timeoutMs` passes; returns the condition's last value.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// One line from the server.
struct IrcLine {
    QByteArray raw;     // as received, without CR LF
    QByteArray nick;    // of the prefix, up to "!"; empty without a prefix
    QByteArray command; // e.g. "PRIVMSG", "001"
    QList<QByteArray> params;

    static IrcLine parse(const QByteArray& raw);
    QByteArray param(int i) const { return i < params.size() ? params.at(i) : QByteArray(); }
    QString text() const {
        return QString::fromUtf8(params.isEmpty() ? QByteArray() : params.last());
    }
};

// A PRIVMSG as the peer received it.
struct Said {
    QString nick;
    QString target;
    QString text;
};

class IrcPeer : public QObject {
    Q_OBJECT
  public:
    explicit IrcPeer(QString nick, QObject* parent = nullptr);
    ~IrcPeer() override;

    // Connects and registers (NICK/USER, PASS when given); waits for the welcome (001).
    bool connectTo(quint16 port, const QByteArray& password = {}, QString* error = nullptr);
    // Joins and waits for the end of the names list.
    bool join(const QString& channel);
    // One protocol line as it is (CR LF appended).
    void sendRaw(const QByteArray& line);
    void say(const QString& target, const QString& text);
    // Sends QUIT and waits until the server closes the connection.
    void quit(const QString& message = QStringLiteral("bye"));
    void abort();

    bool isConnected() const;
    QString nick() const { return nick_; }
    // Everything received, in order; a test may remember size() as a mark.
    const QList<IrcLine>& lines() const { return lines_; }
    // PRIVMSGs received from index `from` of lines() on, optionally only those by `nick`
    // and to `target`.
    QList<Said> said(const QString& nick = {}, const QString& target = {}, int from = 0) const;
    QStringList textsBy(const QString& nick, const QString& target = {}, int from = 0) const;
    // Whether `nick` said to `target`, from index `from` on, a text that begins with `start`.
    bool saidStarting(const QString& nick, const QString& target, const QString& start,
                      int from = 0) const;
    // Index of the first line from `from` on that `match` accepts, or -1.
    int find(const std::function<bool(const IrcLine&)>& match, int from = 0) const;
    // Waits until a line from `from` on matches; returns its index or -1.
    int waitForLine(const std::function<bool(const IrcLine&)>& match, int from = 0,
                    int timeoutMs = 20000);
    // Members of `channel` as the server lists them now (NAMES), prefixes dropped.
    QStringList names(const QString& channel);
    // The services account `nick` is logged in as, by WHOIS (330); empty when none.
    QString accountOf(const QString& nick);
    // Why the connection ended (socket error text or the server's ERROR), if it did.
    QString endReason() const { return endReason_; }

  private:
    void readLines();
    // Sends "COMMAND ABOUT" and waits for the `end` numeric about it; its index or -1.
    int ask(const QByteArray& command, const QString& about, const QByteArray& end);

    QString nick_;
    QTcpSocket socket_;
    QByteArray pending_;
    QList<IrcLine> lines_;
    QString endReason_;
};

} // namespace testsupport

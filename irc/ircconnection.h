#pragma once

// The IRC connection the chat client's room sits on: one server, one channel.
// The line socket carries it, the channel session speaks the protocol (registration,
// the channel, our lines paced and confirmed); this class holds the two together with the
// waits: it sends PINGs when idle, reconnects on its own and leaves with QUIT only
// (through a bouncer that detaches, and the user's other clients stay).
// A wrong password, a failed SASL login, a missing one on the first link of a run
// (required when an account is given) or a failed certificate check stops it for good
// (gaveUp); so does a channel that refuses us, but then it stays connected and an INVITE
// tries again. After a login, a server without SASL (its services away) is waited out.
// Whatever a server sends, what it keeps is bounded: lines read and written, capability
// text, open batches, members (only those present). It knows nothing of windows;
// everything it reports is a signal.

#include "irc/channelsession.h"
#include "irc/serveraddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace irc {

struct ConnectionSettings {
    ServerAddress server;
    QString nick;            // wanted nick; NAME_, NAME__ … while it is in use
    QString account;         // SASL account; empty: the nick
    QByteArray password;     // secret: never logged, shown or put in an error text
    QByteArray fingerprint;  // SHA-256 of the server certificate (32 bytes); empty: system store
    QString userName = QStringLiteral("quorvel");
    QString realName = QStringLiteral("Quorvel Player");

    int burstLines = 5;        // channel lines sent at once before their pace applies
    int lineIntervalMs = 1000; // then one line per interval, never faster
    // Everything written on a link (registration, JOIN, PING, PONG, QUIT, channel lines)
    // spends one budget: this many commands at once, then one per interval. Well inside
    // common server limits; a link closed for flooding halves it from then on.
    int sendBurst = 5;
    int sendIntervalMs = 1500;
    int idlePingMs = 120000;        // silence before we PING
    int pingTimeoutMs = 60000;      // no answer to a PING of ours within this: dead
    int echoWaitMs = 10000;         // no echo of our lines within this (PINGs answered): none will come
    int reconnectMinMs = 1000;      // first retry; doubles up to reconnectMaxMs, with jitter
    int reconnectMaxMs = 60000;
    int stableLinkMs = 60000;       // a link that held this long starts the retries small again
    int rejoinAfterKickMs = 5000;
    int registrationTimeoutMs = 60000; // connected but not registered within this: retry
    int capWaitMs = 5000;           // wait for an answer to CAP LS / CAP REQ, then go on without
    int quitWaitMs = 2000;          // after QUIT, wait this long for the server to close
};

enum class State {
    Disconnected, // not connected; a retry may be pending (see retryInMs)
    Connecting,   // TCP/TLS under way
    Registering,  // connected, CAP/SASL/NICK/USER under way
    Registered,   // 001 seen, channel not (yet) joined
    Joined,       // in the channel, names known
    Closed,       // close() finished; nothing more happens
};

class IrcConnection : public QObject {
    Q_OBJECT
  public:
    explicit IrcConnection(ConnectionSettings settings, QObject* parent = nullptr);
    ~IrcConnection() override;

    // Starts connecting; from then on it reconnects by itself until close().
    void open();
    // Sends what is queued (at most `drainMs` more), then QUIT, then disconnects and
    // emits closed(). Safe to call in any state; a second call only shortens nothing.
    void close(int drainMs = 5000, const QString& quitMessage = QStringLiteral("Quorvel Player"));

    // Says `text` (any characters) in the channel as PRIVMSG: CR, LF and NUL become
    // blanks, a text too long for one line goes out as several, in order, paced. `typed`:
    // the user typed it, so it goes ahead of the program's queued lines (still paced).
    // Returns the id that channelTextDelivered will carry; 0: dropped (never joined yet,
    // closing, or out of the channel with its lines waiting for the rejoin full).
    quint64 sendChannelText(const QString& text, bool typed = false);
    // The same as a CTCP ACTION ("/me").
    quint64 sendChannelAction(const QString& text, bool typed = false);

    State state() const;
    bool isJoined() const { return state() == State::Joined; }
    QString nick() const;       // the nick the server accepted; empty before 001
    QString channel() const;    // with its "#"
    QStringList members() const; // order of arrival, prefixes (@, + …) dropped; includes us
    int memberCount() const;
    QStringList enabledCaps() const;
    int queuedLines() const;    // lines waiting for the pace
    int retryInMs() const;      // time left until the next connection attempt; -1: none pending

  signals:
    void stateChanged(irc::State state);
    // One human-readable line for each change of state, e.g. "connecting to HOST:PORT",
    // "registered as NICK", "joined #room", "disconnected: REASON, retry in N s",
    // "cannot join #room: banned"; never holds the password.
    void status(const QString& line);
    void nickChanged(const QString& nick);
    void membersChanged();
    // A PRIVMSG (or CTCP ACTION) to the channel from someone else, or from our nick when it
    // is not an echo of what this connection sent; text decoded as UTF-8, else cp1252.
    void channelLine(const irc::ChannelLine& line);
    // All pieces of a sendChannelText/Action are in: echoed by the server (echo-message)
    // or else vouched for by the answer to a PING written after them; or all are written
    // when the user types a line (which is carried out as typed, so after them). `text` is the whole
    // text as given, CR/LF/NUL made blanks.
    void channelTextDelivered(quint64 id, const QString& text);
    // A text that will not get there: refused twice, or still waiting when closed.
    void channelTextNotDelivered(quint64 id, const QString& text);
    // It will not get into the channel by itself any more: a configuration error (it
    // stopped) or the channel refused us (still connected; an INVITE tries again).
    void gaveUp(const QString& reason);
    // Something the server refused or told us (404, 482 …, NOTICE to us), as text.
    void serverNotice(const QString& text);
    // The queue of paced lines became empty.
    void drained();
    // close() has finished.
    void closed();

  private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace irc

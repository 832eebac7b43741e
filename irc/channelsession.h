#pragma once

// The protocol of one channel on one server, over the links that carry it: registration,
// the channel (join, names, members, kick, invite, refusal), lines said in it, our own
// lines paced, confirmed and sent again, PING and PONG. Pure: messages and calls in,
// actions out (lines to write, members changed, lines said, texts delivered or given up,
// state to take, waits to arm); the caller owns the socket and the timers, and gives the
// time. Every message goes through one table.

#include "common/reconnectpolicy.h"
#include "irc/historyfilter.h"
#include "irc/memberlist.h"
#include "irc/message.h"
#include "irc/ownlines.h"
#include "irc/registration.h"
#include "irc/sendbudget.h"
#include "irc/sendqueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace irc {

// A line said in the channel by someone (or by us from another client).
struct ChannelLine {
    QString nick;
    // Said under our nick (as the server folds nicks): by the owner from another client.
    // Only such a line may be taken as the signed-on user's, whatever its nick reads as.
    bool fromUs = false;
    QString text;        // formatting codes kept
    bool action = false; // CTCP ACTION ("/me")
    // Replayed, not said now: a playback/chathistory batch, a time tag before our join,
    // or between a bouncer's playback markers. Never to be obeyed.
    bool history = false;
    QDateTime time; // from the server's time tag; invalid when it sent none
};

class ChannelSession {
  public:
    struct Config {
        QByteArray channel;
        Registration::Config registration;
        int burstLines = 5;
        int lineIntervalMs = 1000;
        int rejoinAfterKickMs = 5000; // doubling after each kick up to rejoinMaxMs
        int rejoinMaxMs = 60000;
        int stableLinkMs = 60000;     // in the channel this long: the next rejoin is quick again
        // A server that took echo-message and has echoed none of our lines this long after
        // them, while it answers PINGs, does not echo: PINGs confirm our lines instead.
        int echoWaitMs = 10000;
        // Once in the channel, lines said while the link is down wait for the next one, up
        // to this many in all; past that they are refused.
        int offlineLines = 100;
    };

    // Where the channel stands, as the caller shows it.
    enum class Standing { None, Registered, Joined };

    // What to do after a message or a call, in this order.
    struct Actions {
        QList<QByteArray> paced;         // channel lines the budget let go: write them first
        QList<QByteArray> send;          // lines to write as the budget lets them, in order
        std::optional<QString> nick;     // the nick we go by (after 001 or our NICK)
        QStringList status;              // lines for people
        QStringList notices;             // what the server refused or told us
        QList<OwnLines::Delivered> delivered; // our texts known to be in the channel
        QList<OwnLines::Delivered> givenUp;   // our texts that will not get there
        QList<ChannelLine> lines;        // said in the channel by others
        QString failure;                 // not empty: end the link for this reason
        bool stop = false;               // with failure: retrying cannot help
        std::optional<Standing> standing; // take this standing ...
        QString standingLine;            // ... saying this
        QString gaveUp;                  // it will not get into the channel by itself
        bool membersChanged = false;
        int rejoinInMs = -1;             // JOIN again (rejoin()) after this long
        std::optional<bool> capWait;     // (re)start (true) or stop the wait for CAP answers
        bool pump = false;               // lines may go now: call pump()
        int echoCheckInMs = -1;          // call echoCheck() after this long
    };

    explicit ChannelSession(Config config);

    // A new link is up: registration begins. `saslExpected`: a login was made on an earlier
    // link of this run, so a server that lacks SASL now is only not ready yet.
    Actions linkUp(bool saslExpected);
    // The link ended: what was written and not known taken goes first again next time.
    Actions linkLost();
    // `nowMs`: a steady clock's time, for the waits that the protocol bounds.
    Actions onMessage(const Message& m, qint64 nowMs = 0);
    Actions capTimeout();
    Actions rejoin();

    // Queues `text` for the channel (the caller has made CR/LF/NUL blanks); its id, or 0
    // when not in the channel: never yet in this run, or out of it with the offline lines
    // full. An empty text has nothing to wait for: `doneAtOnce`.
    quint64 say(const QString& text, bool action, bool typed, bool* doneAtOnce);
    // Writes what the pace lets go at `nowMs`, and after it, where the server does not
    // echo, a PING whose answer confirms it (one outstanding at a time). `waitMs` gets the time
    // until the next line may go (-1: none waits); `drained` whether the queue became empty by this
    // call. Every line written spends `budget`, which is the link's for all it sends; the queue's
    // own pace holds too.
    Actions pump(qint64 nowMs, SendBudget& budget, qint64* waitMs, bool* drained);
    // The user types a line: it is carried out now, so what was written before it counts as
    // said before it (`delivered`), known in or not.
    Actions typedAhead();
    // The server will not echo (found out late): lines are confirmed by PONG from now on.
    Actions stopAwaitingEchoes();
    // The wait for a first echo is over: a PING whose answer, with still no echo before it,
    // shows that the server does not echo.
    Actions echoCheck();
    // The end: everything queued or not known to be in is given up.
    Actions giveUpAll();

    bool registered() const { return reg_ && reg_->isRegistered(); }
    bool joined() const { return standing_ == Standing::Joined; }
    bool loggedIn() const { return reg_ && reg_->loggedIn(); }
    QByteArray nick() const { return reg_ ? reg_->nick() : QByteArray(); }
    QList<QByteArray> members() const { return members_.names(); }
    qsizetype memberCount() const { return members_.size(); }
    QList<QByteArray> enabledCaps() const { return reg_ ? reg_->enabledCaps() : QList<QByteArray>(); }
    bool waitingForCaps() const { return reg_ && reg_->waitingForCaps(); }
    int queuedLines() const { return queue_.size(); }
    bool hasQueued() const { return !queue_.empty(); }
    // The longest line the server takes, CR LF included.
    int lineLimit() const;
    // The longest line we write: the server's, or where that cannot carry the shortest
    // piece of our text, as long as that line (within 512): our text is never cut.
    int writeLimit() const;
    // Why the server ended the link (ERROR, KILL); empty when it did not say.
    const QString& serverReason() const { return serverReason_; }

  private:
    using Handler = void (ChannelSession::*)(const Message&, const QByteArray& from, Actions&);
    struct Entry {
        QByteArrayView command;
        Handler handler;
    };
    static const Entry table[];

    void onRegistration(const Message& m, const QByteArray&, Actions& a);
    void onPing(const Message& m, const QByteArray&, Actions& a);
    void onPong(const Message& m, const QByteArray&, Actions& a);
    void onSupport(const Message& m, const QByteArray&, Actions& a);
    void onHostHidden(const Message& m, const QByteArray&, Actions& a);
    void onNames(const Message& m, const QByteArray&, Actions& a);
    void onNamesEnd(const Message& m, const QByteArray&, Actions& a);
    void onJoinRefused(const Message& m, const QByteArray&, Actions& a);
    void onCannotSend(const Message& m, const QByteArray&, Actions& a);
    void onInvite(const Message& m, const QByteArray& from, Actions& a);
    void onBouncerStatus(const QByteArray& text, Actions& a);
    void onNotice(const Message& m, const QByteArray& from, Actions& a);
    void onBatch(const Message& m, const QByteArray&, Actions& a);
    void onJoin(const Message& m, const QByteArray& from, Actions& a);
    void onPart(const Message& m, const QByteArray& from, Actions& a);
    void onKick(const Message& m, const QByteArray& from, Actions& a);
    void onQuit(const Message& m, const QByteArray& from, Actions& a);
    void onNick(const Message& m, const QByteArray& from, Actions& a);
    void onKill(const Message& m, const QByteArray&, Actions& a);
    void onError(const Message& m, const QByteArray&, Actions& a);
    void onPrivmsg(const Message& m, const QByteArray& from, Actions& a);
    void onOtherNumeric(const Message& m, const QByteArray&, Actions& a);

    bool apply(const Registration::Step& step, Actions& a);
    void onRegistered(Actions& a);
    void join(Actions& a);
    void inChannel(Actions& a);
    void leftChannel(const QString& why, Actions& a);
    void membersTouched(Actions& a) const;
    bool isUs(QByteArrayView who) const;
    bool isOurChannel(QByteArrayView name) const;
    bool echoes() const;
    int textBudget(bool action) const;
    void refusedLines(Actions& a);
    void echoesNeverCame(Actions& a);
    void askConfirmation(Actions& a);
    bool queuePaused(qint64 waitMs) const;

    Config c_;
    std::optional<Registration> reg_;
    SendQueue queue_;
    OwnLines own_;
    common::ReconnectPolicy rejoin_; // rejoins after kicks back off like reconnects
    qint64 now_ = 0;         // of the message being handled
    // Of the current link: an echo of ours has come; the wait for one runs; none will come.
    bool echoSeen_ = false;
    bool echoCheckArmed_ = false;
    bool echoesMissing_ = false;
    bool confirmPingOut_ = false; // a PING confirming our lines is unanswered

    // Of the current link.
    ServerSupport support_;
    QByteArray ownUser_, ownHost_; // as the server shows us to others
    MemberList members_;
    HistoryFilter history_;
    Standing standing_ = Standing::None;
    bool namesDone_ = false; // the NAMES after our JOIN are complete
    bool joinSeen_ = false;
    bool joinRefused_ = false;
    bool holding_ = false;   // lines were refused: none goes until we are in again
    bool beenIn_ = false;    // in the channel once this run: lines said while out wait
    bool oversizePingSaid_ = false;
    QString serverReason_;
};

// "404 nick #room :Cannot send to channel" -> "#room: Cannot send to channel (404)"
QString numericText(const Message& m);

} // namespace irc

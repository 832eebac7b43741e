// The channel session without sockets: a table of message sequences, each with every
// action the session takes, in order.

#include "irc/channelsession.h"

#include <gtest/gtest.h>

using namespace irc;

namespace {

// Plays a sequence on a session and writes down every action, as the connection would
// carry it out (a pump when asked, the clock given).
class SessionRun {
  public:
    // Takes the session through capabilities, registration, join and names list, then clears the
    // log, so a case starts with Carl and Op in #room and logs only its own steps. The echo flag
    // picks the capability the server offers, and with it how lines are confirmed: by their echo,
    // or by the PONG to a PING.
    explicit SessionRun(bool echo) : session(config()) {
        take(session.linkUp(false));
        feed(echo ? ":srv CAP * LS :echo-message" : ":srv CAP * LS :multi-prefix");
        feed(echo ? ":srv CAP * ACK :echo-message" : ":srv CAP * ACK :multi-prefix");
        feed(":srv 001 Carl :hi");
        feed(":Carl!q@host JOIN #room");
        feed(":srv 353 Carl = #room :Carl @Op");
        feed(":srv 366 Carl #room :End");
        log.clear();
    }

    static ChannelSession::Config config() {
        ChannelSession::Config c;
        c.channel = "#room";
        c.registration = {"Carl", "quorvel", "Quorvel Player", {}, {}};
        // Two lines may go at once and the next one 1000 ms later: of a, b and c said at time 0, c
        // leaves at the step "at 1000".
        c.burstLines = 2;
        c.lineIntervalMs = 1000;
        c.rejoinAfterKickMs = 5000;
        // With the link down, a third waiting line is refused; the case with a, b and c then logs
        // "refused to queue c".
        c.offlineLines = 2;
        return c;
    }

    // "<< LINE" from the server, "say TEXT", "type TEXT", "at MS", "drop", "up".
    void step(const QByteArray& s) {
        if (s.startsWith("<< ")) {
            feed(s.mid(3));
        } else if (s.startsWith("say ") || s.startsWith("type ")) {
            // Cuts at the first blank only, so the text may hold blanks itself.
            const QString text = QString::fromUtf8(s.mid(s.indexOf(' ') + 1));
            bool done = false;
            // The third argument is true for "type" and marks a line of the user's, which
            // overtakes the program's waiting lines. What comes back in done is not looked at;
            // only a refusal is logged.
            if (!session.say(text, false, s.startsWith("type "), &done))
                log << "refused to queue " + text.toUtf8();
            pump();
        } else if (s.startsWith("at ")) {
            // The clock moves only here. Without an "at" step everything happens at time 0, and
            // lines held back by the pace stay held.
            now = s.mid(3).toLongLong();
            pump();
        } else if (s == "drop") {
            take(session.linkLost());
        } else if (s == "up") {
            take(session.linkUp(false));
        } else if (s == "no echo") {
            // This step and "echo check" call the session directly, in place of a timer, so a case
            // decides at which point of the sequence the wait for an echo is over.
            take(session.stopAwaitingEchoes());
        } else if (s == "echo check") {
            take(session.echoCheck());
        } else {
            // A mistyped step fails its case instead of being skipped unnoticed.
            ADD_FAILURE() << "unknown step " << s.constData();
        }
    }

    // The parsed message is dereferenced at once, so a step must hold a line that parseMessage()
    // accepts.
    void feed(const QByteArray& line) { take(session.onMessage(*parseMessage(line))); }

    // Works together with take(): pump() hands its actions to take(), and take() calls pump()
    // again when they ask for it, so one step can run several rounds until no more are asked for.
    void pump() {
        qint64 wait = 0;
        bool drained = false;
        take(session.pump(now, budget, &wait, &drained));
    }

    // Writes one set of actions in the fixed order below, whatever order the session filled them
    // in. Expected lists must follow it: after a refused line "> JOIN #room" stands before the
    // status that explains it, and after the welcome the JOIN stands before "nick Carl".
    void take(const ChannelSession::Actions& a) {
        // Paced lines come first and look the same in the log as those sent at once, so the log
        // does not tell the two kinds apart.
        for (const QByteArray& l : a.paced)
            log << "> " + l;
        for (const QByteArray& l : a.send)
            log << "> " + l;
        if (a.nick)
            log << "nick " + a.nick->toUtf8();
        for (const QString& s : a.status)
            log << "status " + s.toUtf8();
        for (const QString& s : a.notices)
            log << "notice " + s.toUtf8();
        for (const auto& d : a.delivered)
            log << "delivered " + d.text.toUtf8();
        for (const auto& d : a.givenUp)
            log << "not delivered " + d.text.toUtf8();
        // The history mark keeps old commands from looking new: Carl's ".play" inside a
        // chathistory batch is logged as history, the same text outside a batch as a line.
        for (const ChannelLine& l : a.lines)
            log << (l.history ? "history " : "line ") + l.nick.toUtf8() + ": " + l.text.toUtf8();
        if (!a.failure.isEmpty())
            log << "failure " + a.failure.toUtf8();
        // Any standing other than Joined is logged as "out", the one right after registration
        // included, when the JOIN has been sent but not yet answered.
        if (a.standing)
            log << (*a.standing == ChannelSession::Standing::Joined ? "joined: " : "out: ") +
                       a.standingLine.toUtf8();
        if (!a.gaveUp.isEmpty())
            log << "gave up " + a.gaveUp.toUtf8();
        // With nobody left, as after a kick or a lost link, this gives "members " with the blank
        // at its end, and the tables spell it that way.
        if (a.membersChanged)
            log << "members " + session.members().join(' ');
        // A negative value means that no rejoin is planned; 0 would be logged as one.
        if (a.rejoinInMs >= 0)
            log << "rejoin in " + QByteArray::number(a.rejoinInMs);
        // Has to stay last: what this pump sends is a consequence of the actions above and belongs
        // after them in the log.
        if (a.pump)
            pump();
    }

    ChannelSession session;
    SendBudget budget{100, 0}; // the session's own pace alone
    QByteArrayList log;
    qint64 now = 0;
};

// The expected list is the whole log of a case, so an action too many fails it just as a missing
// one does.
struct Case {
    const char* name;
    bool echo;
    QByteArrayList steps;
    QByteArrayList expected;
};

} // namespace

TEST(ChannelSession, MessageSequencesAndTheirActions) {
    // Two cases traced. User's lines: r1 and r2 use up the burst, ".pause" goes at 1000 ahead of
    // r3, r3 goes at 2000, and r4 is still waiting at the end. Line refused before the join: the
    // first 404 brings JOIN and a PING, the second adds nothing to the log, and b waits too; a
    // then goes out again before b, which the pace holds until 1000.
    const Case cases[] = {
        {"members come, go and change names", true,
         {"<< :Dave!d@h JOIN #room", "<< :Dave!d@h NICK Dave2", "<< :Op!o@h PART #room",
          "<< :Eve!e@h JOIN #other", "<< :Dave2!d@h QUIT :bye"},
         {"members Carl Op Dave", "members Carl Op Dave2", "members Carl Dave2", "members Carl"}},
        {"a line of someone, an action, a line elsewhere, our old line played back", true,
         {"<< :Dave!d@h PRIVMSG #room :hi", "<< :Dave!d@h PRIVMSG #room :\x01" "ACTION waves\x01",
          "<< :Dave!d@h PRIVMSG #other :not ours", "<< :Carl!q@h PRIVMSG #room :.play",
          "<< BATCH +b1 chathistory #room", "<< @batch=b1 :Carl!q@h PRIVMSG #room :.play",
          "<< BATCH -b1"},
         {"line Dave: hi", "line Dave: waves", "line Carl: .play", "history Carl: .play"}},
        {"a batch never opened or closed already: history", true,
         {"<< @batch=b1 :Carl!q@h PRIVMSG #room :.play", "<< BATCH +n1 netsplit a b",
          "<< @batch=n1 :Carl!q@h PRIVMSG #room :.vol?", "<< BATCH -n1",
          "<< @batch=n1 :Carl!q@h PRIVMSG #room :.exit"},
         {"history Carl: .play", "line Carl: .vol?", "history Carl: .exit"}},
        {"kicked: out, rejoins later, and is in again after the names", true,
         {"<< :Op!o@h KICK #room Carl :out", "<< :Carl!q@h JOIN #room",
          "<< :srv 353 Carl = #room :Carl @Op", "<< :srv 366 Carl #room :End"},
         {"out: kicked from #room by Op (out), rejoining in 5 s", "members ", "rejoin in 5000",
          "joined: joined #room", "members Carl Op"}},
        {"a refused join, then an invitation", true,
         {"<< :Op!o@h KICK #room Carl :out", "<< :srv 473 Carl #room :Cannot join (+i)",
          "<< :Op!o@h INVITE Carl #room"},
         {"out: kicked from #room by Op (out), rejoining in 5 s", "members ", "rejoin in 5000",
          "status cannot join #room: the channel is invite-only",
          "gave up cannot join #room: the channel is invite-only", "> JOIN #room",
          "status invited to #room by Op"}},
        {"echoes confirm our lines, once; the same text again is a line from another client",
         true,
         {"say one", "<< :Carl!q@h PRIVMSG #room :one", "<< :Carl!q@h PRIVMSG #room :one",
          "<< :Carl!q@h PRIVMSG #room :one"},
         {"> PRIVMSG #room :one", "delivered one", "line Carl: one"}},
        {"without echo a PONG confirms, one PING out at a time, and the pace holds the third "
         "line",
         false,
         {"say a", "say b", "say c", "<< :srv PONG srv :quorvel-1", "at 1000",
          "<< :srv PONG srv :quorvel-2"},
         {"> PRIVMSG #room :a", "> PING quorvel-1", "> PRIVMSG #room :b", "delivered a",
          "> PRIVMSG #room :c", "> PING quorvel-2", "delivered b", "delivered c"}},
        {"lines not confirmed when the link drops go first on the next link, then those "
         "said while it was down", false,
         {"say a", "<< :srv PONG srv :quorvel-1", "say b", "drop", "say c", "up",
          "<< :srv CAP * LS :multi-prefix", "<< :srv CAP * ACK :multi-prefix",
          "<< :srv 001 Carl :hi", "<< :Carl!q@h JOIN #room", "<< :srv 366 Carl #room :End",
          "say d", "at 1000"},
         {"> PRIVMSG #room :a", "> PING quorvel-1", "delivered a", "> PRIVMSG #room :b",
          "> PING quorvel-2", "members ", "> CAP LS 302",
          "> CAP REQ :multi-prefix", "> NICK Carl", "> USER quorvel 0 * :Quorvel Player",
          "> CAP END", "> JOIN #room", "nick Carl", "out: registered as Carl",
          "joined: joined #room", "members Carl", "> PRIVMSG #room :b", "> PRIVMSG #room :c",
          "> PING quorvel-3", "> PRIVMSG #room :d"}},
        {"while the link is down only so many lines wait", false,
         {"drop", "say a", "say b", "say c"},
         {"members ", "refused to queue c"}},
        {"a line refused before the join goes again after it, once", true,
         {"say a", "<< :srv 404 Carl #room :You cannot send external messages",
          "<< :srv 404 Carl #room :You cannot send external messages",
          "say b", "<< :Carl!q@h JOIN #room", "<< :srv 366 Carl #room :End",
          "<< :srv PONG srv :quorvel-rejoin", "at 1000",
          "<< :Carl!q@h PRIVMSG #room :a", "<< :Carl!q@h PRIVMSG #room :b"},
         {"> PRIVMSG #room :a", "> JOIN #room", "> PING quorvel-rejoin",
          "status not in #room: joining again before the lines go",
          "notice #room: You cannot send external messages (404)", "members Carl",
          "> PRIVMSG #room :a", "> PRIVMSG #room :b", "delivered a", "delivered b"}},
        {"a line refused twice is given up", true,
         {"say a", "<< :srv 404 Carl #room :Cannot send to channel (+m)",
          "<< :srv PONG srv :quorvel-rejoin",
          "<< :srv 404 Carl #room :Cannot send to channel (+m)"},
         {"> PRIVMSG #room :a", "> JOIN #room", "> PING quorvel-rejoin",
          "status not in #room: joining again before the lines go",
          "notice #room: Cannot send to channel (+m) (404)", "> PRIVMSG #room :a",
          "notice #room: Cannot send to channel (+m) (404)", "not delivered a"}},
        {"a bouncer away from the server: lost lines wait until it is back in", false,
         {"say a", "<< :*status!znc@znc.in PRIVMSG Carl :Disconnected from IRC. Reconnecting...",
          "<< :*status!znc@znc.in PRIVMSG Carl :Your message to #room got lost, you are not "
          "connected to IRC!",
          "<< :srv PONG srv :quorvel-1", "at 1000", "say b",
          "<< :Carl!q@h JOIN #room", "<< :srv 366 Carl #room :End",
          "<< :srv PONG srv :quorvel-2"},
         {"> PRIVMSG #room :a", "> PING quorvel-1",
          "status the bouncer is away from the server: lines wait until it is back in #room",
          "members Carl", "> PRIVMSG #room :a", "> PRIVMSG #room :b", "> PING quorvel-2",
          "delivered a", "delivered b"}},
        {"the user's lines go ahead of the program's", false,
         {"say r1", "say r2", "say r3", "say r4", "type .pause", "at 1000", "at 2000"},
         {"> PRIVMSG #room :r1", "> PING quorvel-1", "> PRIVMSG #room :r2",
          "> PRIVMSG #room :.pause", "> PRIVMSG #room :r3"}},
        {"a server that takes echo-message and echoes nothing: a PING after the wait tells, "
         "PINGs confirm from then on, and a late echo is no line",
         true,
         {"say a", "echo check", "<< :srv PONG srv :quorvel-echo", "<< :srv PONG srv :quorvel-1",
          "<< :Carl!q@h PRIVMSG #room :a", "say b"},
         {"> PRIVMSG #room :a", "> PING quorvel-echo", "> PING quorvel-1",
          "status the server took echo-message but echoes nothing: lines are confirmed by PING "
          "instead",
          "delivered a", "> PRIVMSG #room :b", "> PING quorvel-2"}},
        {"an echo before the wait is over: no check", true,
         {"say a", "<< :Carl!q@h PRIVMSG #room :a", "echo check"},
         {"> PRIVMSG #room :a", "delivered a"}},
        {"a server found not to echo: a PING confirms what waits for echoes", true,
         {"say a", "no echo", "<< :srv PONG srv :quorvel-1"},
         {"> PRIVMSG #room :a", "> PING quorvel-1", "delivered a"}},
        {"notices to us lose their formatting", true,
         {"<< :NickServ!s@services NOTICE Carl :This nickname is \x02registered\x02"},
         {"notice NickServ: This nickname is registered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so PING numbers start at 1 again and no waiting line
        // carries over.
        SessionRun run(c.echo);
        for (const QByteArray& s : c.steps)
            run.step(s);
        // Compared as one text with a line per action, so that a failure shows which lines differ.
        EXPECT_EQ(run.log.join("\n").toStdString(), c.expected.join("\n").toStdString());
    }
}

#include "irc/channelsession.h"

#include "common/textcodec.h"

#include <algorithm>

namespace irc {

using common::blankLineBreaks;
using common::decodeText;

namespace {

// Without a JOIN echo we cannot know our host as the others see it: assume the longest usual.
constexpr int assumedHostBytes = 63;
constexpr int maxLineBytes = 512;
// However short the server's lines, a piece of our text carries at least this much.
constexpr int minPieceBytes = 32;
// Our own PINGs' tokens: the answer to one sent after a playback marker ends the playback;
// one after our JOIN tells the server's time where nothing else has (every message's time
// tag is taken as it comes).
constexpr QByteArrayView markerPingToken = "quorvel-playback";
constexpr QByteArrayView clockPingToken = "quorvel-clock";
// The PING whose answer, with no echo before it, shows that the server does not echo.
constexpr QByteArrayView echoPingToken = "quorvel-echo";
// Where the server does not echo, a PING confirms our lines once this many wait for one,
// or when the queue pauses: it is empty, or its next line waits this long.
constexpr int confirmAfterLines = 8;
constexpr qint64 queuePauseMs = 3000;
// A line not known to be in when its link drops goes again on the next, at most this often.
constexpr int maxResends = 2;

QString joinReason(int code, const QString& serverText) {
    switch (code) {
    case 471:
        return QStringLiteral("the channel is full");
    case 473:
        return QStringLiteral("the channel is invite-only");
    case 474:
        return QStringLiteral("banned");
    case 475:
        return QStringLiteral("bad channel key");
    default:
        return serverText;
    }
}

// Who a bouncer's own messages come from.
constexpr QByteArrayView bouncerStatus = "*status";
// The PING after a JOIN made because our lines were refused.
constexpr QByteArrayView holdToken = "quorvel-rejoin";

QString seconds(int ms) {
    return QString::number(qRound(ms / 1000.0));
}

} // namespace

QString numericText(const Message& m) {
    QStringList middle;
    for (qsizetype i = 1; i + 1 < m.params.size(); ++i)
        middle << decodeText(m.params[i]);
    QString text = middle.join(u' ');
    const QString last = m.params.size() >= 2 ? decodeText(m.params.last()) : QString();
    if (!last.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + last;
    return text + QStringLiteral(" (") + QString::fromLatin1(m.command) + u')';
}

// The numerics the session answers, by their usual names.
namespace numeric {
constexpr QByteArrayView RPL_WELCOME = "001";
constexpr QByteArrayView RPL_ISUPPORT = "005";
constexpr QByteArrayView RPL_NAMREPLY = "353";
constexpr QByteArrayView RPL_ENDOFNAMES = "366";
constexpr QByteArrayView RPL_HOSTHIDDEN = "396";
constexpr QByteArrayView ERR_NOSUCHCHANNEL = "403";
constexpr QByteArrayView ERR_CANNOTSENDTOCHAN = "404";
constexpr QByteArrayView ERR_TOOMANYCHANNELS = "405";
constexpr QByteArrayView ERR_UNKNOWNCOMMAND = "421";
constexpr QByteArrayView ERR_ERRONEUSNICKNAME = "432";
constexpr QByteArrayView ERR_NICKNAMEINUSE = "433";
constexpr QByteArrayView ERR_NICKCOLLISION = "436";
constexpr QByteArrayView ERR_NOTONCHANNEL = "442";
constexpr QByteArrayView ERR_NOTREGISTERED = "451";
constexpr QByteArrayView ERR_PASSWDMISMATCH = "464";
constexpr QByteArrayView ERR_CHANNELISFULL = "471";
constexpr QByteArrayView ERR_INVITEONLYCHAN = "473";
constexpr QByteArrayView ERR_BANNEDFROMCHAN = "474";
constexpr QByteArrayView ERR_BADCHANNELKEY = "475";
constexpr QByteArrayView ERR_BADCHANMASK = "476";
constexpr QByteArrayView ERR_NEEDREGGEDNICK = "477";
constexpr QByteArrayView ERR_SECUREONLYCHAN = "489";
constexpr QByteArrayView RPL_LOGGEDIN = "900";
constexpr QByteArrayView ERR_NICKLOCKED = "902";
constexpr QByteArrayView RPL_SASLSUCCESS = "903";
constexpr QByteArrayView ERR_SASLFAIL = "904";
constexpr QByteArrayView ERR_SASLTOOLONG = "905";
constexpr QByteArrayView ERR_SASLABORTED = "906";
constexpr QByteArrayView ERR_SASLALREADY = "907";
constexpr QByteArrayView RPL_SASLMECHS = "908";
} // namespace numeric

// Every message the session answers, registration's among them; any other goes to
// onOtherNumeric.
const ChannelSession::Entry ChannelSession::table[] = {
    // Registration: capabilities, SASL, the nick, the password, the welcome.
    {"CAP", &ChannelSession::onRegistration},                         // LS / ACK / NAK / NEW / DEL
    {"AUTHENTICATE", &ChannelSession::onRegistration},                // the SASL exchange
    {numeric::RPL_WELCOME, &ChannelSession::onRegistration},          // registered: join
    {numeric::ERR_UNKNOWNCOMMAND, &ChannelSession::onRegistration},   // no CAP: go on without
    {numeric::ERR_NOTREGISTERED, &ChannelSession::onRegistration},    // likewise (NICK first)
    {numeric::ERR_ERRONEUSNICKNAME, &ChannelSession::onRegistration}, // nick refused: another
    {numeric::ERR_NICKNAMEINUSE, &ChannelSession::onRegistration},    // NAME_, NAME__ …
    {numeric::ERR_NICKCOLLISION, &ChannelSession::onRegistration},    // likewise
    {numeric::ERR_PASSWDMISMATCH, &ChannelSession::onRegistration},   // wrong password: stop
    {numeric::RPL_LOGGEDIN, &ChannelSession::onRegistration},         // SASL: logged in (noted)
    {numeric::ERR_NICKLOCKED, &ChannelSession::onRegistration},       // SASL failed: stop
    {numeric::RPL_SASLSUCCESS, &ChannelSession::onRegistration},      // SASL done: CAP END
    {numeric::ERR_SASLFAIL, &ChannelSession::onRegistration},         // SASL failed: stop
    {numeric::ERR_SASLTOOLONG, &ChannelSession::onRegistration},      // likewise
    {numeric::ERR_SASLABORTED, &ChannelSession::onRegistration},      // likewise
    {numeric::ERR_SASLALREADY, &ChannelSession::onRegistration},      // logged in already
    {numeric::RPL_SASLMECHS, &ChannelSession::onRegistration},        // mechanisms (noted)
    // The link.
    {"PING", &ChannelSession::onPing}, // answered at once, as it came
    {"PONG", &ChannelSession::onPong}, // our PINGs: lines confirmed, playback over, no echo
    {numeric::RPL_ISUPPORT, &ChannelSession::onSupport},      // CASEMAPPING, PREFIX, LINELEN …
    {numeric::RPL_HOSTHIDDEN, &ChannelSession::onHostHidden}, // our host as others see it
    // The channel.
    {numeric::RPL_NAMREPLY, &ChannelSession::onNames},              // members after our JOIN
    {numeric::RPL_ENDOFNAMES, &ChannelSession::onNamesEnd},         // in: lines may go
    {numeric::ERR_NOSUCHCHANNEL, &ChannelSession::onJoinRefused},   // JOIN refused: give up
    {numeric::ERR_TOOMANYCHANNELS, &ChannelSession::onJoinRefused}, // likewise
    {numeric::ERR_CHANNELISFULL, &ChannelSession::onJoinRefused},   // +l
    {numeric::ERR_INVITEONLYCHAN, &ChannelSession::onJoinRefused},  // +i: an INVITE helps
    {numeric::ERR_BANNEDFROMCHAN, &ChannelSession::onJoinRefused},  // +b: an INVITE helps
    {numeric::ERR_BADCHANNELKEY, &ChannelSession::onJoinRefused},   // +k
    {numeric::ERR_BADCHANMASK, &ChannelSession::onJoinRefused},     // no such channel name
    {numeric::ERR_NEEDREGGEDNICK, &ChannelSession::onJoinRefused},  // +R: log in first
    {numeric::ERR_SECUREONLYCHAN, &ChannelSession::onJoinRefused},  // +z: TLS only
    {numeric::ERR_CANNOTSENDTOCHAN, &ChannelSession::onCannotSend}, // our line refused: rejoin
    {numeric::ERR_NOTONCHANNEL, &ChannelSession::onCannotSend},     // likewise
    {"PRIVMSG", &ChannelSession::onPrivmsg}, // a line said, an echo of ours, the bouncer's
    {"NOTICE", &ChannelSession::onNotice},   // to us or the channel; the bouncer's status
    {"BATCH", &ChannelSession::onBatch},     // playback and history batches
    {"JOIN", &ChannelSession::onJoin},       // ours: in (names follow); others': a member
    {"PART", &ChannelSession::onPart},       // ours: out, rejoin; others': gone
    {"KICK", &ChannelSession::onKick},       // ours: out, rejoin after a wait
    {"QUIT", &ChannelSession::onQuit},       // a member gone
    {"NICK", &ChannelSession::onNick},       // a member renamed, or we
    {"INVITE", &ChannelSession::onInvite},   // after a refusal: join again
    {"KILL", &ChannelSession::onKill},       // the reason the link ends
    {"ERROR", &ChannelSession::onError},     // the link ends now: why
};

ChannelSession::ChannelSession(Config config)
    : c_(std::move(config)), queue_(c_.burstLines, c_.lineIntervalMs),
      rejoin_(c_.rejoinAfterKickMs, std::max(c_.rejoinAfterKickMs, c_.rejoinMaxMs),
              c_.stableLinkMs) {}

// ---- the link ----

ChannelSession::Actions ChannelSession::linkUp(bool saslExpected) {
    Actions a;
    Registration::Config rc = c_.registration;
    rc.saslExpected = saslExpected;
    reg_.emplace(std::move(rc));
    support_ = ServerSupport();
    ownUser_.clear();
    ownHost_.clear();
    members_.clear();
    history_ = HistoryFilter();
    standing_ = Standing::None;
    namesDone_ = joinSeen_ = joinRefused_ = holding_ = oversizePingSaid_ = false;
    echoSeen_ = echoCheckArmed_ = echoesMissing_ = false;
    serverReason_.clear();
    confirmPingOut_ = false;
    queue_.newLink(); // the server counts floods per connection
    apply(reg_->start(), a);
    return a;
}

ChannelSession::Actions ChannelSession::linkLost() {
    Actions a;
    a.membersChanged = !members_.isEmpty();
    members_.clear();
    reg_.reset();
    standing_ = Standing::None;
    holding_ = false;
    confirmPingOut_ = false;
    // Written but not known taken: maybe lost with the link. Again first after the rejoin,
    // unless sent as often as a line may be.
    std::deque<OutgoingLine> again, spent;
    for (OutgoingLine& l : own_.takeUnconfirmed())
        (l.sends > maxResends ? spent : again).push_back(std::move(l));
    own_.giveUp(spent, &a.givenUp);
    queue_.prepend(std::move(again));
    return a;
}

ChannelSession::Actions ChannelSession::onMessage(const Message& m, qint64 nowMs) {
    Actions a;
    if (!reg_)
        return a;
    now_ = nowMs;
    history_.seen(m);
    const QByteArray from = nickFromPrefix(m.prefix);
    const QByteArrayView command(m.command);
    const auto row = std::find_if(std::begin(table), std::end(table),
                                  [&](const Entry& e) { return e.command == command; });
    (this->*(row != std::end(table) ? row->handler : &ChannelSession::onOtherNumeric))(m, from, a);
    return a;
}

ChannelSession::Actions ChannelSession::capTimeout() {
    Actions a;
    if (reg_)
        apply(reg_->capTimeout(), a);
    return a;
}

ChannelSession::Actions ChannelSession::rejoin() {
    Actions a;
    join(a);
    return a;
}

// ---- registration ----

// Carries out what registration asked for; false when the link ends.
bool ChannelSession::apply(const Registration::Step& step, Actions& a) {
    a.send += step.send;
    a.status += step.say;
    if (!step.failure.isEmpty()) {
        a.failure = step.failure;
        a.stop = step.stop;
        return false;
    }
    if (step.waitCaps)
        a.capWait = true;
    else if (!reg_->waitingForCaps())
        a.capWait = false;
    if (step.registered)
        onRegistered(a);
    return true;
}

void ChannelSession::onRegistration(const Message& m, const QByteArray& from, Actions& a) {
    const Registration::Step step = reg_->onMessage(m);
    if (apply(step, a) && !step.handled)
        onOtherNumeric(m, from, a);
}

void ChannelSession::onRegistered(Actions& a) {
    history_.setMarkersApply(!reg_->capEnabled("batch"));
    const QString accepted = QString::fromUtf8(nick());
    a.nick = accepted;
    a.standing = standing_ = Standing::Registered;
    a.standingLine = QStringLiteral("registered as %1").arg(accepted);
    join(a);
}

void ChannelSession::join(Actions& a) {
    if (!registered() || joinRefused_)
        return;
    joinSeen_ = false;
    a.send << serializeMessage("JOIN", {c_.channel});
}

// ---- the channel ----

bool ChannelSession::isUs(QByteArrayView who) const {
    const QByteArray n = nick();
    return !n.isEmpty() && ircEquals(who, n, support_.caseMapping);
}

bool ChannelSession::isOurChannel(QByteArrayView name) const {
    return ircEquals(name, c_.channel, support_.caseMapping);
}

bool ChannelSession::echoes() const {
    return reg_ && reg_->capEnabled("echo-message") && !echoesMissing_;
}

// One signal for any number of changes; while the names after our JOIN come in, one at
// their end.
void ChannelSession::membersTouched(Actions& a) const {
    if (namesDone_)
        a.membersChanged = true;
}

void ChannelSession::onPing(const Message& m, const QByteArray&, Actions& a) {
    Message pong;
    pong.command = "PONG";
    pong.params = m.params;
    const QByteArray line = serializeMessage(pong);
    // No real server pings with a token this long; an answer cut short would be wrong too.
    if (line.size() + 2 > lineLimit()) {
        if (!std::exchange(oversizePingSaid_, true))
            a.status << QStringLiteral("ignored an overlong PING from the server");
        return;
    }
    a.send << line;
}

void ChannelSession::onPong(const Message& m, const QByteArray&, Actions& a) {
    if (m.params.isEmpty())
        return;
    // Most servers say nothing to a JOIN where we are in already (refused for a mode, not
    // for being out): the answer to the PING after that JOIN ends the wait all the same.
    if (holding_ && m.params.last() == holdToken)
        inChannel(a);
    else if (m.params.last() == markerPingToken)
        history_.markerPingAnswered(); // all that was played back before it is in
    else if (m.params.last() == echoPingToken)
        echoesNeverCame(a);
    else if (own_.ponged(m.params.last(), &a.delivered, now_)) {
        confirmPingOut_ = false;
        if (queuePaused(queue_.waitMs(now_)))
            askConfirmation(a);
    }
}

// Where the server does not echo: asked when the queue pauses, or after several lines.
bool ChannelSession::queuePaused(qint64 waitMs) const {
    return queue_.empty() || waitMs >= queuePauseMs || own_.unaskedCount() >= confirmAfterLines;
}

// One PING of ours outstanding at a time: its answer vouches for every line written before
// it, so asking after each line would only double what we send.
void ChannelSession::askConfirmation(Actions& a) {
    if (confirmPingOut_)
        return;
    if (const QByteArray token = own_.confirmToken(); !token.isEmpty()) {
        a.send << serializeMessage("PING", {token});
        confirmPingOut_ = true;
    }
}

void ChannelSession::onSupport(const Message& m, const QByteArray&, Actions& a) {
    support_.apply(m);
    if (members_.caseMapping() != support_.caseMapping) {
        members_.setCaseMapping(support_.caseMapping);
        membersTouched(a);
    }
}

// Our host as others see it changed (cloak).
void ChannelSession::onHostHidden(const Message& m, const QByteArray&, Actions&) {
    if (!m.param(1).isEmpty())
        ownHost_ = m.param(1).contains('@') ? hostFromPrefix(m.param(1)) : m.param(1);
}

void ChannelSession::onNames(const Message& m, const QByteArray&, Actions& a) {
    if (!isOurChannel(m.param(2)))
        return;
    bool changed = false;
    for (const QByteArray& raw : m.param(3).split(' '))
        changed |= members_.add(nickFromPrefix(support_.stripMemberPrefix(raw)));
    if (changed)
        membersTouched(a);
}

void ChannelSession::onNamesEnd(const Message& m, const QByteArray&, Actions& a) {
    if (!isOurChannel(m.param(1)) || !joinSeen_)
        return;
    if (!namesDone_) {
        namesDone_ = true;
        a.membersChanged = true;
    }
    inChannel(a);
}

void ChannelSession::inChannel(Actions& a) {
    if (holding_) {
        holding_ = false;
        a.pump = true;
    }
    if (standing_ != Standing::Registered)
        return;
    a.standing = standing_ = Standing::Joined;
    beenIn_ = true;
    rejoin_.linkUp(now_);
    a.standingLine = QStringLiteral("joined %1").arg(QString::fromUtf8(c_.channel));
    a.pump = true;
}

void ChannelSession::onJoinRefused(const Message& m, const QByteArray& from, Actions& a) {
    if (!isOurChannel(m.param(1)) || standing_ == Standing::Joined) {
        onOtherNumeric(m, from, a);
        return;
    }
    joinRefused_ = true;
    const QString why =
        joinReason(m.command.toInt(), decodeText(m.params.value(m.params.size() - 1)));
    a.gaveUp = QStringLiteral("cannot join %1: %2").arg(QString::fromUtf8(c_.channel), why);
    a.status << a.gaveUp;
}

// A line of ours refused because we are not (yet) in the channel: it goes again after the
// join, once.
void ChannelSession::onCannotSend(const Message& m, const QByteArray& from, Actions& a) {
    if (!isOurChannel(m.param(1))) {
        onOtherNumeric(m, from, a);
        return;
    }
    if (holding_)
        return; // the refusals of the lines already put back
    a.notices << numericText(m);
    refusedLines(a);
}

void ChannelSession::refusedLines(Actions& a) {
    std::deque<OutgoingLine> again;
    own_.refused(&again, &a.givenUp);
    queue_.prepend(std::move(again));
    if (standing_ == Standing::Joined && !queue_.empty()) {
        holding_ = true;
        a.status << QStringLiteral("not in %1: joining again before the lines go")
                        .arg(QString::fromUtf8(c_.channel));
        join(a);
        a.send << serializeMessage("PING", {holdToken.toByteArray()});
    }
}

// A bouncer (ZNC) answers our PINGs itself, so its PONG says only that it has our lines.
// Away from the server it says so, and that each line sent meanwhile got lost: those go
// again, and none goes, until it is back in the channel (our JOIN comes through).
void ChannelSession::onBouncerStatus(const QByteArray& text, Actions& a) {
    const bool lost = text.startsWith("Your message to " + c_.channel + " got lost");
    if (!lost && !text.startsWith("Disconnected from IRC"))
        return;
    if (lost)
        queue_.prepend(own_.takeUnconfirmed());
    if (standing_ == Standing::Joined && !std::exchange(holding_, true))
        a.status << QStringLiteral("the bouncer is away from the server: lines wait until it "
                                   "is back in %1")
                        .arg(QString::fromUtf8(c_.channel));
}

// An invitation to our channel after a refusal: try again.
void ChannelSession::onInvite(const Message& m, const QByteArray& from, Actions& a) {
    if (!isUs(m.param(0)) || !isOurChannel(m.param(1)) || standing_ == Standing::Joined)
        return;
    a.status << QStringLiteral("invited to %1 by %2")
                    .arg(QString::fromUtf8(c_.channel), decodeText(from));
    if (!joinRefused_)
        return;
    joinRefused_ = false;
    join(a);
}

void ChannelSession::onNotice(const Message& m, const QByteArray& from, Actions& a) {
    if (from == bouncerStatus && isUs(m.param(0)))
        onBouncerStatus(m.param(1), a);
    if (registered() && (isUs(m.param(0)) || isOurChannel(m.param(0))) && !isCtcp(m.param(1)))
        a.notices << QStringLiteral("%1: %2").arg(
            decodeText(from.isEmpty() ? m.prefix : from),
            common::stripIrcFormatting(decodeText(m.param(1))));
}

void ChannelSession::onBatch(const Message& m, const QByteArray&, Actions&) {
    history_.onBatch(m);
}

void ChannelSession::onJoin(const Message& m, const QByteArray& from, Actions& a) {
    if (!isOurChannel(m.param(0)))
        return;
    if (isUs(from)) {
        ownUser_ = userFromPrefix(m.prefix);
        ownHost_ = hostFromPrefix(m.prefix);
        joinSeen_ = true;
        namesDone_ = false;
        // On the server's clock: its time of this JOIN, else the first it tells after; the
        // answer to a PING tells it where nothing else does.
        history_.joined(messageTime(m), QDateTime::currentDateTimeUtc());
        if (reg_->capEnabled("server-time"))
            a.send << serializeMessage("PING", {clockPingToken.toByteArray()});
        members_.clear();
        members_.add(nick());
    } else if (members_.add(from)) {
        membersTouched(a);
    }
}

void ChannelSession::onPart(const Message& m, const QByteArray& from, Actions& a) {
    if (!isOurChannel(m.param(0)))
        return;
    if (isUs(from))
        leftChannel(QStringLiteral("left %1").arg(QString::fromUtf8(c_.channel)), a);
    else if (members_.remove(from))
        membersTouched(a);
}

void ChannelSession::onKick(const Message& m, const QByteArray& from, Actions& a) {
    if (!isOurChannel(m.param(0)))
        return;
    if (isUs(m.param(1)) && !joinSeen_ && standing_ != Standing::Joined)
        return; // out already: a kick more changes nothing, nor waits longer
    if (isUs(m.param(1)))
        leftChannel(QStringLiteral("kicked from %1 by %2 (%3)")
                        .arg(QString::fromUtf8(c_.channel), decodeText(from),
                             decodeText(m.param(2))),
                    a);
    else if (members_.remove(m.param(1)))
        membersTouched(a);
}

void ChannelSession::onQuit(const Message&, const QByteArray& from, Actions& a) {
    if (members_.remove(from))
        membersTouched(a);
}

void ChannelSession::onNick(const Message& m, const QByteArray& from, Actions& a) {
    const QByteArray newNick = m.param(0);
    if (!isValidNick(newNick))
        return; // no server gives such a name; taking it would confuse who is who
    if (members_.rename(from, newNick))
        membersTouched(a);
    if (isUs(from)) {
        reg_->setNick(newNick);
        a.nick = QString::fromUtf8(newNick);
        a.status << QStringLiteral("now known as %1").arg(*a.nick);
    }
}

void ChannelSession::onKill(const Message& m, const QByteArray&, Actions&) {
    if (isUs(m.param(0)))
        serverReason_ = QStringLiteral("killed: ") + decodeText(m.param(1));
}

void ChannelSession::onError(const Message& m, const QByteArray&, Actions& a) {
    if (!apply(reg_->onMessage(m), a))
        return; // a refused password: a configuration error, said by registration
    if (serverReason_.isEmpty())
        serverReason_ = decodeText(m.param(0));
    // the server closes the link next; do not wait for it
    a.failure = serverReason_;
}

void ChannelSession::leftChannel(const QString& why, Actions& a) {
    members_.clear();
    a.membersChanged = true;
    joinSeen_ = false;
    holding_ = false;
    a.standing = standing_ = Standing::Registered;
    if (joinRefused_) {
        a.standingLine = why;
        return;
    }
    // No jitter: one channel, one client; the doubling is what spares the server.
    a.rejoinInMs = rejoin_.linkLost(now_, 0.5);
    a.standingLine = QStringLiteral("%1, rejoining in %2 s").arg(why, seconds(a.rejoinInMs));
}

void ChannelSession::onPrivmsg(const Message& m, const QByteArray& from, Actions& a) {
    if (from == bouncerStatus && isUs(m.param(0))) {
        onBouncerStatus(m.param(1), a);
        return;
    }
    if (!isOurChannel(m.param(0)) || m.params.size() < 2)
        return;
    const QByteArray& text = m.params[1];
    std::optional<QByteArray> action;
    if (isCtcp(text)) {
        action = ctcpActionText(text);
        if (!action)
            return;
    }
    const QByteArray body = action ? *action : text;
    // History first: a replay of our own old line is no echo of what we just wrote.
    const bool history = history_.isHistory(m, from, body, now_);
    if (history_.takeMarkerPing())
        a.send << serializeMessage("PING", {markerPingToken.toByteArray()});
    const bool fromUs = isUs(from);
    // A repeated echo is nobody's line: never a command twice.
    // Matched even once echoes were given up on: a late one is no line of its own either.
    if (!history && fromUs && reg_->capEnabled("echo-message")) {
        const OwnLines::Echo echo = own_.echoed(body, action.has_value(), &a.delivered, now_,
                                                m.tag("msgid").value_or(QByteArray()));
        echoSeen_ |= echo == OwnLines::Echo::Matched;
        if (echo != OwnLines::Echo::NotOurs)
            return;
    }
    ChannelLine line;
    line.fromUs = fromUs;
    // Ours as we spell it; anyone else's byte for byte, so that no lookalike reads as us.
    line.nick = fromUs ? QString::fromUtf8(nick()) : decodeText(from);
    line.text = decodeText(body);
    line.action = action.has_value();
    line.history = history;
    line.time = messageTime(m);
    a.lines << line;
}

void ChannelSession::onOtherNumeric(const Message& m, const QByteArray&, Actions& a) {
    bool isNumber = false;
    const int code = m.command.size() == 3 ? m.command.toInt(&isNumber) : 0;
    if (isNumber && registered() && code >= 400 && code < 600)
        a.notices << numericText(m);
}

// ---- our lines ----

int ChannelSession::lineLimit() const {
    const int advertised = support_.lineLen;
    return advertised > 0 ? std::min(advertised, maxLineBytes) : maxLineBytes;
}

int ChannelSession::writeLimit() const {
    // "PRIVMSG " channel " :" "\x01ACTION " piece "\x01" CR LF
    const int shortest = 8 + int(c_.channel.size()) + 2 + 9 + minPieceBytes + 2;
    return std::max(lineLimit(), std::min(shortest, maxLineBytes));
}

int ChannelSession::textBudget(bool action) const {
    const QByteArray n = nick();
    const int userBytes =
        ownUser_.isEmpty() ? int(c_.registration.user.size()) + 1 : int(ownUser_.size());
    const int hostBytes = ownHost_.isEmpty() ? assumedHostBytes : int(ownHost_.size());
    int budget = privmsgTextBudget(lineLimit(), int(n.size()), userBytes, hostBytes,
                                   int(c_.channel.size()));
    if (action)
        budget -= 9; // "\x01ACTION " and "\x01"
    return std::max(budget, minPieceBytes);
}

quint64 ChannelSession::say(const QString& text, bool action, bool typed, bool* doneAtOnce) {
    *doneAtOnce = false;
    if (standing_ != Standing::Joined && (!beenIn_ || queue_.size() >= c_.offlineLines))
        return 0;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) {
        *doneAtOnce = true;
        return own_.add(text, 0);
    }
    const QList<QByteArray> pieces = splitUtf8(bytes, textBudget(action));
    const quint64 id = own_.add(text, int(pieces.size()));
    for (const QByteArray& piece : pieces) {
        OutgoingLine out;
        out.line = serializeMessage("PRIVMSG", {c_.channel, action ? makeCtcpAction(piece) : piece});
        out.piece = piece;
        out.id = id;
        out.action = action;
        out.typed = typed;
        queue_.append(std::move(out));
    }
    return id;
}

ChannelSession::Actions ChannelSession::pump(qint64 nowMs, SendBudget& budget, qint64* waitMs,
                                             bool* drained) {
    Actions a;
    *drained = false;
    *waitMs = -1;
    if (standing_ != Standing::Joined || holding_)
        return a;
    bool sent = false;
    while (budget.mayWrite(nowMs)) {
        auto out = queue_.take(nowMs);
        if (!out)
            break;
        budget.spend(nowMs);
        ++out->sends;
        a.paced << out->line;
        own_.written(std::move(*out), echoes());
        sent = true;
    }
    *waitMs = queue_.empty() ? -1 : std::max(queue_.waitMs(nowMs), budget.waitMs(nowMs));
    if (!sent)
        return a;
    if (echoes() && !echoSeen_ && !std::exchange(echoCheckArmed_, true))
        a.echoCheckInMs = c_.echoWaitMs;
    if (queuePaused(*waitMs))
        askConfirmation(a);
    *drained = queue_.empty();
    return a;
}

ChannelSession::Actions ChannelSession::typedAhead() {
    Actions a;
    own_.takeWritten(&a.delivered);
    return a;
}

ChannelSession::Actions ChannelSession::stopAwaitingEchoes() {
    Actions a;
    own_.stopAwaitingEchoes();
    askConfirmation(a);
    return a;
}

ChannelSession::Actions ChannelSession::echoCheck() {
    Actions a;
    echoCheckArmed_ = false;
    if (echoes() && !echoSeen_ && own_.awaitsEcho())
        a.send << serializeMessage("PING", {echoPingToken.toByteArray()});
    return a;
}

// The server answered a PING written well after our lines and has echoed none of them.
void ChannelSession::echoesNeverCame(Actions& a) {
    if (!echoes() || echoSeen_ || !own_.awaitsEcho())
        return;
    echoesMissing_ = true;
    a.status << QStringLiteral("the server took echo-message but echoes nothing: lines are "
                               "confirmed by PING instead");
    const Actions confirm = stopAwaitingEchoes();
    a.send += confirm.send;
}

ChannelSession::Actions ChannelSession::giveUpAll() {
    Actions a;
    std::deque<OutgoingLine> lines = own_.takeUnconfirmed();
    for (OutgoingLine& l : queue_.takeAll())
        lines.push_back(std::move(l));
    own_.giveUp(lines, &a.givenUp);
    own_.clear();
    return a;
}

} // namespace irc

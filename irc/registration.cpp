#include "irc/registration.h"

#include "common/textcodec.h"

#include <algorithm>

namespace irc {

using common::decodeText;

namespace {

// More capability text than any real server offers: a server that keeps sending it is broken.
constexpr qsizetype maxCapBytes = 64 * 1024;
constexpr int maxNickAttempts = 30;

QString lastParam(const Message& m) {
    return decodeText(m.params.value(m.params.size() - 1));
}

} // namespace

const Registration::Entry Registration::table[] = {
    {"CAP", &Registration::onCap},
    {"AUTHENTICATE", &Registration::onAuthenticate},
    {"001", &Registration::onWelcome},
    {"421", &Registration::onNoCap},
    {"451", &Registration::onNoCap},
    {"432", &Registration::onBadNick},
    {"433", &Registration::onNickInUse},
    {"436", &Registration::onNickInUse},
    {"464", &Registration::onPasswordRefused},
    {"ERROR", &Registration::onClosingError},
    {"903", &Registration::onSaslSucceeded},
    {"902", &Registration::onSaslFailed},
    {"904", &Registration::onSaslFailed},
    {"905", &Registration::onSaslFailed},
    {"906", &Registration::onSaslFailed},
    {"907", &Registration::onSaslAlready},
    {"900", &Registration::onSaslInfo},
    {"908", &Registration::onSaslInfo},
};

Registration::Registration(Config config) : c_(std::move(config)), nick_(c_.nick) {}

void Registration::fail(Step& step, const QString& why, bool stop) {
    if (step.failure.isEmpty()) {
        step.failure = why;
        step.stop = stop;
    }
}

Registration::Step Registration::start() {
    // The answer to CAP LS decides between SASL and PASS, and PASS must come before
    // NICK/USER: so NICK/USER wait for it (bounded by the caller's CAP timeout).
    Step step;
    cap_ = Cap::WaitingLs;
    step.send << "CAP LS 302";
    step.waitCaps = true;
    return step;
}

Registration::Step Registration::onMessage(const Message& m) {
    Step step;
    for (const Entry& e : table) {
        if (e.command == QByteArrayView(m.command)) {
            (this->*e.handler)(m, step);
            break;
        }
    }
    return step;
}

Registration::Step Registration::capTimeout() {
    Step step;
    if (registered_)
        cap_ = Cap::Done; // a late request unanswered: the next CAP NEW may try again
    else if (cap_ == Cap::WaitingLs)
        capsUnavailable(step);
    else if (cap_ == Cap::WaitingAck)
        capsAnswered({}, step);
    return step;
}

void Registration::onCap(const Message& m, Step& step) {
    const QByteArray sub = m.param(1).toUpper();
    if (sub == "LS" && cap_ == Cap::WaitingLs) {
        step.handled = true;
        const bool more = m.params.size() >= 4 && m.param(2) == "*";
        const QByteArray list = more ? m.param(3) : m.param(2);
        capBytes_ += list.size();
        if (capBytes_ > maxCapBytes) {
            fail(step, QStringLiteral("protocol error: the server offered more than 64 KB of "
                                      "capabilities"),
                 false);
            return;
        }
        offered_ += parseCapList(list);
        if (!more)
            lsComplete(step);
    } else if (sub == "ACK" && cap_ == Cap::WaitingAck) {
        step.handled = true;
        QList<QByteArray> acked;
        for (const auto& c : parseCapList(m.param(2)))
            acked.append(c.first);
        if (registered_)
            lateCapsAnswered(acked, step);
        else
            capsAnswered(acked, step);
    } else if (sub == "NAK" && cap_ == Cap::WaitingAck) {
        step.handled = true;
        if (registered_)
            lateCapsAnswered({}, step);
        else
            capsAnswered({}, step);
    } else if (sub == "NEW") {
        step.handled = true;
        capsAdded(m.param(2), step);
    } else if (sub == "DEL") {
        step.handled = true;
        for (const auto& c : parseCapList(m.param(2))) {
            enabled_.removeAll(c.first);
            if (c.first == "sasl")
                saslAnnounced_ = false; // away again before we asked for it
        }
    } else {
        step.handled = true; // an unasked ACK or a repeated LS: nothing to take from it
    }
}

void Registration::lsComplete(Step& step) {
    requested_ = capsToRequest(offered_, !c_.password.isEmpty());
    const bool saslWanted = !c_.account.isEmpty() || c_.saslExpected;
    if (saslWanted && !requested_.contains("sasl")) {
        saslMissing(step, QStringLiteral("the server offers no SASL PLAIN login, which the "
                                         "account needs"));
        if (!step.failure.isEmpty())
            return;
    }
    if (requested_.isEmpty()) {
        cap_ = Cap::Done;
        sendNickUser(step);
        endCaps(step);
        return;
    }
    cap_ = Cap::WaitingAck;
    step.send << serializeMessage("CAP", {"REQ", requested_.join(' ')});
    step.waitCaps = true; // the answer to REQ has a wait of its own
}

void Registration::capsAnswered(const QList<QByteArray>& acked, Step& step) {
    cap_ = Cap::Done;
    // Only what we asked for: an unasked echo-message would swallow our own lines.
    for (const QByteArray& name : acked)
        if (requested_.contains(name) && !enabled_.contains(name))
            enabled_.append(name);
    const bool sasl = capEnabled("sasl") && !c_.password.isEmpty();
    if (!sasl && (!c_.account.isEmpty() || c_.saslExpected) && !lateSasl_) {
        saslMissing(step, QStringLiteral("the server refused SASL, which the account needs"));
        if (!step.failure.isEmpty())
            return;
    }
    sendNickUser(step);
    if (sasl) {
        sasl_ = Sasl::MechanismSent;
        step.send << "AUTHENTICATE PLAIN";
    } else {
        endCaps(step);
        requestLateSasl(step);
    }
}

// No CAP at all (421/451, or no answer in time): register the old way.
void Registration::capsUnavailable(Step& step) {
    cap_ = Cap::Done;
    if (!c_.account.isEmpty() || c_.saslExpected) {
        saslMissing(step, QStringLiteral("the server offers no SASL login, which the account "
                                         "needs"));
        if (!step.failure.isEmpty())
            return;
    }
    sendNickUser(step);
}

// SASL wanted and not there. On the first link of a run the server is set up without it:
// a configuration error. After a login it is a server whose services are not back yet:
// with cap-notify it will say when they are, so register and wait; without, try again later.
void Registration::saslMissing(Step& step, const QString& why) {
    if (!c_.saslExpected) {
        fail(step, why, true);
        return;
    }
    const bool notify =
        std::any_of(offered_.cbegin(), offered_.cend(),
                    [](const auto& c) { return c.first == "cap-notify"; });
    if (!notify) {
        fail(step, QStringLiteral("the server offers no SASL login yet"), false);
        return;
    }
    lateSasl_ = true;
    step.say << QStringLiteral("the server offers no SASL login yet: registering without it "
                               "and logging in once it does");
}

// CAP NEW: the services are back. Log in where we wait for it.
void Registration::capsAdded(const QByteArray& list, Step& step) {
    const auto added = parseCapList(list);
    capBytes_ += list.size();
    if (capBytes_ <= maxCapBytes) // kept only to know what is offered: bounded
        offered_ += added;
    if (!lateSasl_ || sasl_ != Sasl::Off)
        return;
    if (!capsToRequest(added, !c_.password.isEmpty()).contains("sasl"))
        return;
    saslAnnounced_ = true;
    requestLateSasl(step);
}

// Asks for the SASL that came back once no other CAP request is open: the services may
// link while the first request of the link is unanswered, and an answer to one request
// cannot be told from the answer to another.
void Registration::requestLateSasl(Step& step) {
    if (!saslAnnounced_ || !lateSasl_ || sasl_ != Sasl::Off || cap_ == Cap::WaitingLs ||
        cap_ == Cap::WaitingAck)
        return;
    saslAnnounced_ = false;
    cap_ = Cap::WaitingAck;
    requested_ = {"sasl"};
    step.send << "CAP REQ :sasl";
    step.waitCaps = true;
}

void Registration::lateCapsAnswered(const QList<QByteArray>& acked, Step& step) {
    cap_ = Cap::Done;
    if (!acked.contains("sasl")) {
        requestLateSasl(step);
        return;
    }
    if (!enabled_.contains("sasl"))
        enabled_.append("sasl");
    sasl_ = Sasl::MechanismSent;
    step.send << "AUTHENTICATE PLAIN";
}

void Registration::onNoCap(const Message&, Step& step) {
    if (registered_ || cap_ != Cap::WaitingLs)
        return;
    step.handled = true;
    capsUnavailable(step);
}

void Registration::sendNickUser(Step& step) {
    if (nickUserSent_)
        return;
    nickUserSent_ = true;
    // Never the account's password as a server password: only without an account.
    if (!c_.password.isEmpty() && c_.account.isEmpty() && !capEnabled("sasl") && !lateSasl_) {
        step.send << serializeMessage("PASS", {c_.password});
        passSent_ = true;
    }
    step.send << serializeMessage("NICK", {nick_});
    step.send << serializeMessage("USER", {c_.user, "0", "*", c_.realName});
}

void Registration::endCaps(Step& step) {
    if (capEndSent_)
        return;
    capEndSent_ = true;
    step.send << "CAP END";
}

void Registration::onAuthenticate(const Message& m, Step& step) {
    step.handled = true;
    if (sasl_ != Sasl::MechanismSent || m.param(0) != "+")
        return; // credentials go once
    sasl_ = Sasl::CredentialsSent;
    const QByteArray account = c_.account.isEmpty() ? c_.nick : c_.account;
    for (const QByteArray& payload : saslPlainPayloads(account, c_.password))
        step.send << "AUTHENTICATE " + payload;
}

void Registration::onSaslSucceeded(const Message&, Step& step) {
    step.handled = true;
    if (sasl_ != Sasl::CredentialsSent)
        return;
    sasl_ = Sasl::Done;
    loggedIn_ = true;
    lateSasl_ = false;
    step.say << QStringLiteral("SASL login succeeded");
    if (!registered_)
        endCaps(step);
}

void Registration::onSaslFailed(const Message& m, Step& step) {
    step.handled = true;
    if (sasl_ == Sasl::Off || sasl_ == Sasl::Done)
        return;
    sasl_ = Sasl::Done;
    fail(step,
         QStringLiteral("SASL login failed: %1 (%2)")
             .arg(lastParam(m), QString::fromLatin1(m.command)),
         true);
}

void Registration::onSaslAlready(const Message&, Step& step) {
    step.handled = true;
    if (sasl_ == Sasl::Off || sasl_ == Sasl::Done)
        return;
    sasl_ = Sasl::Done;
    loggedIn_ = true;
    lateSasl_ = false;
    if (!registered_)
        endCaps(step);
}

void Registration::onSaslInfo(const Message&, Step& step) {
    step.handled = true;
}

void Registration::onPasswordRefused(const Message&, Step& step) {
    step.handled = true;
    fail(step,
         c_.password.isEmpty() ? QStringLiteral("the server wants a password")
                               : QStringLiteral("the server refused the password"),
         true);
}

// Some servers (ngIRCd) refuse a server password with ERROR alone, never 464: before
// registration an ERROR that speaks of the password is the same refusal.
void Registration::onClosingError(const Message& m, Step& step) {
    if (registered_ || !m.param(0).toLower().contains("password"))
        return;
    step.handled = true;
    fail(step,
         passSent_ ? QStringLiteral("the server refused the password")
                   : QStringLiteral("the server wants a password"),
         true);
}

void Registration::onWelcome(const Message& m, Step& step) {
    step.handled = true;
    if (registered_)
        return; // once per link, however often the server says it
    if (!c_.account.isEmpty() && !loggedIn_ && !lateSasl_) {
        // The server went on without the login the account needs: never join as nobody.
        // Only the first link stops for it; a later one is tried again.
        fail(step,
             QStringLiteral("the server registered us without the SASL login that the "
                            "account needs"),
             !c_.saslExpected);
        return;
    }
    registered_ = true;
    if (isValidNick(m.param(0)))
        nick_ = m.param(0);
    if (sasl_ == Sasl::MechanismSent || sasl_ == Sasl::CredentialsSent)
        endCaps(step); // the server went on without ending SASL
    step.registered = true;
}

// A nick made longer by our "_" may be refused as too long: learn the limit.
void Registration::onBadNick(const Message& m, Step& step) {
    if (registered_)
        return;
    step.handled = true;
    const QByteArray refused = nick_;
    if (nickAttempt_ > 0 && refused.size() > 1) {
        nickMaxLen_ = int(refused.size()) - 1;
        nick_ = nickCandidate(c_.nick, nickAttempt_, nickMaxLen_);
    }
    if (nick_.isEmpty() || nick_ == refused) {
        fail(step,
             QStringLiteral("nick %1 refused: %2").arg(QString::fromUtf8(refused), lastParam(m)),
             true);
        return;
    }
    step.say << QStringLiteral("nick %1 refused, trying %2")
                    .arg(QString::fromUtf8(refused), QString::fromUtf8(nick_));
    step.send << serializeMessage("NICK", {nick_});
}

void Registration::onNickInUse(const Message&, Step& step) {
    if (registered_)
        return;
    step.handled = true;
    const QByteArray taken = nick_;
    nick_ = nickCandidate(c_.nick, ++nickAttempt_, nickMaxLen_);
    if (nick_.isEmpty() || nickAttempt_ > maxNickAttempts) {
        fail(step, QStringLiteral("no free nick like %1").arg(QString::fromUtf8(c_.nick)), false);
        return;
    }
    step.say << QStringLiteral("nick %1 in use, trying %2")
                    .arg(QString::fromUtf8(taken), QString::fromUtf8(nick_));
    step.send << serializeMessage("NICK", {nick_});
}

} // namespace irc

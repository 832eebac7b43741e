#pragma once

// Registering on one link: CAP negotiation, SASL PLAIN or PASS, NICK/USER with a free nick,
// and a SASL login after registration when the server offers it late (cap-notify: the
// services came back). Pure: it takes the server's messages and answers with the lines to
// send and what to say; each step is answered once, however often the server repeats it.

#include "irc/message.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace irc {

class Registration {
  public:
    struct Config {
        QByteArray nick;     // wanted
        QByteArray user;     // USER name
        QByteArray realName;
        QByteArray account;  // SASL account; empty: the nick, and SASL only where offered
        QByteArray password; // secret
        // An earlier link of this run logged in with SASL: a server without it now is not
        // ready yet (its services are away), not wrongly set up.
        bool saslExpected = false;
    };

    // What to do after a step.
    struct Step {
        QList<QByteArray> send;
        QStringList say;     // status lines
        QString failure;     // not empty: end the link for this reason
        bool stop = false;   // with failure: a configuration error, retrying cannot help
        bool registered = false;
        bool handled = false; // the message was one of registration's
        bool waitCaps = false; // a CAP question went out: (re)start the wait for its answer
    };

    explicit Registration(Config config);

    Step start();                          // the link is up
    Step onMessage(const Message& m);      // any message; unhandled ones are left alone
    Step capTimeout();                     // no answer to CAP LS / CAP REQ in time

    bool isRegistered() const { return registered_; }
    bool loggedIn() const { return loggedIn_; }
    bool waitingForCaps() const { return cap_ == Cap::WaitingLs || cap_ == Cap::WaitingAck; }
    const QByteArray& nick() const { return nick_; }
    void setNick(const QByteArray& nick) { nick_ = nick; }
    const QList<QByteArray>& enabledCaps() const { return enabled_; }
    bool capEnabled(QByteArrayView name) const { return enabled_.contains(name); }

  private:
    using Handler = void (Registration::*)(const Message&, Step&);
    struct Entry {
        QByteArrayView command;
        Handler handler;
    };
    static const Entry table[];

    void onCap(const Message& m, Step& step);
    void onAuthenticate(const Message& m, Step& step);
    void onWelcome(const Message& m, Step& step);
    void onNoCap(const Message& m, Step& step);
    void onBadNick(const Message& m, Step& step);
    void onNickInUse(const Message& m, Step& step);
    void onPasswordRefused(const Message& m, Step& step);
    void onClosingError(const Message& m, Step& step);
    void onSaslSucceeded(const Message& m, Step& step);
    void onSaslFailed(const Message& m, Step& step);
    void onSaslAlready(const Message& m, Step& step);
    void onSaslInfo(const Message& m, Step& step);

    void lsComplete(Step& step);
    void capsAnswered(const QList<QByteArray>& acked, Step& step);
    void capsUnavailable(Step& step);
    void saslMissing(Step& step, const QString& why);
    void capsAdded(const QByteArray& list, Step& step);
    void lateCapsAnswered(const QList<QByteArray>& acked, Step& step);
    void requestLateSasl(Step& step);
    void sendNickUser(Step& step);
    void endCaps(Step& step);
    static void fail(Step& step, const QString& why, bool stop);

    Config c_;
    QByteArray nick_;
    int nickAttempt_ = 0;
    int nickMaxLen_ = 0;
    bool registered_ = false;
    bool loggedIn_ = false;
    bool lateSasl_ = false;   // registered without the SASL we expected: log in once offered
    bool saslAnnounced_ = false; // CAP NEW offered it while another request was open

    enum class Cap { None, WaitingLs, WaitingAck, Done };
    Cap cap_ = Cap::None;
    qsizetype capBytes_ = 0;
    QList<std::pair<QByteArray, QByteArray>> offered_;
    QList<QByteArray> requested_;
    QList<QByteArray> enabled_;
    bool nickUserSent_ = false;
    bool passSent_ = false;
    bool capEndSent_ = false;
    enum class Sasl { Off, MechanismSent, CredentialsSent, Done };
    Sasl sasl_ = Sasl::Off;
};

} // namespace irc

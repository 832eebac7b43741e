#include "chatclient/ircroom.h"

#include "common/textcodec.h"

namespace chatclient {

namespace {

// Enough of a line to tell which it was.
QString firstWords(const QString& text) {
    constexpr qsizetype most = 40;
    const QString simple = text.simplified();
    if (simple.size() <= most)
        return QStringLiteral("\"%1\"").arg(simple);
    qsizetype cut = simple.lastIndexOf(u' ', most);
    if (cut < most / 2)
        cut = most;
    return QStringLiteral("\"%1…\"").arg(simple.left(cut));
}

} // namespace

IrcRoom::IrcRoom(irc::ConnectionSettings settings, QObject* parent)
    : ChatRoom(parent), channel_(settings.server.channel),
      connection_(std::make_unique<irc::IrcConnection>(std::move(settings))) {
    using irc::IrcConnection;
    connect(connection_.get(), &IrcConnection::stateChanged, this, &IrcRoom::onStateChanged);
    connect(connection_.get(), &IrcConnection::channelLine, this, &IrcRoom::onChannelLine);
    // What we said enters the room whole, once, when the server has all of it: a line
    // too long for one message goes out in pieces, and their echoes are not lines.
    // What the user typed entered the room as typed.
    connect(connection_.get(), &IrcConnection::channelTextDelivered, this,
            [this](quint64 id, const QString& text) {
                if (!saidAtOnce_.remove(id) && open_)
                    sayLine(connection_->nick(), common::stripIrcFormatting(text), true);
            });
    // Never shown as said: the room text holds only what is known to be in the channel,
    // and what the user typed.
    connect(connection_.get(), &IrcConnection::channelTextNotDelivered, this,
            [this](quint64 id, const QString& text) {
                saidAtOnce_.remove(id);
                emit status(QStringLiteral("not delivered to %1: %2")
                                .arg(channel_, common::stripIrcFormatting(text)));
            });
    connect(connection_.get(), &IrcConnection::gaveUp, this, [this](const QString& reason) {
        shutOut_ = true;
        setOpen(false);
        emit gaveUp(reason);
    });
    connect(connection_.get(), &IrcConnection::membersChanged, this, [this] {
        if (open_)
            emit membersChanged();
    });
    connect(connection_.get(), &IrcConnection::nickChanged, this, [this](const QString& nick) {
        const bool changed = nick != nick_;
        nick_ = nick;
        if (open_ && !leaving_ && changed)
            emit signedOnNameChanged(nick);
    });
    connect(connection_.get(), &IrcConnection::status, this, &ChatRoom::status);
    connect(connection_.get(), &IrcConnection::serverNotice, this, &ChatRoom::status);
    connect(connection_.get(), &IrcConnection::closed, this, [this] {
        if (!leaving_ || left_)
            return;
        left_ = true;
        emit left();
    });
}

IrcRoom::~IrcRoom() = default;

void IrcRoom::open() {
    if (!leaving_)
        connection_->open();
}

QString IrcRoom::roomName() const {
    return channel_;
}

QStringList IrcRoom::members() const {
    return open_ ? connection_->members() : QStringList();
}

void IrcRoom::join(const QString&) {}

void IrcRoom::part(const QString&) {}

void IrcRoom::say(const QString& name, const QString& text) {
    send(name, text, false);
}

void IrcRoom::sayTyped(const QString& name, const QString& text) {
    send(name, text, true);
}

void IrcRoom::send(const QString& name, const QString& text, bool typed) {
    if (!open_ || name != signedOnName())
        return;
    const quint64 id = connection_->sendChannelText(text, typed);
    if (!id) {
        emit status(QStringLiteral("not in %1: the line was not sent: %2")
                        .arg(channel_, firstWords(common::stripIrcFormatting(text))));
        return;
    }
    // The user's own line is carried out now, never held until the server confirms it:
    // confirmation only decides what goes again after a drop.
    if (typed) {
        saidAtOnce_.insert(id);
        sayLine(nick_, common::stripIrcFormatting(common::blankLineBreaks(text)), true);
    }
}

QString IrcRoom::signedOnName() const {
    return open_ && !leaving_ ? nick_ : QString();
}

void IrcRoom::leave(int drainMs) {
    if (leaving_) {
        if (left_)
            emit left();
        return;
    }
    leaving_ = true;
    // Nobody is signed on from here, so nothing more is obeyed or said; the room stays
    // until the server lets us go, so that our last lines still show as they arrive.
    if (open_)
        emit signedOnNameChanged(QString());
    connection_->close(drainMs);
}

void IrcRoom::onStateChanged(irc::State state) {
    if (state == irc::State::Joined) {
        beenIn_ = true;
        shutOut_ = false;
    }
    setOpen(state == irc::State::Joined ||
            (beenIn_ && !shutOut_ && state != irc::State::Closed));
}

void IrcRoom::onChannelLine(const irc::ChannelLine& line) {
    const QString plain = common::stripIrcFormatting(line.text);
    // Played back, not said now: for people to read, never obeyed. A bouncer plays it
    // back as it attaches, so also before the join is complete.
    if (line.history) {
        emit historySaid(line.nick, plain, line.action, line.time);
        return;
    }
    if (!open_)
        return;
    if (line.action)
        emit actionSaid(line.nick, plain);
    else
        sayLine(line.nick, plain, line.fromUs);
}

void IrcRoom::sayLine(const QString& nick, const QString& text, bool fromUs) {
    lineFromUs_ = fromUs;
    emit lineSaid(nick, text);
    lineFromUs_ = false;
}

void IrcRoom::setOpen(bool open) {
    if (open == open_)
        return;
    open_ = open;
    emit openChanged(open_);
}

} // namespace chatclient

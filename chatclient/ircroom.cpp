#include "chatclient/ircroom.h"

namespace chatclient {

namespace {

bool isDigitAt(const QString& text, qsizetype i) {
    return i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
}

bool isHexRunAt(const QString& text, qsizetype i, qsizetype length) {
    if (i + length > text.size())
        return false;
    for (qsizetype k = i; k < i + length; ++k) {
        const char16_t c = text.at(k).unicode();
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

// Past up to two digits from `i`.
qsizetype skipColourNumber(const QString& text, qsizetype i) {
    for (int k = 0; k < 2 && isDigitAt(text, i); ++k)
        ++i;
    return i;
}

} // namespace

QString StripIrcFormatting(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        switch (text.at(i).unicode()) {
        case 0x02: // bold
        case 0x0F: // reset
        case 0x11: // monospace
        case 0x16: // reverse
        case 0x1D: // italics
        case 0x1E: // strike-through
        case 0x1F: // underline
            ++i;
            break;
        case 0x03: { // colour: up to two digits, then ",bg" only when a digit follows
            const qsizetype start = ++i;
            i = skipColourNumber(text, i);
            if (i > start && i < n && text.at(i) == QLatin1Char(',') && isDigitAt(text, i + 1))
                i = skipColourNumber(text, i + 1);
            break;
        }
        case 0x04: // hex colour: RRGGBB[,RRGGBB]
            ++i;
            if (isHexRunAt(text, i, 6)) {
                i += 6;
                if (i < n && text.at(i) == QLatin1Char(',') && isHexRunAt(text, i + 1, 6))
                    i += 7;
            }
            break;
        default:
            out.append(text.at(i));
            ++i;
        }
    }
    return out;
}

IrcRoom::IrcRoom(irc::ConnectionSettings settings, QObject* parent)
    : ChatRoom(parent), channel_(settings.server.channel),
      connection_(std::make_unique<irc::IrcConnection>(std::move(settings))) {
    using irc::IrcConnection;
    connect(connection_.get(), &IrcConnection::stateChanged, this, &IrcRoom::onStateChanged);
    connect(connection_.get(), &IrcConnection::channelLine, this, &IrcRoom::onChannelLine);
    // What we said enters the room whole, once, when the server has all of it: a line
    // too long for one message goes out in pieces, and their echoes are not lines.
    connect(connection_.get(), &IrcConnection::channelTextDelivered, this,
            [this](quint64, const QString& text) {
                if (open_)
                    emit lineSaid(connection_->nick(), StripIrcFormatting(text));
            });
    connect(connection_.get(), &IrcConnection::gaveUp, this, &ChatRoom::gaveUp);
    connect(connection_.get(), &IrcConnection::membersChanged, this, [this] {
        if (open_)
            emit membersChanged();
    });
    connect(connection_.get(), &IrcConnection::nickChanged, this, [this](const QString& nick) {
        if (open_ && !leaving_)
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
    if (!open_ || name != signedOnName())
        return;
    if (!connection_->sendChannelText(text))
        emit status(QStringLiteral("not in %1: the line was not sent").arg(channel_));
}

QString IrcRoom::signedOnName() const {
    return open_ && !leaving_ ? connection_->nick() : QString();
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
    setOpen(state == irc::State::Joined);
}

void IrcRoom::onChannelLine(const irc::ChannelLine& line) {
    const QString plain = StripIrcFormatting(line.text);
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
        emit lineSaid(line.nick, plain);
}

void IrcRoom::setOpen(bool open) {
    if (open == open_)
        return;
    open_ = open;
    emit openChanged(open_);
}

} // namespace chatclient

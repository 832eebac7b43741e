/*
 * Speaks IRC as a client on a Qt socket that lives on the event loop. Data comes in through
 * readyRead, is cut into lines, parsed and appended to lines_, while the methods that wait run the
 * event loop until the line they look for is there. Asking follows one pattern: note the length of
 * lines_, send, then search from that mark, so that older lines cannot pass for the answer. Lines
 * are not removed here, so an index stays good.
 */
#include "ircpeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace testsupport {

// The timer is there to wake the loop: WaitForMoreEvents sleeps until an event comes, and without
// ticks a quiet socket would hold it past the deadline. The condition is tried once more at the
// end.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(20);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// For example ":ann!a@host PRIVMSG #room :hello there" gives the nick ann, the command PRIVMSG and
// the parameters "#room" and "hello there". A prefix without an exclamation mark, as servers send,
// goes into nick whole.
IrcLine IrcLine::parse(const QByteArray& raw) {
    IrcLine line;
    line.raw = raw;
    qsizetype pos = 0;
    auto word = [&]() {
        const qsizetype space = raw.indexOf(' ', pos);
        const QByteArray w = raw.mid(pos, space < 0 ? -1 : space - pos);
        pos = space < 0 ? raw.size() : space + 1;
        while (pos < raw.size() && raw.at(pos) == ' ')
            ++pos;
        return w;
    };
    if (raw.startsWith('@'))
        word(); // tags are of no interest here
    if (pos < raw.size() && raw.at(pos) == ':') {
        const QByteArray prefix = word().mid(1);
        const qsizetype bang = prefix.indexOf('!');
        line.nick = bang < 0 ? prefix : prefix.left(bang);
    }
    line.command = word().toUpper();
    while (pos < raw.size()) {
        // A leading colon marks the last parameter, which runs to the line's end and may hold
        // spaces.
        if (raw.at(pos) == ':') {
            line.params << raw.mid(pos + 1);
            break;
        }
        line.params << word();
    }
    return line;
}

IrcPeer::IrcPeer(QString nick, QObject* parent) : QObject(parent), nick_(std::move(nick)) {
    connect(&socket_, &QTcpSocket::readyRead, this, &IrcPeer::readLines);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A reason already there is kept: after an ERROR line the socket's own error about the
        // closing would hide what the server said.
        if (endReason_.isEmpty())
            endReason_ = socket_.errorString();
    });
}

IrcPeer::~IrcPeer() {
    socket_.abort();
}

bool IrcPeer::connectTo(quint16 port, const QByteArray& password, QString* error) {
    const int mark = int(lines_.size());
    endReason_.clear();
    socket_.connectToHost(QHostAddress::LocalHost, port);
    // A refused connection ends this wait too, and as a success; the wait for the welcome below
    // then finds no connection, ends at once and reports the socket's error. The false branch is
    // for a wait that ran out.
    if (!waitUntil([&] {
            return socket_.state() == QAbstractSocket::ConnectedState ||
                   socket_.state() == QAbstractSocket::UnconnectedState;
        })) {
        if (error)
            *error = QStringLiteral("no connection to port %1").arg(port);
        return false;
    }
    if (!password.isEmpty())
        sendRaw("PASS " + password);
    sendRaw("NICK " + nick_.toUtf8());
    sendRaw("USER " + nick_.toUtf8() + " 0 * :Test peer " + nick_.toUtf8());
    auto answer = [](const IrcLine& l) {
        return l.command == "001" || l.command == "433" || l.command == "432" ||
               l.command == "464" || l.command == "ERROR";
    };
    int at = -1;
    waitUntil([&] {
        at = find(answer, mark);
        return at >= 0 || !isConnected();
    });
    if (at < 0 || lines_.at(at).command != "001") {
        if (error)
            *error = at < 0 ? QStringLiteral("no welcome: ") + endReason_
                            : QString::fromUtf8(lines_.at(at).raw);
        return false;
    }
    return true;
}

// The join counts as done when the list of the channel's names ends (366). A refusal brings no
// such line, so it shows as false only after the wait has run out.
bool IrcPeer::join(const QString& channel) {
    const int mark = int(lines_.size());
    sendRaw("JOIN " + channel.toUtf8());
    const QByteArray wanted = channel.toUtf8().toLower();
    return waitForLine(
               [&](const IrcLine& l) {
                   return l.command == "366" && l.param(1).toLower() == wanted;
               },
               mark) >= 0;
}

void IrcPeer::sendRaw(const QByteArray& line) {
    socket_.write(line + "\r\n");
    socket_.flush();
}

void IrcPeer::say(const QString& target, const QString& text) {
    sendRaw("PRIVMSG " + target.toUtf8() + " :" + text.toUtf8());
}

void IrcPeer::quit(const QString& message) {
    if (!isConnected())
        return;
    sendRaw("QUIT :" + message.toUtf8());
    waitUntil([&] { return !isConnected(); }, 10000);
    socket_.abort();
}

void IrcPeer::abort() {
    socket_.abort();
}

bool IrcPeer::isConnected() const {
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void IrcPeer::readLines() {
    pending_ += socket_.readAll();
    qsizetype end;
    // A read can end inside a line; that part stays in pending_ until its newline comes. PING is
    // answered from here, so the connection stays alive only while the event loop gets to run.
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray raw = pending_.left(end);
        pending_.remove(0, end + 1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        IrcLine line = IrcLine::parse(raw);
        if (line.command == "PING")
            sendRaw("PONG :" + line.param(0));
        if (line.command == "ERROR")
            endReason_ = line.text();
        lines_ << std::move(line);
    }
}

// An empty nick or target matches all. Nicks are compared exactly, targets without regard to case.
QList<Said> IrcPeer::said(const QString& nick, const QString& target, int from) const {
    QList<Said> result;
    for (qsizetype i = from; i < lines_.size(); ++i) {
        const IrcLine& l = lines_.at(i);
        if (l.command != "PRIVMSG")
            continue;
        Said s{QString::fromUtf8(l.nick), QString::fromUtf8(l.param(0)), l.text()};
        if ((nick.isEmpty() || s.nick == nick) &&
            (target.isEmpty() || s.target.compare(target, Qt::CaseInsensitive) == 0))
            result << s;
    }
    return result;
}

QStringList IrcPeer::textsBy(const QString& nick, const QString& target, int from) const {
    QStringList texts;
    for (const Said& s : said(nick, target, from))
        texts << s.text;
    return texts;
}

bool IrcPeer::saidStarting(const QString& nick, const QString& target, const QString& start,
                           int from) const {
    for (const Said& s : said(nick, target, from))
        if (s.text.startsWith(start))
            return true;
    return false;
}

int IrcPeer::find(const std::function<bool(const IrcLine&)>& match, int from) const {
    for (qsizetype i = from; i < lines_.size(); ++i)
        if (match(lines_.at(i)))
            return int(i);
    return -1;
}

// Lines from `from` on that have already come count too, so an answer that arrives before the wait
// is not missed. Returns the index in lines_, or -1 when time runs out.
int IrcPeer::waitForLine(const std::function<bool(const IrcLine&)>& match, int from,
                         int timeoutMs) {
    int at = -1;
    waitUntil(
        [&] {
            at = find(match, from);
            return at >= 0;
        },
        timeoutMs);
    return at;
}

int IrcPeer::ask(const QByteArray& command, const QString& about, const QByteArray& end) {
    const int mark = int(lines_.size());
    sendRaw(command + ' ' + about.toUtf8());
    const QByteArray wanted = about.toUtf8().toLower();
    return waitForLine(
        [&](const IrcLine& l) { return l.command == end && l.param(1).toLower() == wanted; }, mark);
}

QStringList IrcPeer::names(const QString& channel) {
    const int mark = int(lines_.size());
    const int end = ask("NAMES", channel, "366");
    QStringList result;
    if (end < 0)
        return result;
    for (int i = mark; i < end; ++i) {
        const IrcLine& l = lines_.at(i);
        if (l.command != "353")
            continue;
        // One reply can carry many names, each with its rank marks, even several: "@ann @+bob"
        // gives ann and bob.
        for (const QByteArray& name : l.params.last().split(' ')) {
            QByteArray bare = name;
            while (!bare.isEmpty() && QByteArray("@+%~&").contains(bare.at(0)))
                bare.remove(0, 1);
            if (!bare.isEmpty())
                result << QString::fromUtf8(bare);
        }
    }
    return result;
}

QString IrcPeer::accountOf(const QString& nick) {
    const int mark = int(lines_.size());
    const int end = ask("WHOIS", nick, "318");
    const QByteArray wanted = nick.toUtf8().toLower();
    const int logged =
        find([&](const IrcLine& l) { return l.command == "330" && l.param(1).toLower() == wanted; },
             mark);
    // The account line has to lie before the end of this answer. An empty result can mean no
    // account or no answer in time.
    return end >= 0 && logged >= 0 && logged < end ? QString::fromUtf8(lines_.at(logged).param(2))
                                                   : QString();
}

} // namespace testsupport

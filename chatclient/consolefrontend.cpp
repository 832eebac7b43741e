#include "chatclient/consolefrontend.h"

#include "chatclient/chatclient.h"
#include "common/textcodec.h"
#include "desktop/ansi.h"
#include "desktop/desktop.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace chatclient {

namespace {

void writeLine(QIODevice* device, const QString& line) {
    if (!device)
        return;
    device->write(line.toUtf8() + '\n');
    // Only file devices have flush(); another QIODevice, such as a memory buffer, is just written
    // to.
    if (auto* file = qobject_cast<QFileDevice*>(device))
        file->flush();
}

QString listLine(const QString& label, const QStringList& names) {
    return names.isEmpty() ? label : label + QLatin1Char(' ') + names.join(QStringLiteral(", "));
}

std::unique_ptr<QFile> openStream(int fd) {
    auto file = std::make_unique<QFile>();
    // The descriptor belongs to the process, so destroying the QFile must leave it open for others
    // who write to it.
    file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    return file;
}

// What one typed line keeps: far more than any command needs (a folder path is at most
// 4095 bytes), and a bound on what input without line ends can take.
constexpr qsizetype kLineCharacters = 65536;
constexpr qsizetype kLineBytes = 3 * kLineCharacters + 1; // UTF-8 and a "\r"

} // namespace

ConsoleFrontEnd::ConsoleFrontEnd(ChatClient& client, QObject* parent)
    : ConsoleFrontEnd(client, STDIN_FILENO, nullptr, nullptr, parent) {}

ConsoleFrontEnd::ConsoleFrontEnd(ChatClient& client, int inputFd, QIODevice* out, QIODevice* err,
                                 QObject* parent)
    : QObject(parent), client_(client), inputFd_(inputFd), out_(out), err_(err) {
    // A device passed in stays the caller's; only streams opened here are owned, with out_ and
    // err_ pointing at whichever is used.
    if (!out_) {
        ownOut_ = openStream(STDOUT_FILENO);
        out_ = ownOut_.get();
    }
    if (!err_) {
        ownErr_ = openStream(STDERR_FILENO);
        err_ = ownErr_.get();
    }
    connect(&client_, &ChatClient::roomLine, this,
            [this](const QString& name, const QString& text) {
                print(name + QStringLiteral(":\t") + text);
            });
    // Standard output carries the room's text only; the rest goes to the error stream.
    connect(&client_, &ChatClient::roomAction, this,
            [this](const QString& name, const QString& text) {
                complain(QStringLiteral("* ") + name + QLatin1Char(' ') + text);
            });
    connect(&client_, &ChatClient::roomHistory, this,
            [this](const QString& name, const QString& text, bool action, const QDateTime& time) {
                const QString when = HistoryTime(time);
                // With a time this reads "# history [09:15] ann: hi"; without one the bracket is
                // left out entirely.
                complain(QStringLiteral("# history ") +
                         (when.isEmpty() ? QString() : QLatin1Char('[') + when + "] ") +
                         HistoryText(name, text, action));
            });
    connect(&client_.room(), &ChatRoom::status, this, [this](const QString& line) {
        // Kept as received, while the printed copy has its control characters escaped.
        lastRoomStatus_ = line;
        complain(QStringLiteral("# irc ") + common::escapeControls(line));
    });
}

ConsoleFrontEnd::~ConsoleFrontEnd() = default;

bool ConsoleFrontEnd::inputIsTerminal() const {
    return ::isatty(inputFd_) == 1;
}

void ConsoleFrontEnd::start() {
    if (started_)
        return;
    started_ = true;
    // Fails when the process was started with this descriptor closed. The input then ends inside
    // start(), so inputEnded must be connected before the call.
    if (::fcntl(inputFd_, F_GETFD) == -1) {
        endInput();
        return;
    }
    // Regular files and /dev/null always poll as readable, so the notifier serves them too.
    notifier_ = new QSocketNotifier(inputFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConsoleFrontEnd::readInput);
}

void ConsoleFrontEnd::readInput() {
    if (ended_ || !notifier_)
        return;
    char buffer[65536];
    ssize_t n;
    do {
        n = ::read(inputFd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // A line may run a nested event loop; no further input is taken until it returns.
    notifier_->setEnabled(false);
    QByteArrayView rest(buffer, n > 0 ? static_cast<qsizetype>(n) : 0);
    while (!ended_ && !rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView piece = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (!cutting_) {
            const qsizetype room = kLineBytes - pending_.size();
            cutting_ = piece.size() > room;
            pending_.append(cutting_ ? piece.first(room) : piece);
        }
        if (end >= 0)
            takeLine();
    }
    if (ended_)
        return;
    if (n <= 0) {
        if (!pending_.isEmpty() || cutting_)
            takeLine();
        endInput();
        return;
    }
    notifier_->setEnabled(true);
}

void ConsoleFrontEnd::takeLine() {
    QByteArray line = std::exchange(pending_, {});
    if (line.endsWith('\r'))
        line.chop(1);
    QString text = QString::fromUtf8(line);
    if (std::exchange(cutting_, false) || text.size() > kLineCharacters) {
        text.truncate(kLineCharacters);
        complain(QStringLiteral("line cut to %1 characters").arg(kLineCharacters));
    }
    handleLine(text);
}

void ConsoleFrontEnd::endInput(bool tell) {
    if (ended_)
        return;
    ended_ = true;
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (tell)
        emit inputEnded();
}

void ConsoleFrontEnd::addCommand(const QString& word, Command handler) {
    QString key = word;
    if (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    // "/quit" and "quit" give the same key, and adding a word again replaces its earlier handler.
    commands_.insert(key, std::move(handler));
}

void ConsoleFrontEnd::handleLine(const QString& line) {
    if (line.startsWith(QLatin1Char('/')))
        handleCommand(line);
    else
        typeLine(line);
}

void ConsoleFrontEnd::print(const QString& line) {
    writeLine(out_, line);
}

void ConsoleFrontEnd::printStatus(const QString& line) {
    writeLine(out_, common::escapeControls(line));
}

void ConsoleFrontEnd::complain(const QString& line) {
    writeLine(err_, line);
}

void ConsoleFrontEnd::typeLine(const QString& line) {
    // A line typed with nobody signed on is dropped with a message, not kept for later.
    if (!client_.isSignedOn()) {
        complain(client_.room().isNetworkRoom()
                     ? QStringLiteral("not in the room yet: the line was not sent")
                     : QStringLiteral("nobody is signed on: /signon NAME first"));
        return;
    }
    client_.typeLine(line);
}

void ConsoleFrontEnd::handleCommand(const QString& line) {
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    // For "/say ann hi" space is 4, so the word is the 3 characters "say" and args is "ann hi".
    // Without a space, as in "/members", the length -1 takes the rest of the line.
    const QString word = line.mid(1, space < 0 ? -1 : space - 1);
    const QString args = space < 0 ? QString() : line.mid(space + 1);
    const QString name = args.trimmed();
    ChatRoom& room = client_.room();

    static const QStringList localOnly{QStringLiteral("signon"), QStringLiteral("signoff"),
                                       QStringLiteral("join"), QStringLiteral("part"),
                                       QStringLiteral("say")};

    // Added commands are looked up first, so they can replace a built-in one and also work in a
    // network room. They receive the arguments untrimmed.
    if (const auto added = commands_.constFind(word); added != commands_.constEnd()) {
        (*added)(args);
    } else if (room.isNetworkRoom() && localOnly.contains(word)) {
        complain(QStringLiteral("/%1: not available on IRC").arg(word));
    } else if (word == QLatin1String("signon")) {
        if (name.isEmpty())
            complain(QStringLiteral("usage: /signon NAME"));
        else
            client_.signOn(name);
    } else if (word == QLatin1String("signoff")) {
        client_.signOff();
    } else if (word == QLatin1String("join") || word == QLatin1String("part")) {
        if (name.isEmpty())
            complain(QStringLiteral("usage: /%1 NAME").arg(word));
        else if (word == QLatin1String("join"))
            room.join(name);
        else
            room.part(name);
    } else if (word == QLatin1String("say")) {
        const QString rest = args.trimmed();
        const qsizetype gap = rest.indexOf(QLatin1Char(' '));
        // Both a name and a text are needed: "/say ann" has no gap and gets the usage line. Only
        // one space is removed after the name, so further spaces stay part of the text.
        if (gap < 0) {
            complain(QStringLiteral("usage: /say NAME TEXT"));
            return;
        }
        const QString speaker = rest.left(gap);
        // The speaker joins first, so that the line comes from someone in the member list.
        if (!room.isMember(speaker))
            room.join(speaker);
        room.say(speaker, rest.mid(gap + 1));
    } else if (word == QLatin1String("members")) {
        printStatus(listLine(QStringLiteral("# members"), room.members()));
    } else if (word == QLatin1String("ignored")) {
        printStatus(listLine(QStringLiteral("# ignored"), client_.ignoredMembers()));
    } else {
        complain(QStringLiteral("unknown command: /%1").arg(word));
    }
}

} // namespace chatclient

/*
 * Plays or queues web addresses, looks up stations by name in the settings, and says the titles a
 * stream reports, spaced out in time. play() and queue() return true when they have dealt with the
 * text, a refusal included, and false when it is no web address and is left to the caller.
 * titleChanged() hands titles to pacing_, which gives one back to say now or leaves it to the due_
 * timer.
 */
#include "commands/streamcommands.h"

#include "player/webaddress.h"

namespace commands {

namespace {

// No more than one title line in this long.
constexpr std::chrono::seconds kTitleGap{5};

} // namespace

StreamCommands::StreamCommands(CommandContext& c) : c_(c), pacing_(kTitleGap) {
    due_.setSingleShot(true);
    // Qt's default coarse timer may be off by 5%, which is a quarter of a second on a 5 s gap.
    due_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due_, &QTimer::timeout, [this] {
        if (const auto title = pacing_.due(std::chrono::steady_clock::now()))
            sayTitle(*title);
        else
            scheduleDue(); // woken a little early
    });
}

void StreamCommands::scheduleDue() {
    const auto at = pacing_.dueAt();
    if (!at)
        return;
    // The cast cuts off fractions, so 1 ms is added to keep the timer from firing just before the
    // time: 4999.6 ms becomes 4999, then 5000. A time already past waits 0 ms.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *at - std::chrono::steady_clock::now()) +
                      std::chrono::milliseconds(1);
    due_.start(std::max(wait, std::chrono::milliseconds(0)));
}

bool StreamCommands::refused(const QString& text) {
    const QString why = player::refusedAddress(text);
    if (why.isEmpty())
        return false;
    c_.say(reply(QStringLiteral("[cannot play ") + text.trimmed() + QStringLiteral(": ") + why +
                 QLatin1Char(']')));
    return true;
}

bool StreamCommands::play(const QString& text) {
    // Asked before isWebAddress(), so that a refused address is answered with its reason and not
    // handed back as other text.
    if (refused(text))
        return true;
    if (!player::isWebAddress(text))
        return false;
    const QString address = text.trimmed();
    // Taken at once; the connection is the player's, and a failure comes as one line later.
    c_.playback.open(address);
    c_.say(reply(QLatin1Char('[') + address + QLatin1Char(']')));
    return true;
}

bool StreamCommands::queue(const QString& text) {
    if (refused(text))
        return true;
    if (!player::isWebAddress(text))
        return false;
    const QString address = text.trimmed();
    c_.playback.queue.append(address);
    c_.say(reply(QStringLiteral("queued [") + address + QStringLiteral("] (") +
                 QString::number(c_.playback.queue.size()) + QStringLiteral(" in queue)")));
    // With no song playing or paused and no pass to reach the queue, nothing would come to take
    // the address up, so the queue is started here. It was appended first, so it waits its turn
    // behind earlier entries.
    if (c_.d.player.state() != player::PlayState::Playing &&
        c_.d.player.state() != player::PlayState::Paused && !c_.pass.active())
        c_.playback.playQueued();
    return true;
}

void StreamCommands::radio(const Argument& a) {
    const QString name = a.text.trimmed();
    if (name.isEmpty()) {
        radioList(a);
        return;
    }
    // A missing station and one with a blank address both read as empty and get the same answer.
    const QString address = c_.d.settings.read(QStringLiteral("radio"), name).trimmed();
    if (address.isEmpty()) {
        c_.say(reply(QStringLiteral("[no station ") + name + QStringLiteral("; .radio? lists them]")));
        return;
    }
    // The settings can hold any text, so the address is checked before it reaches the player; a
    // file path there is not opened.
    if (!player::isWebAddress(address)) {
        c_.say(reply(QStringLiteral("[cannot play ") + name + QStringLiteral(": ") +
                     QStringLiteral("only http:// and https:// addresses are played]")));
        return;
    }
    c_.playback.open(address);
    c_.say(reply(QStringLiteral("[") + name + QStringLiteral("] ") + address));
}

void StreamCommands::radioList(const Argument&) {
    const QStringList names = c_.d.settings.keys(QStringLiteral("radio"));
    if (names.isEmpty()) {
        c_.say(reply(QStringLiteral("[no stations: add NAME=ADDRESS lines to the [radio] "
                                    "section of the settings file]")));
        return;
    }
    // Names are shown in lower case, but the address is read with the key as the settings spell
    // it.
    for (const QString& name : names)
        c_.say(reply(QLatin1Char('[') + name.toLower() + QStringLiteral("] ") +
                     c_.d.settings.read(QStringLiteral("radio"), name)));
}

void StreamCommands::failed(const QString& why) {
    const QString address = c_.d.player.currentFile();
    c_.say(reply(QStringLiteral("[cannot play ") + address + QStringLiteral(": ") + why +
                 QLatin1Char(']')));
    // What waits plays instead: a followed pass's next song, else the queue's first.
    if (c_.d.player.state() != player::PlayState::None)
        return;
    if (c_.pass.active())
        c_.pass.next();
    else if (!c_.playback.queue.isEmpty())
        c_.playback.playQueued();
}

void StreamCommands::titleChanged(const QString& title) {
    const QString address = c_.d.player.currentFile();
    // Pacing starts anew with each address, so a new station's first title does not wait out the
    // gap left by the last one.
    if (address != pacedFor_) {
        pacing_.reset();
        pacedFor_ = address;
    }
    const auto now = std::chrono::steady_clock::now();
    // No title back means there is nothing to say yet; scheduleDue() then sets the timer if one is
    // waiting and otherwise does nothing.
    if (const auto said = pacing_.heard(title, now)) {
        sayTitle(*said);
        return;
    }
    scheduleDue();
}

void StreamCommands::sayTitle(const QString& title) {
    c_.say(reply(QStringLiteral("on air [") + title + QLatin1Char(']')));
}

} // namespace commands

#include "commands/songcommands.h"

#include "common/randompick.h"
#include "common/textreplace.h"
#include "common/waits.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace commands {

namespace {

// Lines of ".q?" before the rest is only counted.
constexpr int kQueueLines = 10;

// Songs tried after a random pick that does not open, before the pick is given up.
constexpr int kRandomRetries = 16;

// The first of `count` songs that `opens`: `first`, and when it does not open up to
// kRandomRetries others in a random order, each once; -1 when none of them opens.
int firstThatOpens(int count, int first, const std::function<bool(int)>& opens) {
    if (first < 0 || first >= count)
        return -1;
    if (opens(first))
        return first;
    std::vector<int> others;
    others.reserve(std::size_t(count) - 1);
    for (int i = 0; i < count; ++i)
        if (i != first)
            others.push_back(i);
    const std::size_t tries = std::min<std::size_t>(others.size(), kRandomRetries);
    for (std::size_t k = 0; k < tries; ++k) {
        const auto pick = k + std::size_t(common::RandomIndex(std::int64_t(others.size() - k)));
        std::swap(others[k], others[pick]);
        if (opens(others[k]))
            return others[k];
    }
    return -1;
}

} // namespace

// Search and choice.

void SongCommands::play(const Argument& a) {
    if (c_.playOffer.isOpen()) {
        choose(a.text);
        return;
    }
    // ".play" alone names nothing to search for.
    if (!a.given)
        return;
    PlayIt(a.text);
}

QStringList SongCommands::matching(const QString& text, const QString& tagText) const {
    const library::SongList& File1 = c_.d.File1;
    QStringList names;
    for (int i : File1.positionsHolding(text))
        names.append(File1.fileName(i));
    // Tags are a second resort: one file name holding the text is enough to keep the index from
    // being asked. The two texts are separate because PlayRandomGrp trims the one for names but
    // not the one for tags.
    if (names.isEmpty() && c_.d.tagIndex)
        names = c_.d.tagIndex->namesMatching(File1.folder(), tagText);
    return names;
}

void SongCommands::PlayIt(const QString& sstring) {
    Offer& offer = c_.playOffer;
    // A search typed while an earlier one is being listed adds to its offer.
    offer.take(matching(sstring, sstring));
    const qsizetype matches = offer.names().size();
    if (matches == 1) {
        const QString name = offer.names().first();
        offer.clear();
        if (c_.playback.open(c_.playback.songPath(name)))
            c_.say(reply(QLatin1Char('[') + bareName(name) + QLatin1Char(']')));
        else
            c_.say(reply(QStringLiteral("[cannot play ") + bareName(name) + QLatin1Char(']')));
        return;
    }
    if (matches == 0) {
        c_.say(reply(QStringLiteral("[no strings found]")));
        return;
    }
    offer.list(QStringLiteral("[multiple strings found]"));
}

void SongCommands::choose(const QString& numberText) {
    // The offer stays open when the number picks nothing or the song does not open.
    const std::optional<QString> name = c_.playOffer.pick(numberText);
    if (name && c_.playback.open(c_.playback.songPath(*name))) {
        c_.say(reply(QStringLiteral("playing [") + bareName(*name) + QLatin1Char(']')));
        c_.playOffer.clear();
        return;
    }
    c_.say(reply(QStringLiteral("[invaled number]")));
}

void SongCommands::cancel(const Argument&) {
    // Each offer is dropped; one line says so when there was any.
    bool dropped = false;
    for (Offer* offer : {&c_.playOffer, &c_.queueOffer, &c_.playlistOffer})
        dropped = offer->cancel() || dropped;
    if (dropped)
        c_.say(reply(QStringLiteral("[multiple strings cancelled]")));
}

// Random songs.

void SongCommands::rand(const Argument&) {
    PlayRandomSong();
}

void SongCommands::PlayRandomSong() {
    library::SongList& File1 = c_.d.File1;
    File1.setSelectedIndex(static_cast<int>(common::RandomOneTo(File1.count())) - 1);
    const QString folder = File1.folder();
    QString path = c_.playback.songPath(File1.selectedName());
    // A song that does not open (damaged, not a song after all) is no pick: another is
    // tried, so that what is said to play is what plays.
    const int first = File1.selectedIndex();
    const int opened = firstThatOpens(File1.count(), first, [&](int index) {
        return c_.playback.open(c_.playback.songPath(File1.fileName(index)));
    });
    if (first >= 0 && opened < 0) {
        c_.say(reply(QStringLiteral("[cannot play ") + bareName(File1.selectedName()) +
                  QLatin1Char(']')));
        return;
    }
    if (opened != first) {
        File1.setSelectedIndex(opened);
        path = c_.playback.songPath(File1.selectedName());
    }
    if (first < 0)
        c_.playback.open(path);
    c_.d.player.play();
    // The name as the song list shows it, the joining "/" dropped.
    QString name = path;
    common::ReplaceAllNoCase(name, folder, QString());
    common::ReplaceAllNoCase(name, QStringLiteral("\\"), QString());
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    c_.say(reply(QStringLiteral("Playing [") + name + QLatin1Char(']')));
}

void SongCommands::ran(const Argument& a) {
    // ".ran" alone hands on its own word, which picks nothing.
    PlayRandomGrp(a.given ? a.text : QStringLiteral(".ran"));
}

void SongCommands::PlayRandomGrp(const QString& RndFile) {
    if (RndFile == QLatin1String(".ran"))
        return;
    FormStore& form = c_.d.form;
    // A trimmed text lies within the trimmed name wherever it lies within the name.
    form.RandFileList.append(matching(RndFile.trimmed(), RndFile));
    const qsizetype matches = form.RandFileList.size();
    if (matches == 0) {
        c_.say(QStringLiteral("not found ") + RndFile.toLower());
        return;
    }
    const int first = matches == 1 ? 0 : int(common::RandomIndex(matches));
    const QStringList candidates = std::exchange(form.RandFileList, {});
    // As for ".rand": a match that does not open gives way to another.
    const int opened = firstThatOpens(int(matches), first, [&](int index) {
        return c_.playback.open(c_.playback.songPath(candidates.at(index)));
    });
    if (opened < 0) {
        c_.say(reply(QStringLiteral("[cannot play ") + bareName(candidates.at(first)) +
                  QLatin1Char(']')));
        return;
    }
    form.File = candidates.at(opened);
    c_.say(QStringLiteral("random - ") + bareName(form.File).toLower());
}

// The whole folder in turn.

void SongCommands::playAll(const Argument&) {
    // The pass gets shared ownership of the wrapper around the song list.
    c_.pass.play(std::make_shared<ListedSongs>(c_.d.File1));
}

// Next and previous.

void SongCommands::next(const Argument&) {
    if (c_.pass.next())
        return;
    if (!c_.playback.queue.isEmpty() && !c_.playback.playQueued().isEmpty())
        return;
    // The song after the one that plays in the list, round to the first.
    const library::SongList& File1 = c_.d.File1;
    const int count = File1.count();
    if (count == 0) {
        c_.say(reply(QStringLiteral("[no strings found]")));
        return;
    }
    const QString current = c_.d.player.currentFile();
    int start = 0;
    for (int i = 0; i < count; ++i) {
        if (c_.playback.songPath(File1.fileName(i)) == current) {
            start = i + 1;
            break;
        }
    }
    for (int k = 0; k < count; ++k) {
        const QString name = File1.fileName((start + k) % count);
        if (c_.playback.open(c_.playback.songPath(name))) {
            c_.say(reply(QStringLiteral("playing [") + bareName(name) + QLatin1Char(']')));
            return;
        }
    }
    c_.say(reply(QStringLiteral("[nothing playable]")));
}

void SongCommands::previous(const Argument&) {
    if (c_.pass.previous())
        return;
    if (c_.playback.playPrevious().isEmpty())
        c_.say(reply(QStringLiteral("[nothing played before]")));
}

void SongCommands::songEnded() {
    // Told from the player's thread: a song opened since then plays on.
    if (c_.d.player.state() != player::PlayState::Stopped)
        return;
    // When the pass handles the end, the queue is left alone. It is also left alone while a pass
    // is still active, so queued songs start by themselves only outside one.
    if (c_.pass.songEnded())
        return;
    if (!c_.pass.active() && !c_.playback.queue.isEmpty())
        c_.playback.playQueued();
}

// The queue.

void SongCommands::queue(const Argument& a) {
    // ".q" alone names nothing to queue.
    if (!a.given)
        return;
    double n = 0;
    if (c_.queueOffer.isOpen() && readChoice(a.text, &n)) {
        queuePick(a.text);
        return;
    }
    queueMatching(a.text);
}

void SongCommands::queueMatching(const QString& text) {
    const QStringList matches = matching(text, text);
    if (matches.isEmpty()) {
        c_.say(reply(QStringLiteral("[no strings found]")));
        return;
    }
    if (matches.size() == 1) {
        c_.queueOffer.clear();
        enqueue(matches.first());
        return;
    }
    // Open at once, so that a number typed during the listing picks from it.
    c_.queueOffer.take(matches);
    c_.queueOffer.list(QStringLiteral("[multiple strings found]"));
}

void SongCommands::queuePick(const QString& numberText) {
    const std::optional<QString> name = c_.queueOffer.pick(numberText);
    if (!name) {
        c_.say(invalidNumberLine());
        return;
    }
    c_.queueOffer.clear();
    enqueue(*name);
}

void SongCommands::enqueue(const QString& name) {
    c_.playback.queue.append(name);
    c_.say(reply(QStringLiteral("queued [") + bareName(name) + QStringLiteral("] (") +
                 QString::number(c_.playback.queue.size()) + QStringLiteral(" in queue)")));
    // Nothing plays (no song, stopped, or ended) and no pass waits to choose: it starts now.
    if (c_.d.player.state() != player::PlayState::Playing &&
        c_.d.player.state() != player::PlayState::Paused && !c_.pass.active())
        c_.playback.playQueued();
}

void SongCommands::queueList(const Argument&) {
    const QStringList& queue = c_.playback.queue;
    if (queue.isEmpty()) {
        c_.say(reply(QStringLiteral("[queue is empty]")));
        return;
    }
    const qsizetype shown = std::min<qsizetype>(queue.size(), kQueueLines);
    for (qsizetype i = 0; i < shown; ++i)
        c_.say(reply(QString::number(i + 1) + QStringLiteral(") [") + bareName(queue.at(i)) +
                     QLatin1Char(']')));
    if (queue.size() > shown)
        c_.say(reply(QStringLiteral("and ") + QString::number(queue.size() - shown) +
                     QStringLiteral(" more")));
}

void SongCommands::unqueue(const Argument& a) {
    QStringList& queue = c_.playback.queue;
    double n = 0;
    if (!readChoice(a.text, &n) || n < 1 || n > double(queue.size())) {
        c_.say(invalidNumberLine());
        return;
    }
    const QString name = queue.takeAt(qsizetype(n) - 1);
    c_.say(reply(QStringLiteral("unqueued [") + bareName(name) + QStringLiteral("] (") +
                 QString::number(queue.size()) + QStringLiteral(" in queue)")));
}

void SongCommands::clearQueue(const Argument&) {
    c_.playback.queue.clear();
    c_.say(reply(QStringLiteral("queue emptied")));
}

// Shuffle.

void SongCommands::shuffleOn(const Argument&) {
    c_.pass.setShuffle(true);
    c_.say(reply(QStringLiteral("shuffle now enabled")));
    c_.tellModeChanged();
}

void SongCommands::shuffleOff(const Argument&) {
    c_.pass.setShuffle(false);
    c_.say(reply(QStringLiteral("shuffle now disabled")));
    c_.tellModeChanged();
}

} // namespace commands

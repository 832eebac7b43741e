/*
 * Takes a snapshot of what the player is doing, writes it to a store when it changes, and brings
 * it back at the next start. Changes go from noteChange() through schedule() to one single-shot
 * timer, whose firing has writeIfChanged() compare a fresh snapshot with the last one written.
 * pickUp() loads the kept state and applies it step by step, with a PickUp gathering what came
 * back and what is gone. Nothing is written until pickUp() has set armed_, so it has to run first.
 */
#include "commands/statekeeper.h"

#include "library/songpath.h"
#include "stream/broadcaster.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace commands {

namespace {

QString cleanFolder(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The song's name in the folder, or "" for a path outside it.
QString nameInFolder(const QString& folder, const QString& path) {
    // Builds a path for a one-letter name and cuts the letter off, so the prefix is exactly what
    // SongPath puts before a name, separator included.
    const QString prefix = library::SongPath(folder, QStringLiteral("x")).chopped(1);
    return path.startsWith(prefix) && path.size() > prefix.size() ? path.mid(prefix.size())
                                                                  : QString();
}

// The state compared with what was written: the place in a song that plays moves all the time
// and is written on the clock instead.
QByteArray comparable(library::KeptState state, bool playing) {
    // Only a playing song's place is left out. While paused it still counts, so a seek made in a
    // pause is a change to write.
    if (playing)
        state.position = 0;
    return library::keptStateBytes(state);
}

// A place that differs from the clock's by more than this was sought.
constexpr double kSeekSeconds = 1.0;

QString songsGone(int gone) {
    return gone == 1 ? QStringLiteral("1 song gone") : QStringLiteral("%1 songs gone").arg(gone);
}

} // namespace

// The earlier of two deadlines: a pending change plus settleMs, and, while a song plays, the last
// write plus intervalMs. With a settle of 500 and an interval of 10000, a change at 2000 after a
// write at 1000 is due at 2500; without the change, at 11000. With neither, no write is due.
std::optional<std::int64_t> WritePacing::nextWrite(std::optional<std::int64_t> changedAt,
                                                   bool playing, std::int64_t lastWriteAt) const {
    std::optional<std::int64_t> due;
    if (changedAt)
        due = *changedAt + settleMs;
    if (playing)
        due = std::min(due.value_or(lastWriteAt + intervalMs), lastWriteAt + intervalMs);
    return due;
}

library::KeptState CurrentState(const CommandContext& c, std::uint64_t listing) {
    library::KeptState s;
    const player::MediaPlayer& player = c.d.player;
    s.folder = cleanFolder(c.d.File1.folder());
    const player::PlayState state = player.state();
    if (state == player::PlayState::Playing || state == player::PlayState::Paused) {
        // A file outside the music folder, such as a web address, gives "" here, so it is not
        // reopened at the next start.
        s.song = nameInFolder(c.d.File1.folder(), player.currentFile());
        s.paused = state == player::PlayState::Paused;
        const double position = player.position();
        s.position = std::isfinite(position) && position > 0 ? position : 0;
    }
    s.queue = c.playback.queue;
    if (const PassSongs* songs = c.pass.songs()) {
        // A folder pass is kept as positions plus the fingerprint of the listing they refer to; a
        // playlist pass carries its song names along.
        if (songs->listed()) {
            s.pass = library::KeptState::Pass::Folder;
            s.listing = listing;
        } else {
            s.pass = library::KeptState::Pass::Playlist;
            s.playlist = songs->title();
            for (int i = 0; i < songs->count(); ++i)
                s.passSongs.append(songs->name(i));
        }
        s.order = c.pass.order();
        s.step = c.pass.step();
        s.queuedPlays = c.pass.queuedPlays();
    }
    s.shuffle = c.pass.shuffle();
    s.playlistRepeats = c.pass.repeatFollowed();
    s.repeat = player.playCount() == 0;
    s.mute = player.mute();
    s.listen = c.listen.broadcaster && c.listen.broadcaster->running();
    return s;
}

StateKeeper::StateKeeper(CommandContext& c, std::unique_ptr<library::StateStore> store,
                         Report report, WritePacing pacing)
    : c_(c), store_(std::move(store)), report_(std::move(report)), pacing_(pacing) {
    // changedAt_ is cleared before schedule() runs again; left set, its deadline would lie in the
    // past and the timer would fire again at once, over and over. receiver_ is the context of both
    // connections, which end when it is destroyed with the keeper.
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &receiver_, [this] {
        changedAt_.reset();
        writeIfChanged();
        schedule();
    });
    QObject::connect(&c_.d.File1, &library::SongList::listed, &receiver_,
                     [this] { listing_.reset(); });
}

StateKeeper::~StateKeeper() = default;

std::int64_t StateKeeper::now() const {
    return QDateTime::currentMSecsSinceEpoch();
}

// The fingerprint is worked out on first use and held until the list is read anew, when the listed
// signal drops it.
std::uint64_t StateKeeper::listing() {
    if (!listing_)
        listing_ = library::listingFingerprint(c_.d.File1.songNames());
    return *listing_;
}

void StateKeeper::noteChange() {
    if (!armed_)
        return;
    // The first change of a run sets the time and later ones leave it, so a steady stream of
    // changes cannot put the write off for ever.
    if (!changedAt_)
        changedAt_ = now();
    schedule();
}

void StateKeeper::schedule() {
    const bool playing = c_.d.player.state() == player::PlayState::Playing;
    const std::optional<std::int64_t> due = pacing_.nextWrite(changedAt_, playing, lastWriteAt_);
    if (!due) {
        timer_.stop();
        return;
    }
    // A deadline already past waits 0 ms, as with the first write while a song plays, since
    // lastWriteAt_ starts at 0. The upper bound keeps the wait to one interval if the wall clock
    // is set back.
    timer_.start(int(std::clamp<std::int64_t>(*due - now(), 0, pacing_.intervalMs)));
}

void StateKeeper::keepNow() {
    if (!armed_)
        return;
    writeIfChanged();
}

void StateKeeper::writeIfChanged() {
    const bool playing = c_.d.player.state() == player::PlayState::Playing;
    // The fingerprint is asked for only when a folder pass runs; CurrentState() ignores it
    // otherwise.
    const library::KeptState state =
        CurrentState(c_, c_.pass.songs() && c_.pass.songs()->listed() ? listing() : 0);
    const QByteArray key = comparable(state, playing);
    // While a song plays its place moves on with the clock; a seek moves it otherwise.
    const std::int64_t at = now();
    // Written at 60 s and looked at 4 s later, the song should stand at 64 s: 64.5 s is ordinary
    // playing, 90 s is a seek and is written without waiting for the interval.
    const double expected = writtenPosition_ + double(at - lastWriteAt_) / 1000.0;
    const bool moved = playing && std::abs(state.position - expected) > kSeekSeconds;
    // Unchanged: at rest nothing is written, and while a song plays only its place, on the clock.
    if (key == written_ && !moved && (!playing || at - lastWriteAt_ < pacing_.intervalMs))
        return;
    QString reason;
    // Noted before the save, so that after a failure a playing song's next try comes an interval
    // later, not at once. written_ changes only on success, so an unsaved change still counts as
    // one at the next look.
    lastWriteAt_ = at;
    writtenPosition_ = state.position;
    if (!store_->save(library::keptStateBytes(state), &reason)) {
        reportOnce(QStringLiteral("state not kept in %1: %2")
                       .arg(QDir::toNativeSeparators(store_->where()), reason));
        return;
    }
    written_ = key;
    // An empty message on the report tells that an earlier failure is over.
    if (!lastFailure_.isEmpty()) {
        lastFailure_.clear();
        if (report_)
            report_(QString());
    }
}

// Every write would fail the same way: said once, until a write succeeds.
void StateKeeper::reportOnce(const QString& message) {
    if (message == lastFailure_)
        return;
    lastFailure_ = message;
    if (report_)
        report_(message);
}

void StateKeeper::pickUp() {
    if (armed_)
        return;
    const library::StateFileLoad load = store_->load();
    // Set only after the load, since an earlier write could replace the state about to be read,
    // and before the early returns, so that keeping starts whatever the load gave.
    armed_ = true;
    const QString where = QDir::toNativeSeparators(store_->where());
    if (!load.problem.isEmpty()) {
        if (report_)
            report_(load.setAsideAs.isEmpty()
                        ? QStringLiteral("kept state %1 %2 and cannot be set aside; starting "
                                         "afresh")
                              .arg(where, load.problem)
                        : QStringLiteral("kept state %1 %2; set aside as %3, starting afresh")
                              .arg(where, load.problem, QDir::toNativeSeparators(load.setAsideAs)));
        noteChange();
        return;
    }
    if (!load.state)
        return;
    const library::KeptState& s = *load.state;
    const QString folder = c_.d.File1.folder();
    // The kept folder was cleaned when it was written, so the present one is cleaned the same way
    // before they are compared.
    if (s.folder != cleanFolder(folder)) {
        if (report_)
            report_(QStringLiteral("kept state is of the music folder %1, not %2: not picked up")
                        .arg(QDir::toNativeSeparators(s.folder),
                             QDir::toNativeSeparators(cleanFolder(folder))));
        noteChange();
        return;
    }
    // A song started during the start-up announcement is the user's newer wish.
    if (c_.d.player.state() != player::PlayState::None) {
        noteChange();
        return;
    }

    const QSet<QString> present = songsPresent();
    PickUp up;
    // The three steps after the switches add to up.gone, so the line can be put together only when
    // all of them are done.
    up.switches = applySwitches(s);
    up.queue = takeUpQueue(s, present, &up.gone);
    up.songPlays = openSong(s, present, &up.gone);
    std::shared_ptr<const PassSongs> passSongs = passToTakeUp(s, present, &up);
    if (const QString line = pickedUpLine(s, up); !line.isEmpty())
        c_.say(reply(line));
    // Comes before goOn(), which may stay in a folder pass's loop; the timer then fires from the
    // events flowing there.
    noteChange();
    goOn(s, std::move(passSongs), up);
}

QSet<QString> StateKeeper::songsPresent() const {
    QSet<QString> present;
    const library::SongNames& names = c_.d.File1.songNames();
    for (int i = 0; i < names.size(); ++i)
        present.insert(names.at(i));
    return present;
}

// Repeat and mute are only ever switched on here, so a kept "off" leaves the player as it is,
// while shuffle and playlist repeat are set either way.
QStringList StateKeeper::applySwitches(const library::KeptState& s) {
    player::MediaPlayer& player = c_.d.player;
    QStringList said;
    if (s.repeat) {
        player.setPlayCount(0);
        said << QStringLiteral("repeat");
    }
    if (s.mute) {
        player.setMute(true);
        said << QStringLiteral("muted");
    }
    // Before the pass is taken up, whose rest a change of shuffle would order anew.
    c_.pass.setShuffle(s.shuffle);
    c_.pass.setRepeatFollowed(s.playlistRepeats);
    if (s.shuffle)
        said << QStringLiteral("shuffle");
    if (!s.playlistRepeats)
        said << QStringLiteral("playlist repeat off");
    if (s.repeat || s.shuffle || !s.playlistRepeats)
        c_.tellModeChanged();
    if (s.listen && c_.listen.broadcaster) {
        c_.listen.broadcaster->start();
        said << QStringLiteral("listen along: ") + c_.listen.url;
    }
    return said;
}

// Replaces the queue as a whole. Names not in the folder are dropped and counted, a name queued
// twice counting twice.
QStringList StateKeeper::takeUpQueue(const library::KeptState& s, const QSet<QString>& present,
                                     int* gone) {
    QStringList queue;
    for (const QString& name : s.queue) {
        if (present.contains(name))
            queue.append(name);
        else
            ++*gone;
    }
    c_.playback.queue = queue;
    return queue;
}

// True only when the song is open. One that is missing or does not open counts as gone; no kept
// song is not a loss and counts nothing.
bool StateKeeper::openSong(const library::KeptState& s, const QSet<QString>& present, int* gone) {
    if (s.song.isEmpty())
        return false;
    if (!present.contains(s.song) || !c_.playback.open(c_.playback.songPath(s.song))) {
        ++*gone;
        return false;
    }
    // Paused before the seek, so that no sound comes from the song's start.
    if (s.paused)
        c_.d.player.pause();
    c_.d.player.seek(s.position);
    return true;
}

std::shared_ptr<const PassSongs>
StateKeeper::passToTakeUp(const library::KeptState& s, const QSet<QString>& present, PickUp* up) {
    up->order = s.order;
    up->step = s.step;
    if (s.pass == library::KeptState::Pass::Folder) {
        up->said << QStringLiteral("all songs");
        // Positions are also checked against the count, so none can point past the end: with 10
        // songs, 9 is the last that fits. A step of -1 stands before the first song.
        const int count = c_.d.File1.count();
        // Listed otherwise since: the positions name other songs, and a new pass begins after
        // this song.
        if (s.listing != listing() || std::any_of(up->order.begin(), up->order.end(),
                                                  [count](int p) { return p >= count; })) {
            up->order.clear();
            up->step = -1;
        }
        return std::make_shared<ListedSongs>(c_.d.File1);
    }
    if (s.pass == library::KeptState::Pass::Playlist) {
        up->said << QStringLiteral("playlist [") + s.playlist + QLatin1Char(']');
        // Gone songs stay in their places: the pass passes over a song that does not open.
        for (const QString& name : s.passSongs)
            if (!present.contains(name))
                ++up->gone;
        return std::make_shared<NamedSongs>(s.passSongs, s.playlist);
    }
    return nullptr;
}

// In this order: the song and its place, the queue, the pass, the switches, what is gone.
QString StateKeeper::pickedUpLine(const library::KeptState& s, const PickUp& up) const {
    QStringList parts;
    if (!up.queue.isEmpty())
        parts << QStringLiteral("%1 in queue").arg(up.queue.size());
    parts << up.said << up.switches;
    if (up.gone > 0)
        parts << songsGone(up.gone);
    // Put in front last, as the song leads the line. With no parts at all the result is "", and
    // pickUp() says nothing.
    if (up.songPlays)
        parts.prepend(QLatin1Char('[') + bareName(s.song) + QStringLiteral("] at ") +
                      minutesSeconds((long long)s.position) +
                      (s.paused ? QStringLiteral(", paused") : QString()));
    return parts.isEmpty() ? QString()
                           : QStringLiteral("picked up ") + parts.join(QStringLiteral(", "));
}

// The queue and the pass go on after the song, or in its place when it did not come back.
void StateKeeper::goOn(const library::KeptState& s, std::shared_ptr<const PassSongs> passSongs,
                       PickUp& up) {
    if (s.pass == library::KeptState::Pass::Playlist) {
        c_.pass.resumeFollowing(std::move(passSongs), std::move(up.order), up.step, s.queuedPlays);
        // The pass stands at the song that did not come back, so next() plays the queue's first or
        // the song after it.
        if (!up.songPlays)
            c_.pass.next();
    } else if (s.pass == library::KeptState::Pass::Folder) {
        // A song of 200 s taken up at 150 s leaves 50 s to wait. A place past the duration gives
        // 0, as does a song that did not open, so the loop does not wait for it.
        const double left = up.songPlays ? std::max(0.0, c_.d.player.duration() - s.position) : 0.0;
        c_.pass.resumePlaying(std::move(passSongs), std::move(up.order), up.step, s.queuedPlays,
                              left);
    } else if (!up.songPlays && !up.queue.isEmpty()) {
        c_.playback.playQueued();
    }
}

} // namespace commands

/*
 * Opens songs by path, by name or from the queue, and keeps a bounded history for going back.
 * Named and queued songs go through open(), which records them and calls the hook; going back asks
 * the player directly and only shortens the history.
 */
#include "commands/playback.h"

#include "library/songpath.h"

#include "commands/commandtext.h"

namespace commands {

Playback::Playback(player::MediaPlayer& player, library::SongList& songs, RoomPort& room)
    : player_(player), songs_(songs), room_(room) {}

QString Playback::songPath(const QString& name) const {
    return library::SongPath(songs_.folder(), name);
}

void Playback::remember(const QString& path) {
    // A song reopened straight after itself takes one place, so going back does not land on it
    // again.
    if (path.isEmpty() || (!played_.empty() && played_.back() == path))
        return;
    played_.push_back(path);
    while (played_.size() > std::size_t(kRemembered))
        played_.pop_front();
}

bool Playback::open(const QString& path) {
    // A song started from the window counts as played too.
    remember(player_.currentFile());
    if (!player_.open(path))
        return false;
    remember(path);
    if (opened)
        opened();
    return true;
}

QString Playback::playPrevious() {
    // With A, B, C remembered and C playing, C is dropped and B opened; the next call drops B and
    // opens A.
    if (!played_.empty() && played_.back() == player_.currentFile())
        played_.pop_back();
    while (!played_.empty()) {
        const QString path = played_.back();
        const QString name = shownName(songs_.folder(), path);
        if (player_.open(path)) {
            room_.say(reply(QStringLiteral("playing [") + name + QLatin1Char(']')));
            // The path stays last in the history, as that of the song now playing.
            return path;
        }
        room_.say(reply(QStringLiteral("[cannot play ") + name + QLatin1Char(']')));
        played_.pop_back();
    }
    return {};
}

bool Playback::playNamed(const QString& name) {
    if (open(songPath(name))) {
        room_.say(reply(QStringLiteral("playing [") + bareName(name) + QLatin1Char(']')));
        return true;
    }
    room_.say(reply(QStringLiteral("[cannot play ") + bareName(name) + QLatin1Char(']')));
    return false;
}

QString Playback::playQueued() {
    while (!queue.isEmpty()) {
        // Taken off before it is opened, so a refused song is not tried again and the loop ends.
        const QString name = queue.takeFirst();
        if (playNamed(name))
            return name;
    }
    return {};
}

} // namespace commands

/*
 * Finds playlists by name, offers a choice when several match, and starts the chosen one as a
 * followed pass. play() leads to start() either through a number picked from the open offer or
 * through a search with a single match. The pass then moves from song to song by itself, so these
 * handlers return without waiting for the music.
 */
#include "commands/playlistcommands.h"

#include "library/playlist.h"

namespace commands {

namespace {

constexpr int kListedPlaylists = 10;

} // namespace

void PlaylistCommands::play(const Argument& a) {
    if (!a.given)
        return;
    Offer& offer = c_.playlistOffer;
    double n = 0;
    // A number is a choice only while an offer is open; otherwise it is searched for as text in
    // the names.
    if (offer.isOpen() && readChoice(a.text, &n)) {
        const std::optional<QString> chosen = offer.pick(a.text);
        if (!chosen) {
            c_.say(invalidNumberLine());
            return;
        }
        // The offer is closed before starting, because opening songs can let other events run, and
        // a further number should not pick from it then.
        offer.clear();
        start(*chosen);
        return;
    }
    const library::SongNames& playlists = c_.d.File1.playlists();
    QStringList found;
    for (int i : playlists.holding(a.text))
        found.append(playlists.at(i));
    if (found.isEmpty()) {
        c_.say(reply(QStringLiteral("[no playlists found]")));
        return;
    }
    if (found.size() == 1) {
        offer.clear();
        start(found.first());
        return;
    }
    // As ".q" offers: open at once, one line a second.
    offer.take(found);
    offer.list(QStringLiteral("[multiple playlists found]"));
}

void PlaylistCommands::start(const QString& playlist) {
    const library::Playlist read =
        library::ReadPlaylist(c_.d.File1.folder(), playlist, c_.d.File1.songNames());
    c_.say(reply(QStringLiteral("playlist [") + playlist + QLatin1Char(']')));
    // Reported here because the pass turns down an empty list without a word.
    if (read.songs.isEmpty()) {
        c_.say(reply(QStringLiteral("[nothing playable]")));
        return;
    }
    // follow() is false when no song could be started, so the count of entries left out appears
    // only after a playlist really begins.
    if (c_.pass.follow(std::make_shared<NamedSongs>(read.songs, playlist)) && read.leftOut > 0)
        c_.say(reply(QLatin1Char('[') + QString::number(read.leftOut) +
                     (read.leftOut == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries")) +
                     QStringLiteral(" left out]")));
}

void PlaylistCommands::list(const Argument&) {
    const library::SongNames& playlists = c_.d.File1.playlists();
    const int count = playlists.size();
    c_.say(reply(QStringLiteral("playlists [") + QString::number(count) + QLatin1Char(']')));
    for (int i = 0; i < count && i < kListedPlaylists; ++i)
        c_.say(QStringLiteral("«¬» [") + playlists.at(i) + QLatin1Char(']'));
    // With 13 playlists, ten are named and this line says "and 3 more".
    if (count > kListedPlaylists)
        c_.say(QStringLiteral("«¬» [and ") + QString::number(count - kListedPlaylists) +
               QStringLiteral(" more]"));
}

void PlaylistCommands::repeatOn(const Argument&) {
    c_.pass.setRepeatFollowed(true);
    c_.say(reply(QStringLiteral("playlist repeat now enabled")));
    c_.tellModeChanged();
}

void PlaylistCommands::repeatOff(const Argument&) {
    c_.pass.setRepeatFollowed(false);
    c_.say(reply(QStringLiteral("playlist repeat now disabled")));
    c_.tellModeChanged();
}

} // namespace commands

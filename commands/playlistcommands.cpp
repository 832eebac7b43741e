#include "commands/playlistcommands.h"

#include "library/playlist.h"

namespace commands {

namespace {

constexpr int kListedPlaylists = 10;

} // namespace

void PlaylistCommands::play(const Argument& a) {
    if (!a.given)
        return;
    double n = 0;
    if (!offer_.isEmpty() && readChoice(a.text, &n)) {
        if (n < 0 || n > static_cast<double>(offer_.size()) - 1) {
            say(invalidNumberLine());
            return;
        }
        const QString chosen = offer_.at(static_cast<qsizetype>(n));
        offer_.clear();
        start(chosen);
        return;
    }
    const library::SongNames& playlists = c_.d.File1.playlists();
    QStringList found;
    for (int i : playlists.holding(a.text))
        found.append(playlists.at(i));
    if (found.isEmpty()) {
        say(reply(QStringLiteral("[no playlists found]")));
        return;
    }
    if (found.size() == 1) {
        offer_.clear();
        start(found.first());
        return;
    }
    offer_ = found;
    say(reply(QStringLiteral("[multiple playlists found]")));
    for (qsizetype i = 0; i < found.size(); ++i)
        say(offerLine(i, found.at(i)));
    say(reply(QStringLiteral("[type ''.pl'' and 0 - ") + QString::number(found.size() - 1) +
              QLatin1Char(']')));
}

void PlaylistCommands::start(const QString& playlist) {
    const library::Playlist read =
        library::ReadPlaylist(c_.d.File1.folder(), playlist, c_.d.File1.songNames());
    say(reply(QStringLiteral("playlist [") + playlist + QLatin1Char(']')));
    if (read.songs.isEmpty()) {
        say(reply(QStringLiteral("[nothing playable]")));
        return;
    }
    if (c_.pass.follow(std::make_shared<NamedSongs>(read.songs, playlist)) && read.leftOut > 0)
        say(reply(QLatin1Char('[') + QString::number(read.leftOut) +
                  (read.leftOut == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries")) +
                  QStringLiteral(" left out]")));
}

void PlaylistCommands::list(const Argument&) {
    const library::SongNames& playlists = c_.d.File1.playlists();
    const int count = playlists.size();
    say(reply(QStringLiteral("playlists [") + QString::number(count) + QLatin1Char(']')));
    for (int i = 0; i < count && i < kListedPlaylists; ++i)
        say(QStringLiteral("«¬» [") + playlists.at(i) + QLatin1Char(']'));
    if (count > kListedPlaylists)
        say(QStringLiteral("«¬» [and ") + QString::number(count - kListedPlaylists) +
            QStringLiteral(" more]"));
}

void PlaylistCommands::repeatOn(const Argument&) {
    c_.pass.setRepeatFollowed(true);
    say(reply(QStringLiteral("playlist repeat now enabled")));
    c_.tellModeChanged();
}

void PlaylistCommands::repeatOff(const Argument&) {
    c_.pass.setRepeatFollowed(false);
    say(reply(QStringLiteral("playlist repeat now disabled")));
    c_.tellModeChanged();
}

} // namespace commands

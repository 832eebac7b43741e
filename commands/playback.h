#pragma once

#include "commands/roomport.h"
#include "library/songlist.h"
#include "player/mediaplayer.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace commands {

// Opens the songs that the commands choose, remembers the last ones played and holds the
// queue of songs to play next. Lives as long as the program's run: nothing is kept.
class Playback {
  public:
    static constexpr int kRemembered = 50;

    // Says what it opens in `room`.
    Playback(player::MediaPlayer& player, library::SongList& songs, RoomPort& room);

    // The song list's folder, "/" and the name; empty when the name could lead outside the
    // folder (library::SongPath).
    QString songPath(const QString& name) const;
    // Opens the song and remembers it; false when the player refuses it.
    bool open(const QString& path);
    // Opens the song played before the one that plays now, passing over (and forgetting) those
    // that no longer open, each said as "[cannot play …]". The path opened; empty when no
    // song before this one is remembered.
    QString playPrevious();

    // Opens the song of the list with this name and says "playing [NAME]", or "[cannot play
    // NAME]" when the player refuses it; whether it plays.
    bool playNamed(const QString& name);

    // Called after each song that open() started.
    std::function<void()> opened;

    // Song names, the first to play first.
    QStringList queue;
    // Opens queued songs, first first, until one plays, saying "[cannot play …]" for each one
    // that does not; each is taken off the queue. The name that plays, or empty when the queue
    // ran dry.
    QString playQueued();

  private:
    void remember(const QString& path);

    player::MediaPlayer& player_;
    library::SongList& songs_;
    RoomPort& room_;
    std::deque<QString> played_; // paths, the latest last
};

} // namespace commands

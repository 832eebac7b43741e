/*
 * Formats a player's state as one line of key=value fields. The names are indexed by PlayState, so
 * their order must match the enum's values.
 */
#include "player/mediaplayer.h"
#include "player/songfile.h"

namespace player {

QString statusLine(const MediaPlayer& p) {
    static const char* names[] = {"none", "playing", "paused", "stopped"};
    return QStringLiteral("# player file=%1 state=%2 volume=%3 mute=%4 playcount=%5 position=%6")
        .arg(songFile(p.currentFile()), QLatin1String(names[static_cast<int>(p.state())]))
        .arg(p.volume())
        .arg(p.mute() ? 1 : 0)
        .arg(p.playCount())
        .arg(p.position(), 0, 'f', 2);
}

} // namespace player

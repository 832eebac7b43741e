#pragma once

#include "player/mediaplayer.h"

#include <QString>
#include <QVariantMap>

// What the desktop's media panel sees of the player, as pure functions of its state.
namespace mpris {

// "Playing", "Paused" or "Stopped" (also when nothing is open).
QString playbackStatus(player::PlayState state);

// The player's volume (hundredths of a decibel, p x 25 - 2500 for p percent) as 0.0-1.0.
double volumeFromPlayer(int hundredthsDb);

// The ".vol" line for a panel volume of 0.0-1.0 (out-of-range values clamped); empty for NaN.
QString volumeCommand(double volume);

// ".seek +S" or ".seek -S" for an offset in microseconds.
QString seekCommand(qlonglong offsetMicros);

// ".seek M:SS" for a position in microseconds (fractions of a second kept).
QString positionCommand(qlonglong micros);

// "Track" while the song repeats without end (play count 0); otherwise "Playlist" while a
// playlist starts over after its last song, "None" while it ends there.
QString loopStatus(int playCount, bool playlistRepeats);

// The commands that bring `status` about from the state given: ".rep" or ".xrep" for the
// song, ".plrep" or ".xplrep" for a playlist, only those that change something (none when
// nothing would). Nothing for a status other than "None", "Track" and "Playlist".
QStringList loopCommands(const QString& status, int playCount, bool playlistRepeats);

// The command that toggles play and pause from this state.
QString playPauseCommand(player::PlayState state);

// The song's name: the file name without folder and without its song ending (".mp3",
// ".flac" …, any case).
QString songTitle(const QString& path);

// mpris:trackid, mpris:length, xesam:title and xesam:url of the open song, and xesam:artist
// (a list of one), xesam:album and xesam:trackNumber where its tags give them, mpris:artUrl
// where it has a cover; the title is the tag's, or else the file's name. Only the "no track"
// id when none is open. `trackNumber` tells songs apart.
QVariantMap metadata(const QString& openedPath, double durationSeconds, quint64 trackNumber,
                     const player::SongTags& tags = {}, const QString& artUrl = {});

} // namespace mpris

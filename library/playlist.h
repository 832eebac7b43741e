#pragma once

#include "library/songnames.h"

#include <QString>
#include <QStringList>

namespace library {

// What a playlist names that the music folder holds.
struct Playlist {
    QStringList songs; // song names relative to the folder, or web addresses, in the file's order
    int leftOut = 0;   // entries that name no song of the folder
};

// The songs of a playlist file (".m3u", ".m3u8") of the music folder. Blank lines and comments
// ("#EXTM3U", "#EXTINF:…") are skipped; a relative entry is read against the playlist's own
// folder, a "file://" address as the file it names, "\" as "/" where only that names a file.
// An entry that names a place outside the folder (a drive letter, a network share, another
// machine's absolute path) is the song of `library` (the folder's song names) that shares
// the longest run of trailing folders and name with it, ignoring case; it is left out when
// none does or two share the longest. An http:// or https:// address is kept as it stands (the
// player fetches it); other addresses ("rtsp://…") and entries naming no file are left out
// and counted. Text that is not valid UTF-8 is read as Windows-1252. No
// songs when the playlist cannot be read.
Playlist ReadPlaylist(const QString& folder, const QString& playlistName, const SongNames& library);

// The name in `library` that shares the longest run of trailing parts (split at "/" or "\",
// compared ignoring case) with `path`, at least its file name; "" when none does, or when two
// share the longest run.
QString MatchByTrailingParts(const SongNames& library, const QString& path);

} // namespace library

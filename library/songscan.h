#pragma once

#include "library/songnames.h"

#include <QString>

namespace library {

// What a walk through a music folder found. Names are paths relative to the folder with "/",
// ordered part by part, each part by its lower-cased name and then as written.
struct SongScan {
    SongNames songs;     // files with a song ending (common/songending.h), any letter case
    SongNames playlists; // files ending in ".m3u" or ".m3u8" in any letter case
    int unreadable = 0;  // subfolders that could not be read and were left out
};

// Walks the folder and all its subfolders: hidden files and folders (".name") are left out,
// a folder reached again through a link (a loop, or two links to one folder) is walked once.
// False, with `scan` untouched, when the folder itself cannot be listed. `expected`: the room
// its songs took when last listed, if known, made ahead.
bool ScanSongFolder(const QString& folder, SongScan* scan, const SongNames::Room& expected = {});

} // namespace library

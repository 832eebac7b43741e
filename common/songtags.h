#pragma once

#include <QString>

namespace common {

// Title, artist, album and track number of a song as its tags give them; empty (0 for the
// track) where the file says none. The player reads them and the tag index keeps them.
struct SongTags {
    QString title;
    QString artist;
    QString album;
    int track = 0;

    bool operator==(const SongTags&) const = default;
};

} // namespace common

#pragma once

#include <QString>

namespace player {

// Title, artist and album of a song as its ID3 tags give them; empty where the file says none.
struct SongTags {
    QString title;
    QString artist;
    QString album;

    bool operator==(const SongTags&) const = default;
};

// Reads the ID3v2 tag (text in Latin-1, UTF-16 or UTF-8), or where it lacks a field the
// ID3v1 tag (Latin-1), of an MP3 file; all empty for a file without tags or one that cannot
// be read. Several texts in one ID3v2 field are joined with " / ".
SongTags ReadSongTags(const QString& path);

} // namespace player

#pragma once

#include <QByteArray>
#include <QString>

namespace player {

// A picture of an album's cover: the image file's bytes and its type ("image/jpeg" …).
struct CoverArt {
    QByteArray data;
    QString mimeType;

    bool isNull() const { return data.isEmpty(); }
};

// The song's embedded front cover (ID3v2 APIC, FLAC PICTURE, the picture of a Vorbis comment;
// a picture of type "other" where no front cover is marked), else the first of cover.jpg,
// folder.jpg, front.jpg and cover.png (any letter case) in the song's folder; null when there
// is none. Safe to call from several threads at once.
CoverArt ReadCoverArt(const QString& path);

} // namespace player

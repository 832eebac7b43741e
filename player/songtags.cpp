/*
 * Collects title, artist, album and track number by asking a file's tags in order of preference,
 * each later tag filling only what is still empty. The format that TagFile reports decides which
 * TagLib class the file is cast to. Fields are read through TagLib's property maps, so the same
 * keys serve the different kinds of tag.
 */
#include "player/songtags.h"

#include "player/tagfile.h"

#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <QStringList>

namespace player {

namespace {

QString toQString(const TagLib::String& text) {
    // Asks for UTF-8, which fromStdString() expects.
    return QString::fromStdString(text.to8Bit(true));
}

// Blank values are dropped before joining: "A", " " and "B" give "A / B". An absent key gives an
// empty string.
QString joined(const TagLib::PropertyMap& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end())
        return QString();
    QStringList parts;
    for (const TagLib::String& value : found->second) {
        const QString part = toQString(value).trimmed();
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QStringLiteral(" / "));
}

// "7", "07" and "7/12" are track 7; anything else is none.
int trackNumber(const QString& text) {
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit())
        ++digits;
    bool ok = false;
    const int number = text.left(digits).toInt(&ok);
    // Text without leading digits, or a number too large for int, fails the conversion and counts
    // as no track.
    return ok && number > 0 ? number : 0;
}

// Fills the fields still empty from the tag; a null tag adds nothing.
void fillFrom(SongTags& tags, const TagLib::Tag* tag) {
    if (!tag)
        return;
    const TagLib::PropertyMap map = tag->properties();
    if (tags.title.isEmpty())
        tags.title = joined(map, "TITLE");
    if (tags.artist.isEmpty())
        tags.artist = joined(map, "ARTIST");
    if (tags.album.isEmpty())
        tags.album = joined(map, "ALBUM");
    if (tags.track == 0)
        tags.track = trackNumber(joined(map, "TRACKNUMBER"));
}

} // namespace

SongTags ReadSongTags(const QString& path) {
    SongTags tags;
    const TagFile file(path);
    TagLib::File* f = file.file();
    if (!f)
        return tags;
    switch (file.format()) {
    case SongFormat::Mp3: {
        auto* mpeg = static_cast<TagLib::MPEG::File*>(f);
        // ID3v2 goes first because ID3v1 cuts its texts to 30 characters.
        fillFrom(tags, mpeg->ID3v2Tag());
        fillFrom(tags, mpeg->ID3v1Tag());
        break;
    }
    case SongFormat::Flac: {
        auto* flac = static_cast<TagLib::FLAC::File*>(f);
        fillFrom(tags, flac->xiphComment());
        fillFrom(tags, flac->ID3v2Tag());
        break;
    }
    default:
        fillFrom(tags, f->tag());
        break;
    }
    return tags;
}

} // namespace player

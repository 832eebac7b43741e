#include "player/songtags.h"

#include <QFile>
#include <QStringList>

#include <mpg123.h>

#include <cstring>

namespace player {

namespace {

// libmpg123 gives ID3v2 texts as UTF-8, several texts of a field separated by NUL.
QString fromV2(const mpg123_string* text) {
    if (!text || !text->p || text->fill == 0)
        return QString();
    QStringList parts;
    for (const QByteArray& part : QByteArray(text->p, qsizetype(text->fill)).split('\0')) {
        const QString value = QString::fromUtf8(part).trimmed();
        if (!value.isEmpty())
            parts.append(value);
    }
    return parts.join(QStringLiteral(" / "));
}

// An ID3v1 field: fixed width, padded with NUL or blanks.
QString fromV1(const char* field, std::size_t width) {
    const std::size_t length = strnlen(field, width);
    return QString::fromLatin1(field, qsizetype(length)).trimmed();
}

} // namespace

SongTags ReadSongTags(const QString& path) {
    SongTags tags;
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h)
        return tags;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // The ID3v2 tag is read on the way to the first frame; the ID3v1 tag when the file opens.
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(h, QFile::encodeName(path).constData()) == MPG123_OK) {
        mpg123_getformat(h, &rate, &channels, &encoding);
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if ((mpg123_meta_check(h) & MPG123_ID3) && mpg123_id3(h, &v1, &v2) == MPG123_OK) {
            if (v2) {
                tags.title = fromV2(v2->title);
                tags.artist = fromV2(v2->artist);
                tags.album = fromV2(v2->album);
            }
            if (v1 && std::memcmp(v1->tag, "TAG", 3) == 0) {
                if (tags.title.isEmpty())
                    tags.title = fromV1(v1->title, sizeof v1->title);
                if (tags.artist.isEmpty())
                    tags.artist = fromV1(v1->artist, sizeof v1->artist);
                if (tags.album.isEmpty())
                    tags.album = fromV1(v1->album, sizeof v1->album);
            }
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return tags;
}

} // namespace player

/*
 * Turns what TagLib reads from a song into display tags, an embedded cover, or loudness together
 * with the album name. Each reader opens its own TagFile and casts to the TagLib class that
 * format() names, so the switch cases must match what TagFile builds. Tags are visited in order of
 * precedence, and a missing one is passed over. Texts and picture bytes are copied into Qt values
 * before the TagFile, which owns the originals, goes out of scope. MP4 takes a path of its own,
 * for loudness only.
 */
#include "player/tagreading.h"

#include "player/tagfile.h"
#include "player/taglimits.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/tfilestream.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QStringList>

#include <optional>

namespace player {

namespace {

// Goes through UTF-8, the encoding fromStdString expects; to8Bit without true would give Latin-1
// and lose other characters.
QString toQString(const TagLib::String& text) {
    return QString::fromStdString(text.to8Bit(true));
}

// The values joined with " / ", cut to kMostTagTextChars (not inside a character).
QString joined(const TagLib::PropertyMap& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end())
        return QString();
    QString text;
    for (const TagLib::String& value : found->second) {
        // Stopping here bounds the work for a field with a great many values; the last one added
        // may still overshoot, which the cut below mends.
        if (text.size() >= kMostTagTextChars)
            break;
        // Cut before the conversion, so one huge value is never converted whole.
        const QString part = toQString(value.size() > unsigned(kMostTagTextChars)
                                           ? value.substr(0, unsigned(kMostTagTextChars))
                                           : value)
                                 .trimmed();
        // Blank values leave no stray separator: "A", " " and "B" give "A / B".
        if (part.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QStringLiteral(" / ");
        text += part;
    }
    if (text.size() > kMostTagTextChars) {
        // With a surrogate pair at 1023 and 1024, cutting at 1024 would keep only its first half,
        // so the cut moves to 1023 and drops the pair. The index is valid because the text is
        // longer than the limit.
        qsizetype end = kMostTagTextChars;
        if (text[end].isLowSurrogate())
            --end;
        text.truncate(end);
    }
    return text;
}

// "7", "07" and "7/12" are track 7; anything else is none.
int trackNumber(const QString& text) {
    // Only the leading digits are converted: "7/12" stops at the slash and gives 7. An empty run
    // or a number too big for int clears ok and so ends as 0.
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit())
        ++digits;
    bool ok = false;
    const int number = text.left(digits).toInt(&ok);
    return ok && number > 0 ? number : 0;
}

// Fills the fields still empty from the tag's properties, each value of a field apart:
// TagLib's Tag::properties() is not virtual, and the generic one joins the values itself.
template <typename Tag> void fillFrom(SongTags& tags, const Tag* tag) {
    if (!tag)
        return;
    const TagLib::PropertyMap map = tag->properties();
    if (tags.title.isEmpty())
        tags.title = joined(map, "TITLE");
    if (tags.artist.isEmpty())
        tags.artist = joined(map, "ARTIST");
    if (tags.album.isEmpty())
        tags.album = joined(map, "ALBUM");
    // Zero stands for "no track", so a first tag that says "0" still lets the next tag supply the
    // number.
    if (tags.track == 0)
        tags.track = trackNumber(joined(map, "TRACKNUMBER"));
}

// Pictures as the formats mark them; only these two may stand for the album.
enum class Kind { Front, Other, Neither };

Kind kindOf(int pictureType) {
    // ID3v2 and FLAC number picture types alike: 0 is "other", 3 the front cover.
    return pictureType == 3 ? Kind::Front : pictureType == 0 ? Kind::Other : Kind::Neither;
}

// The front cover where one is marked, else the first picture of type "other".
class Pick {
  public:
    void offer(Kind kind, const TagLib::ByteVector& data, const TagLib::String& mimeType) {
        // The order of the enumerators ranks the kinds, Front lowest. After an Other, a Front
        // replaces it (1 <= 0 is false); a second Front is refused (0 <= 0), so the first of equal
        // rank stays. An oversized front cover is passed over here and leaves room for an "other"
        // picture.
        if (kind == Kind::Neither || data.isEmpty() || data.size() > kMostPictureBytes ||
            (best_ && bestKind_ <= kind))
            return;
        // This QByteArray constructor copies the bytes, so the result outlives the TagLib file.
        best_ = CoverArt{QByteArray(data.data(), qsizetype(data.size())),
                         QString::fromStdString(mimeType.to8Bit(true))};
        bestKind_ = kind;
    }
    CoverArt result() const { return best_.value_or(CoverArt()); }

  private:
    std::optional<CoverArt> best_;
    Kind bestKind_ = Kind::Neither;
};

void offerAll(Pick& pick, const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    for (const TagLib::FLAC::Picture* picture : pictures)
        pick.offer(kindOf(picture->type()), picture->data(), picture->mimeType());
}


using TagTexts = std::vector<std::pair<QString, QString>>;

// Every text of the tag, one pair a value; a null tag adds nothing. Of the tag's own class:
// TagLib's Tag::properties() is not virtual, and gives only the common fields.
template <typename TagKind> void addTexts(TagTexts& texts, const TagKind* tag) {
    if (!tag)
        return;
    const TagLib::PropertyMap map = tag->properties();
    for (const auto& [key, values] : map)
        for (const TagLib::String& value : values)
            texts.emplace_back(toQString(key), toQString(value));
}

// An MP4 file's freeform texts ("----:com.apple.iTunes:replaygain_track_gain"), by their
// names; MP4 is no format the player decodes, so its first bytes are looked at here.
bool addMp4Texts(TagTexts& texts, const QString& path) {
    // The result says whether the file is MP4, not whether texts were found: it is true even when
    // TagLib cannot read the file, and the caller then tries no other format. A file shorter than
    // eight bytes fails the comparison.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly) || probe.read(8).mid(4) != "ftyp")
        return false;
    probe.close();
    // TagLib keeps a pointer to the name, and the file reads through the stream, so the three are
    // declared in this order to be destroyed in reverse.
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileStream stream(name.constData(), true);
    if (!stream.isOpen())
        return true;
    TagLib::MP4::File file(&stream, false);
    const TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (!tag)
        return true;
    for (const auto& [key, item] : tag->itemMap()) {
        const QString name = toQString(key);
        if (!name.startsWith(QLatin1String("----:")))
            continue;
        // The last section drops the prefix and the owner, leaving "replaygain_track_gain" from
        // the example above, a bare name like the other formats' keys.
        for (const TagLib::String& value : item.toStringList())
            texts.emplace_back(name.section(QLatin1Char(':'), -1), toQString(value));
    }
    // Filed under the key the other formats use, so the caller's album search finds it; a freeform
    // text named "album" comes earlier and wins.
    if (!tag->album().isEmpty())
        texts.emplace_back(QStringLiteral("ALBUM"), toQString(tag->album()));
    return true;
}

} // namespace

SongTags readTags(const QString& path) {
    SongTags tags;
    const TagFile file(path);
    TagLib::File* f = file.file();
    if (!f)
        return tags;
    switch (file.format()) {
    case SongFormat::Mp3: {
        auto* mpeg = static_cast<TagLib::MPEG::File*>(f);
        // Order is precedence: ID3v1 fills only what ID3v2 left empty, field by field.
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
        // A tag of another class casts to null, which fillFrom ignores.
        fillFrom(tags, dynamic_cast<const TagLib::Ogg::XiphComment*>(f->tag()));
        break;
    }
    return tags;
}

CoverArt readEmbeddedCover(const QString& path) {
    const TagFile file(path);
    Pick pick;
    TagLib::File* f = file.file();
    if (!f)
        return {};
    switch (file.format()) {
    case SongFormat::Mp3:
        if (TagLib::ID3v2::Tag* tag = static_cast<TagLib::MPEG::File*>(f)->ID3v2Tag()) {
            for (const TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
                // A frame listed under this ID need not have been parsed as a picture; the cast
                // skips one that was not.
                const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
                if (apic)
                    pick.offer(kindOf(apic->type()), apic->picture(), apic->mimeType());
            }
        }
        break;
    case SongFormat::Flac:
        offerAll(pick, static_cast<TagLib::FLAC::File*>(f)->pictureList());
        break;
    case SongFormat::Vorbis:
    case SongFormat::Opus:
        if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag()))
            offerAll(pick, comment->pictureList());
        break;
    case SongFormat::Unknown:
        break;
    }
    return pick.result();
}

LoudnessTags readLoudnessTags(const QString& path) {
    TagTexts texts;
    // Only a file without the MP4 mark goes on to TagFile.
    if (!addMp4Texts(texts, path)) {
        const TagFile file(path);
        TagLib::File* f = file.file();
        if (!f)
            return {};
        switch (file.format()) {
        case SongFormat::Mp3: {
            auto* mpeg = static_cast<TagLib::MPEG::File*>(f);
            addTexts(texts, mpeg->ID3v2Tag());
            // The APE tag is read here, unlike for the display tags; its texts follow those of
            // ID3v2.
            addTexts(texts, mpeg->APETag());
            break;
        }
        case SongFormat::Flac: {
            auto* flac = static_cast<TagLib::FLAC::File*>(f);
            addTexts(texts, flac->xiphComment());
            addTexts(texts, flac->ID3v2Tag());
            break;
        }
        case SongFormat::Vorbis:
        case SongFormat::Opus:
            addTexts(texts, dynamic_cast<const TagLib::Ogg::XiphComment*>(f->tag()));
            break;
        case SongFormat::Unknown:
            break;
        }
    }
    LoudnessTags found;
    found.loudness = loudnessFromTags(texts);
    // The first album that is not blank wins, so the order in which the tags were added decides
    // between them.
    for (const auto& [key, value] : texts) {
        if (key.compare(QLatin1String("ALBUM"), Qt::CaseInsensitive) == 0 &&
            !value.trimmed().isEmpty()) {
            found.album = value.trimmed();
            break;
        }
    }
    return found;
}

} // namespace player

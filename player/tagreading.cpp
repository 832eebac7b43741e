#include "player/tagreading.h"

#include "player/tagfile.h"
#include "player/taglimits.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/asffile.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mp4file.h>
#include <taglib/tfilestream.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QStringList>

#include <optional>

namespace player {

namespace {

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
        if (text.size() >= kMostTagTextChars)
            break;
        const QString part = toQString(value.size() > unsigned(kMostTagTextChars)
                                           ? value.substr(0, unsigned(kMostTagTextChars))
                                           : value)
                                 .trimmed();
        if (part.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QStringLiteral(" / ");
        text += part;
    }
    if (text.size() > kMostTagTextChars) {
        qsizetype end = kMostTagTextChars;
        if (text[end].isLowSurrogate())
            --end;
        text.truncate(end);
    }
    return text;
}

// "7", "07" and "7/12" are track 7; anything else is none.
int trackNumber(const QString& text) {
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
        if (kind == Kind::Neither || data.isEmpty() || data.size() > kMostPictureBytes ||
            (best_ && bestKind_ <= kind))
            return;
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

void offerAll(Pick& pick, const TagLib::ID3v2::Tag* tag) {
    if (!tag)
        return;
    for (const TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (apic)
            pick.offer(kindOf(apic->type()), apic->picture(), apic->mimeType());
    }
}

// An image's type from its first bytes, for containers that do not say.
TagLib::String imageType(const TagLib::ByteVector& data) {
    if (data.startsWith("\x89PNG"))
        return "image/png";
    if (data.startsWith("GIF8"))
        return "image/gif";
    if (data.startsWith("BM"))
        return "image/bmp";
    return "image/jpeg";
}

// MP4 covers carry no picture type: each stands for the album.
void offerAll(Pick& pick, const TagLib::MP4::Tag* tag) {
    if (!tag)
        return;
    const TagLib::MP4::Item covers = tag->item("covr");
    if (!covers.isValid())
        return;
    for (const TagLib::MP4::CoverArt& cover : covers.toCoverArtList())
        pick.offer(Kind::Front, cover.data(), imageType(cover.data()));
}

void offerAll(Pick& pick, const TagLib::ASF::Tag* tag) {
    if (!tag || !tag->contains("WM/Picture"))
        return;
    for (const TagLib::ASF::Attribute& attribute : tag->attribute("WM/Picture")) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        if (picture.isValid())
            pick.offer(kindOf(picture.type()), picture.picture(), picture.mimeType());
    }
}

// APE tags keep a cover as a binary item: a file name, a zero byte, the image.
void offerAll(Pick& pick, const TagLib::APE::Tag* tag) {
    if (!tag)
        return;
    static const struct {
        const char* key;
        Kind kind;
    } items[] = {{"COVER ART (FRONT)", Kind::Front}, {"COVER ART (OTHER)", Kind::Other}};
    const TagLib::APE::ItemListMap& map = tag->itemListMap();
    for (const auto& item : items) {
        const auto found = map.find(item.key);
        if (found == map.end() || found->second.type() != TagLib::APE::Item::Binary)
            continue;
        const TagLib::ByteVector data = found->second.binaryData();
        const int nameEnd = data.find('\0');
        if (nameEnd < 0)
            continue;
        const TagLib::ByteVector image = data.mid(unsigned(nameEnd) + 1);
        pick.offer(item.kind, image, imageType(image));
    }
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
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly) || probe.read(8).mid(4) != "ftyp")
        return false;
    probe.close();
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
        for (const TagLib::String& value : item.toStringList())
            texts.emplace_back(name.section(QLatin1Char(':'), -1), toQString(value));
    }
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
    case SongFormat::Wav: {
        // Where both are, the ID3v2 tag wins over the RIFF INFO list.
        auto* wav = static_cast<TagLib::RIFF::WAV::File*>(f);
        fillFrom(tags, wav->ID3v2Tag());
        fillFrom(tags, wav->InfoTag());
        break;
    }
    // Each kind by its own tag class: properties() is not virtual.
    case SongFormat::Mp4:
        fillFrom(tags, dynamic_cast<const TagLib::MP4::Tag*>(f->tag()));
        break;
    case SongFormat::Asf:
        fillFrom(tags, dynamic_cast<const TagLib::ASF::Tag*>(f->tag()));
        break;
    case SongFormat::Aiff:
        fillFrom(tags, static_cast<TagLib::RIFF::AIFF::File*>(f)->tag());
        break;
    case SongFormat::Ape: {
        auto* ape = static_cast<TagLib::APE::File*>(f);
        fillFrom(tags, ape->APETag());
        fillFrom(tags, ape->ID3v1Tag());
        break;
    }
    case SongFormat::WavPack: {
        auto* wv = static_cast<TagLib::WavPack::File*>(f);
        fillFrom(tags, wv->APETag());
        fillFrom(tags, wv->ID3v1Tag());
        break;
    }
    case SongFormat::Musepack: {
        auto* mpc = static_cast<TagLib::MPC::File*>(f);
        fillFrom(tags, mpc->APETag());
        fillFrom(tags, mpc->ID3v1Tag());
        break;
    }
    case SongFormat::TrueAudio: {
        auto* tta = static_cast<TagLib::TrueAudio::File*>(f);
        fillFrom(tags, tta->ID3v2Tag());
        fillFrom(tags, tta->ID3v1Tag());
        break;
    }
    default:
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
        offerAll(pick, static_cast<TagLib::MPEG::File*>(f)->ID3v2Tag());
        break;
    case SongFormat::Wav:
        offerAll(pick, static_cast<TagLib::RIFF::WAV::File*>(f)->ID3v2Tag());
        break;
    case SongFormat::Aiff:
        offerAll(pick, static_cast<TagLib::RIFF::AIFF::File*>(f)->tag());
        break;
    case SongFormat::Mp4:
        offerAll(pick, dynamic_cast<TagLib::MP4::Tag*>(f->tag()));
        break;
    case SongFormat::Asf:
        offerAll(pick, dynamic_cast<TagLib::ASF::Tag*>(f->tag()));
        break;
    case SongFormat::Ape:
        offerAll(pick, static_cast<TagLib::APE::File*>(f)->APETag());
        break;
    case SongFormat::WavPack:
        offerAll(pick, static_cast<TagLib::WavPack::File*>(f)->APETag());
        break;
    case SongFormat::Musepack:
        offerAll(pick, static_cast<TagLib::MPC::File*>(f)->APETag());
        break;
    case SongFormat::Flac:
        offerAll(pick, static_cast<TagLib::FLAC::File*>(f)->pictureList());
        break;
    case SongFormat::Vorbis:
    case SongFormat::Opus:
        if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag()))
            offerAll(pick, comment->pictureList());
        break;
    default:
        break;
    }
    return pick.result();
}

LoudnessTags readLoudnessTags(const QString& path) {
    TagTexts texts;
    if (!addMp4Texts(texts, path)) {
        const TagFile file(path);
        TagLib::File* f = file.file();
        if (!f)
            return {};
        switch (file.format()) {
        case SongFormat::Mp3: {
            auto* mpeg = static_cast<TagLib::MPEG::File*>(f);
            addTexts(texts, mpeg->ID3v2Tag());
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

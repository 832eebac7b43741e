/*
 * Finds the cover picture for a song, first in its tags and then among the image files beside it.
 * The tag reader walks the pictures in the way the song's format stores them and offers each to a
 * Pick, which keeps the best one. Results are copies that own their bytes, and nothing is shared
 * between calls.
 */
#include "player/coverart.h"

#include "player/tagfile.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/xiphcomment.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace player {

namespace {

// Pictures as the formats mark them; only these two may stand for the album.
enum class Kind { Front, Other, Neither };

Kind kindOf(int pictureType) {
    // ID3v2 and FLAC number picture types alike: 0 is "other", 3 the front cover.
    return pictureType == 3 ? Kind::Front : pictureType == 0 ? Kind::Other : Kind::Neither;
}

// The front cover where one is marked, else the first picture of type "other".
class Pick {
  public:
    // Relies on the order of Kind, where a smaller value is better. Only a strictly better kind
    // replaces the held picture, so Other, Front, Front keeps the first Front. Empty pictures are
    // passed over, so a blank front cover cannot displace a usable one.
    void offer(Kind kind, const TagLib::ByteVector& data, const TagLib::String& mimeType) {
        if (kind == Kind::Neither || data.isEmpty() || (best_ && bestKind_ <= kind))
            return;
        // Copies the bytes, because the tag data belongs to the TagFile, which is gone once
        // embedded() returns.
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

CoverArt embedded(const QString& path) {
    const TagFile file(path);
    Pick pick;
    TagLib::File* f = file.file();
    if (!f)
        return {};
    // The static casts below depend on format() matching the class of the file object; a new
    // format needs its own case.
    switch (file.format()) {
    case SongFormat::Mp3:
        if (TagLib::ID3v2::Tag* tag = static_cast<TagLib::MPEG::File*>(f)->ID3v2Tag()) {
            for (const TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
                // frameList() hands out base-class frames, so the cast picks out those parsed as
                // attached pictures and skips the rest.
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
        // tag() returns the general tag type, while the picture list exists only on the Xiph
        // comment.
        if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag()))
            offerAll(pick, comment->pictureList());
        break;
    case SongFormat::Unknown:
        break;
    }
    return pick.result();
}

CoverArt inFolder(const QString& path) {
    static const char* const names[] = {"cover.jpg", "folder.jpg", "front.jpg", "cover.png"};
    const QDir folder = QFileInfo(path).dir();
    // Listing the folder and comparing names finds any letter case even where the file system
    // tells cases apart.
    const QStringList present = folder.entryList(QDir::Files | QDir::Readable);
    for (const char* name : names) {
        for (const QString& entry : present) {
            if (entry.compare(QLatin1String(name), Qt::CaseInsensitive) != 0)
                continue;
            QFile image(folder.filePath(entry));
            // An image that cannot be opened, or is empty as tested below, does not end the
            // search; the next candidate is tried.
            if (!image.open(QIODevice::ReadOnly))
                continue;
            CoverArt art{image.readAll(), entry.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
                                              ? QStringLiteral("image/png")
                                              : QStringLiteral("image/jpeg")};
            if (!art.isNull())
                return art;
        }
    }
    return {};
}

} // namespace

// The folder is read only when the tags gave no picture bytes.
CoverArt ReadCoverArt(const QString& path) {
    CoverArt art = embedded(path);
    return art.isNull() ? inFolder(path) : art;
}

} // namespace player

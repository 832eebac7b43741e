#include "player/tagfile.h"

#include "common/filenames.h"

#include "common/textcodec.h"

#include <QFile>

#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>

namespace player {

namespace {

TagLib::String fromQString(const QString& text) {
    return TagLib::String(text.toUtf8().toStdString(), TagLib::String::UTF8);
}

// Old 8-bit tag text is Windows-1252 here as everywhere, not the Latin-1 TagLib assumes.
QString eightBitText(const TagLib::ByteVector& data) {
    const QByteArrayView bytes(data.data(), qsizetype(data.size()));
    const qsizetype end = bytes.indexOf('\0');
    return common::fromCp1252(end < 0 ? bytes : bytes.first(end));
}

class Id3v1Text : public TagLib::ID3v1::StringHandler {
  public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        return fromQString(eightBitText(data).trimmed());
    }
};

class Id3v2Latin1Text : public TagLib::ID3v2::Latin1StringHandler {
  public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        return fromQString(eightBitText(data));
    }
};

// TagLib keeps the handlers in globals: they are set once, before the first file of any thread,
// and set back when the module goes, for TagLib may stay loaded without it.
struct TextHandlers {
    TextHandlers() {
        TagLib::ID3v1::Tag::setStringHandler(&v1);
        TagLib::ID3v2::Tag::setLatin1StringHandler(&v2);
    }
    ~TextHandlers() {
        TagLib::ID3v1::Tag::setStringHandler(nullptr);
        TagLib::ID3v2::Tag::setLatin1StringHandler(nullptr);
    }
    TextHandlers(const TextHandlers&) = delete;
    TextHandlers& operator=(const TextHandlers&) = delete;

    const Id3v1Text v1;
    const Id3v2Latin1Text v2;
};

void setTextHandlers() {
    static const TextHandlers handlers;
}

} // namespace

TagFile::TagFile(const QString& path) : format_(songFormat(path)), name_(common::fileNameBytes(path)) {
    if (format_ == SongFormat::Unknown)
        return;
    setTextHandlers();
    stream_ = std::make_unique<TagLib::FileStream>(name_.constData(), true);
    if (!stream_->isOpen())
        return;
    TagLib::IOStream* s = stream_.get();
    // Lengths are the decoders' business: TagLib reads no audio properties.
    switch (format_) {
    case SongFormat::Mp3:
        file_ =
            std::make_unique<TagLib::MPEG::File>(s, TagLib::ID3v2::FrameFactory::instance(), false);
        break;
    case SongFormat::Flac:
        file_ =
            std::make_unique<TagLib::FLAC::File>(s, TagLib::ID3v2::FrameFactory::instance(), false);
        break;
    case SongFormat::Vorbis:
        file_ = std::make_unique<TagLib::Ogg::Vorbis::File>(s, false);
        break;
    case SongFormat::Opus:
        file_ = std::make_unique<TagLib::Ogg::Opus::File>(s, false);
        break;
    case SongFormat::Unknown:
        break;
    }
    if (file_ && !file_->isValid())
        file_.reset();
}

TagFile::~TagFile() {
    // The file reads through the stream: it goes first.
    file_.reset();
}

} // namespace player

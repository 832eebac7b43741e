#include "player/tagfile.h"

#include "common/filenames.h"

#include "common/textcodec.h"
#include "player/taglimits.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

// Bytes laid over the file where TagLib reads it, so that what a hostile file declares cannot
// make TagLib inflate or parse without end: an ID3v2 frame that inflates past its limit
// becomes an unknown, uncompressed frame, and a Vorbis comment count is cut to kMostComments.
struct Patch {
    std::int64_t at;
    QByteArray bytes;
};

class PatchedStream : public TagLib::FileStream {
  public:
    PatchedStream(const char* name, std::vector<Patch> patches)
        : TagLib::FileStream(name, true), patches_(std::move(patches)) {}

    TagLib::ByteVector readBlock(unsigned long length) override {
        const std::int64_t at = tell();
        TagLib::ByteVector data = TagLib::FileStream::readBlock(length);
        const std::int64_t end = at + std::int64_t(data.size());
        for (const Patch& patch : patches_)
            for (qsizetype i = 0; i < patch.bytes.size(); ++i)
                if (patch.at + i >= at && patch.at + i < end)
                    data[static_cast<unsigned int>(patch.at + i - at)] = patch.bytes[i];
        return data;
    }

  private:
    std::vector<Patch> patches_;
};

constexpr std::uint32_t kMostComments = 1000;
// What a frame other than a picture may inflate to: far more than the texts kept.
constexpr std::int64_t kMostInflatedText = 64 * 1024;
// The part of an ID3v2 tag looked through.
constexpr std::int64_t kMostTagBytes = 64 * 1024 * 1024;

std::uint32_t bigEndian(const char* p) {
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16) |
           (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
}
std::uint32_t littleEndian(const char* p) {
    return std::uint32_t(std::uint8_t(p[0])) | (std::uint32_t(std::uint8_t(p[1])) << 8) |
           (std::uint32_t(std::uint8_t(p[2])) << 16) | (std::uint32_t(std::uint8_t(p[3])) << 24);
}
std::uint32_t synchsafe(const char* p) {
    return (std::uint32_t(p[0] & 0x7f) << 21) | (std::uint32_t(p[1] & 0x7f) << 14) |
           (std::uint32_t(p[2] & 0x7f) << 7) | std::uint32_t(p[3] & 0x7f);
}
QByteArray littleEndianBytes(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

QByteArray readAt(QFile& file, std::int64_t at, std::int64_t bytes) {
    return file.seek(at) ? file.read(bytes) : QByteArray();
}

// Whether the zlib stream inflates whole to at most `most` bytes.
bool inflatesWithin(const QByteArray& data, std::int64_t most) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    std::vector<Bytef> out(64 * 1024);
    std::int64_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK && total <= most) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += std::int64_t(out.size() - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && total <= most;
}

// ID3v2 unsynchronisation undone: FF 00 is FF.
QByteArray resynchronised(QByteArray data) {
    qsizetype out = 0;
    for (qsizetype i = 0; i < data.size(); ++i)
        if (!(i > 0 && data[i] == '\0' && data[i - 1] == '\xff'))
            data[out++] = data[i];
    data.truncate(out);
    return data;
}

// The ID3v2 tag at the file's start: its compressed frames that inflate past their limit.
// Bytes after the tag, where the audio or a FLAC stream starts.
std::int64_t boundId3v2(QFile& file, std::vector<Patch>& patches) {
    const QByteArray head = readAt(file, 0, 10);
    if (head.size() < 10 || !head.startsWith("ID3"))
        return 0;
    const int major = std::uint8_t(head[3]);
    const std::uint8_t flags = std::uint8_t(head[5]);
    const std::int64_t size = synchsafe(head.constData() + 6);
    const std::int64_t after = 10 + size + ((flags & 0x10) ? 10 : 0);
    if (major < 3 || major > 4)
        return after;
    QByteArray body = readAt(file, 10, std::min(size, kMostTagBytes));
    // A whole tag unsynchronised (version 2.3) moves its frames: one that is too big then
    // costs the tag, which TagLib is not shown.
    const bool tagUnsynced = major == 3 && (flags & 0x80);
    if (tagUnsynced)
        body = resynchronised(body);
    qsizetype pos = 0;
    if (flags & 0x40 && body.size() >= 4)
        pos = major == 4 ? qsizetype(synchsafe(body.constData()))
                         : qsizetype(bigEndian(body.constData())) + 4;
    while (pos >= 0 && pos + 10 <= body.size() && body[pos] != '\0') {
        const char* frame = body.constData() + pos;
        const std::int64_t frameSize = major == 4 ? synchsafe(frame + 4) : bigEndian(frame + 4);
        const std::uint8_t format = std::uint8_t(frame[9]);
        const std::uint8_t compressed = major == 4 ? 0x08 : 0x80;
        if (format & compressed) {
            QByteArray data =
                body.mid(pos + 10, qsizetype(std::min<std::int64_t>(frameSize, body.size())));
            if (major == 4 && (format & 0x02))
                data = resynchronised(data);
            // Version 2.3 gives the inflated size first, 2.4 with its data length indicator.
            if (major == 3 || (format & 0x01))
                data.remove(0, 4);
            const bool picture = QByteArrayView(frame, 4) == "APIC";
            if (!inflatesWithin(data, picture ? kMostInflatedFrameBytes : kMostInflatedText)) {
                if (tagUnsynced) {
                    patches.push_back({0, QByteArrayLiteral("XD3")});
                    return after;
                }
                QByteArray header(frame, 10);
                header.replace(0, 4, "XXXX");
                header[9] = char(format & ~compressed);
                patches.push_back({10 + pos, header});
            }
        }
        pos += 10 + qsizetype(std::min<std::int64_t>(frameSize, body.size()));
    }
    return after;
}

// The count of a Vorbis comment block whose vendor text starts at `vendorAt`, cut to
// kMostComments when the bytes read hold it.
void boundComments(const QByteArray& bytes, qsizetype vendorAt, std::int64_t fileAt,
                   std::vector<Patch>& patches) {
    if (vendorAt + 4 > bytes.size())
        return;
    const std::int64_t countAt =
        vendorAt + 4 + std::int64_t(littleEndian(bytes.constData() + vendorAt));
    if (countAt + 4 > bytes.size())
        return;
    if (littleEndian(bytes.constData() + countAt) > kMostComments)
        patches.push_back({fileAt + countAt, littleEndianBytes(kMostComments)});
}

void boundFlac(QFile& file, std::int64_t at, std::vector<Patch>& patches) {
    if (readAt(file, at, 4) != "fLaC")
        return;
    at += 4;
    for (int blocks = 0; blocks < 1024; ++blocks) {
        const QByteArray header = readAt(file, at, 4);
        if (header.size() < 4)
            return;
        const std::int64_t length = (std::int64_t(std::uint8_t(header[1])) << 16) |
                                    (std::int64_t(std::uint8_t(header[2])) << 8) |
                                    std::uint8_t(header[3]);
        if ((header[0] & 0x7f) == 4) {
            boundComments(readAt(file, at + 4, length), 0, at + 4, patches);
            return;
        }
        if (header[0] & 0x80)
            return;
        at += 4 + length;
    }
}

// Ogg: the comment packet starts the second page, after its codec's mark.
void boundOgg(QFile& file, SongFormat format, std::vector<Patch>& patches) {
    const QByteArray first = readAt(file, 0, 27 + 255);
    if (first.size() < 27 || !first.startsWith("OggS"))
        return;
    std::int64_t at = 27 + std::uint8_t(first[26]);
    for (int s = 0; s < std::uint8_t(first[26]) && 27 + s < first.size(); ++s)
        at += std::uint8_t(first[27 + s]);
    const QByteArray head = readAt(file, at, 27 + 255);
    if (head.size() < 27 || !head.startsWith("OggS"))
        return;
    const int segments = std::uint8_t(head[26]);
    std::int64_t dataSize = 0;
    for (int s = 0; s < segments && 27 + s < head.size(); ++s)
        dataSize += std::uint8_t(head[27 + s]);
    const std::int64_t dataAt = at + 27 + segments;
    const QByteArray data = readAt(file, dataAt, dataSize);
    const QByteArray mark = format == SongFormat::Opus ? QByteArrayLiteral("OpusTags")
                                                       : QByteArrayLiteral("\x03vorbis");
    if (data.startsWith(mark))
        boundComments(data, mark.size(), dataAt, patches);
}

std::vector<Patch> boundingPatches(const QByteArray& name, SongFormat format) {
    std::vector<Patch> patches;
    QFile file(QFile::decodeName(name));
    if (!file.open(QIODevice::ReadOnly))
        return patches;
    switch (format) {
    case SongFormat::Mp3:
        boundId3v2(file, patches);
        break;
    case SongFormat::Flac:
        boundFlac(file, boundId3v2(file, patches), patches);
        break;
    case SongFormat::Vorbis:
    case SongFormat::Opus:
        boundOgg(file, format, patches);
        break;
    case SongFormat::Unknown:
        break;
    }
    return patches;
}

} // namespace

TagFile::TagFile(const QString& path) : format_(songFormat(path)), name_(common::fileNameBytes(path)) {
    if (format_ == SongFormat::Unknown)
        return;
    setTextHandlers();
    stream_ = std::make_unique<PatchedStream>(name_.constData(), boundingPatches(name_, format_));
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

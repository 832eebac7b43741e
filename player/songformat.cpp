#include "player/songformat.h"

#include "common/filenames.h"

#include <QFile>

#include <unistd.h>

namespace player {

namespace {

// An ID3v2 tag's length from its ten-byte header; -1 when the bytes are no such header.
qint64 id3v2Length(const QByteArray& head) {
    if (head.size() < 10 || !head.startsWith("ID3"))
        return -1;
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        const auto b = static_cast<unsigned char>(head[i]);
        if (b >= 0x80)
            return -1;
        size = (size << 7) | b;
    }
    return 10 + size + ((static_cast<unsigned char>(head[5]) & 0x10) ? 10 : 0);
}

// The codec of an Ogg stream, from the first packet of its first page.
SongFormat oggCodec(const QByteArray& page) {
    constexpr int pageHeader = 27;
    if (page.size() < pageHeader)
        return SongFormat::Unknown;
    const int segments = static_cast<unsigned char>(page[26]);
    const QByteArray packet = page.mid(pageHeader + segments, 8);
    if (packet.startsWith("OpusHead"))
        return SongFormat::Opus;
    if (packet.startsWith("\x01vorbis"))
        return SongFormat::Vorbis;
    return SongFormat::Unknown;
}

// Marks that may stand after an ID3v2 tag, as some taggers put one before any stream.
SongFormat afterId3(const QByteArray& bytes) {
    static const struct {
        const char* mark;
        SongFormat format;
    } marks[] = {
        {"fLaC", SongFormat::Flac},     {"MAC ", SongFormat::Ape},
        {"MPCK", SongFormat::Musepack}, {"MP+", SongFormat::Musepack},
        {"TTA1", SongFormat::TrueAudio}, {"wvpk", SongFormat::WavPack},
    };
    for (const auto& m : marks)
        if (bytes.startsWith(m.mark))
            return m.format;
    // AAC in ADTS: a 12-bit sync and layer 0, which MPEG audio never has.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        (static_cast<unsigned char>(bytes[1]) & 0xf6) == 0xf0)
        return SongFormat::Other;
    return SongFormat::Mp3;
}

} // namespace

SongFormat songFormatOf(const QByteArray& head, const QByteArray& afterTag) {
    if (head.startsWith("OggS"))
        return oggCodec(head);
    const QByteArrayView fourCc = QByteArrayView(head).sliced(0, std::min<qsizetype>(head.size(), 12));
    const auto at = [&](qsizetype offset, const char* mark) {
        return fourCc.size() >= offset + 4 && fourCc.sliced(offset, 4) == QByteArrayView(mark, 4);
    };
    if (at(4, "ftyp"))
        return SongFormat::Mp4;
    if ((at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE"))
        return SongFormat::Wav;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return SongFormat::Aiff;
    if (head.startsWith(QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c")))
        return SongFormat::Asf;
    // Matroska's EBML and AC-3's sync word.
    if (head.startsWith("\x1a\x45\xdf\xa3") || head.startsWith("\x0b\x77"))
        return SongFormat::Other;
    return afterId3(id3v2Length(head) > 0 ? afterTag : head);
}

SongFormat songFormat(const QString& path) {
    QFile file;
    const int fd = common::openForReading(path);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return SongFormat::Unknown;
    }
    const QByteArray head = file.read(512);
    QByteArray afterTag;
    const qint64 tag = id3v2Length(head);
    if (tag > 0 && file.seek(tag))
        afterTag = file.read(16);
    return songFormatOf(head, afterTag);
}

bool isOwnFormat(SongFormat format) {
    switch (format) {
    case SongFormat::Mp3:
    case SongFormat::Flac:
    case SongFormat::Vorbis:
    case SongFormat::Opus:
        return true;
    default:
        return false;
    }
}

QStringList supportedMimeTypes() {
    struct Kind {
        SongFormat format;
        const char* mimeTypes; // the usual name first, then the older ones still met
    };
    static const Kind kinds[] = {
        {SongFormat::Mp3, "audio/mpeg audio/mp3 audio/x-mp3 audio/x-mpeg"},
        {SongFormat::Flac, "audio/flac audio/x-flac"},
        {SongFormat::Vorbis, "audio/ogg audio/vorbis audio/x-vorbis+ogg application/ogg"},
        {SongFormat::Opus, "audio/ogg audio/opus audio/x-opus+ogg application/ogg"},
        // Through FFmpeg's module.
        {SongFormat::Mp4, "audio/mp4 audio/x-m4a audio/aac audio/x-aac"},
        {SongFormat::Asf, "audio/x-ms-wma"},
        {SongFormat::Wav, "audio/wav audio/x-wav audio/vnd.wave"},
        {SongFormat::Aiff, "audio/aiff audio/x-aiff"},
        {SongFormat::Ape, "audio/x-ape"},
        {SongFormat::WavPack, "audio/x-wavpack"},
        {SongFormat::Musepack, "audio/x-musepack"},
        {SongFormat::TrueAudio, "audio/x-tta"},
        {SongFormat::Other, "audio/x-matroska audio/ac3"},
    };
    QStringList types;
    for (const Kind& kind : kinds)
        for (const QString& type : QString::fromLatin1(kind.mimeTypes).split(QLatin1Char(' ')))
            if (!types.contains(type))
                types << type;
    return types;
}

QString notASong(const QString& path) {
    return QStringLiteral("not a song the player can play: %1").arg(path);
}

} // namespace player

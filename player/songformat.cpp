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

} // namespace

SongFormat songFormat(const QString& path) {
    QFile file;
    const int fd = common::openForReading(path);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return SongFormat::Unknown;
    }
    QByteArray head = file.read(512);
    if (head.startsWith("OggS"))
        return oggCodec(head);
    // Some taggers put an ID3v2 tag before a FLAC stream too.
    const qint64 tag = id3v2Length(head);
    if (tag > 0 && file.seek(tag))
        head = file.read(4);
    return head.startsWith("fLaC") ? SongFormat::Flac : SongFormat::Mp3;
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

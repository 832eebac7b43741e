#include "player/mp3fileinfo.h"

#include "common/filenames.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace player {

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

bool readAt(QFile& f, std::int64_t at, void* into, std::int64_t bytes) {
    return at >= 0 && f.seek(at) && f.read(static_cast<char*>(into), bytes) == bytes;
}

// APEv2 header or footer: "APETAGEX", version, size of items and footer, item count, flags.
constexpr int apeBlock = 32;
constexpr std::uint32_t apeHasHeader = 1u << 31;
constexpr std::uint32_t apeIsHeader = 1u << 29;

// Bytes of an APE tag whose header starts at `at`, or 0.
std::int64_t apeTagFromHeader(QFile& f, std::int64_t at, std::int64_t limit) {
    unsigned char h[apeBlock];
    if (limit - at < apeBlock || !readAt(f, at, h, apeBlock) ||
        std::memcmp(h, "APETAGEX", 8) != 0 || !(littleEndian32(h + 20) & apeIsHeader))
        return 0;
    const std::int64_t size = apeBlock + std::int64_t(littleEndian32(h + 12));
    return size <= limit - at ? size : 0;
}

// Bytes of a tag that ends at `end` (an APE tag by its footer, Lyrics3 v2 or v1), or 0.
std::int64_t tagBefore(QFile& f, std::int64_t start, std::int64_t end) {
    unsigned char t[apeBlock];
    if (end - start >= apeBlock && readAt(f, end - apeBlock, t, apeBlock) &&
        std::memcmp(t, "APETAGEX", 8) == 0 && !(littleEndian32(t + 20) & apeIsHeader)) {
        const std::uint32_t flags = littleEndian32(t + 20);
        const std::int64_t size =
            std::int64_t(littleEndian32(t + 12)) + ((flags & apeHasHeader) ? apeBlock : 0);
        return size >= apeBlock && size <= end - start ? size : 0;
    }
    // Lyrics3 v2: "LYRICSBEGIN" ... six digits giving the size up to them, "LYRICS200".
    // Lyrics3 v1: "LYRICSBEGIN", at most 5100 bytes of text, "LYRICSEND".
    char l[15];
    if (end - start < 15 + 11 || !readAt(f, end - 15, l, 15))
        return 0;
    if (std::memcmp(l + 6, "LYRICS200", 9) == 0) {
        std::int64_t size = 0;
        for (int i = 0; i < 6; ++i) {
            if (l[i] < '0' || l[i] > '9')
                return 0;
            size = size * 10 + (l[i] - '0');
        }
        char begin[11];
        const std::int64_t at = end - 15 - size;
        return at >= start && readAt(f, at, begin, 11) && std::memcmp(begin, "LYRICSBEGIN", 11) == 0
                   ? size + 15
                   : 0;
    }
    if (std::memcmp(l + 6, "LYRICSEND", 9) == 0) {
        const std::int64_t from = std::max(start, end - 9 - 5100 - 11);
        if (!f.seek(from))
            return 0;
        const QByteArray text = f.read(end - 9 - from);
        const qsizetype at = text.lastIndexOf("LYRICSBEGIN");
        return at >= 0 ? end - (from + at) : 0;
    }
    return 0;
}

// A few frames' worth of unknown bytes after the audio is tolerated; more junk, or a file cut
// short by even a byte (its last frames are missing), is not trusted.
constexpr std::int64_t infoBytesTolerance = 4096;

} // namespace

Mp3FileInfo Mp3FileInfo::read(const QString& path) {
    Mp3FileInfo info;
    QFile f;
    const int fd = common::openForReading(path);
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return info;
    }
    info.fileSize = f.size();
    info.audioEnd = info.fileSize;

    // Tags are no audio: they count neither for the bit rate nor for the decoder.
    unsigned char head[10];
    for (;;) {
        if (readAt(f, info.audioStart, head, 10) && std::memcmp(head, "ID3", 3) == 0 &&
            (head[6] | head[7] | head[8] | head[9]) < 0x80) {
            const std::int64_t size = (std::int64_t(head[6]) << 21) |
                                      (std::int64_t(head[7]) << 14) | (std::int64_t(head[8]) << 7) |
                                      std::int64_t(head[9]);
            info.audioStart += 10 + size + ((head[5] & 0x10) ? 10 : 0);
        } else if (const std::int64_t ape = apeTagFromHeader(f, info.audioStart, info.fileSize)) {
            info.audioStart += ape;
        } else {
            break;
        }
    }
    if (info.audioStart > info.fileSize)
        info.audioStart = info.fileSize;

    // ID3v1 comes last as a rule, but APEv2 is found after it too; Lyrics3 sits before it.
    bool id3v1 = false;
    for (;;) {
        char tail[3];
        if (!id3v1 && info.audioEnd - info.audioStart >= 128 &&
            readAt(f, info.audioEnd - 128, tail, 3) && std::memcmp(tail, "TAG", 3) == 0) {
            info.audioEnd -= 128;
            id3v1 = true;
        } else if (const std::int64_t tag = tagBefore(f, info.audioStart, info.audioEnd)) {
            info.audioEnd -= tag;
        } else {
            break;
        }
    }

    unsigned char frame[64];
    if (!f.seek(info.audioStart) ||
        f.read(reinterpret_cast<char*>(frame), sizeof frame) != qint64(sizeof frame))
        return info;
    if (frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0 || ((frame[1] >> 1) & 3) != 1)
        return info;
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const unsigned char* tag = frame + 4 + sideInfo;
    const bool xing = std::memcmp(tag, "Xing", 4) == 0;
    const bool lameInfo = std::memcmp(tag, "Info", 4) == 0;
    if (!xing && !lameInfo)
        return info;
    info.hasInfoHeader = true;
    info.constantBitRate = lameInfo;
    const std::uint32_t flags = bigEndian32(tag + 4);
    if (flags & 1)
        info.infoFrames = bigEndian32(tag + 8);
    if ((flags & 3) != 3)
        return info;
    const std::int64_t frames = info.infoFrames;
    const std::int64_t bytes = bigEndian32(tag + 12);
    // A frame of layer III holds 24 to 1441 bytes; a count outside that is no length to trust.
    const bool plausibleFrames = frames > 0 && bytes >= frames * 24 && bytes <= frames * 1441;
    info.trustedLength = plausibleFrames && info.audioBytes() >= bytes &&
                         info.audioBytes() - bytes <= infoBytesTolerance;
    return info;
}

} // namespace player

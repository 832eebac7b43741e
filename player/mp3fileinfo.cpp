#include "player/mp3fileinfo.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace player {

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Off by no more than a few frames: a truncated file or appended junk is not trusted.
constexpr std::int64_t infoBytesTolerance = 4096;

} // namespace

Mp3FileInfo Mp3FileInfo::read(const QString& path) {
    Mp3FileInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info;
    info.fileSize = f.size();
    info.audioEnd = info.fileSize;

    unsigned char head[10];
    while (f.seek(info.audioStart) && f.read(reinterpret_cast<char*>(head), 10) == 10 &&
           std::memcmp(head, "ID3", 3) == 0 && (head[6] | head[7] | head[8] | head[9]) < 0x80) {
        const std::int64_t size = (std::int64_t(head[6]) << 21) | (std::int64_t(head[7]) << 14) |
                                  (std::int64_t(head[8]) << 7) | std::int64_t(head[9]);
        info.audioStart += 10 + size + ((head[5] & 0x10) ? 10 : 0);
    }
    if (info.audioStart > info.fileSize)
        info.audioStart = info.fileSize;

    char tail[3];
    if (info.fileSize - info.audioStart >= 128 && f.seek(info.fileSize - 128) &&
        f.read(tail, 3) == 3 && std::memcmp(tail, "TAG", 3) == 0)
        info.audioEnd = info.fileSize - 128;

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
    if ((flags & 3) != 3)
        return info;
    const std::int64_t frames = bigEndian32(tag + 8);
    const std::int64_t bytes = bigEndian32(tag + 12);
    // A frame of layer III holds 24 to 1441 bytes; a count outside that is no length to trust.
    const bool plausibleFrames = frames > 0 && bytes >= frames * 24 && bytes <= frames * 1441;
    info.trustedLength =
        plausibleFrames && std::llabs(bytes - info.audioBytes()) <= infoBytesTolerance;
    return info;
}

} // namespace player

#pragma once

#include <QString>

#include <cstdint>

namespace player {

// What the bytes of an MP3 file say before decoding: where the tags end and whether the first
// frame carries a Xing/Info header whose byte count matches the file, which makes its frame
// count a trustworthy length.
struct Mp3FileInfo {
    std::int64_t fileSize = 0;
    std::int64_t audioStart = 0; // after any ID3v2 tags and a leading APEv2 tag
    std::int64_t audioEnd = 0;   // before any ID3v1, APEv2 and Lyrics3 tags at the end
    bool hasInfoHeader = false;
    bool constantBitRate = false; // the header is LAME's "Info", written for CBR files
    std::int64_t infoFrames = 0;  // the header's frame count; 0 when it has none
    bool trustedLength = false;

    std::int64_t audioBytes() const { return audioEnd - audioStart; }

    static Mp3FileInfo read(const QString& path);
};

} // namespace player

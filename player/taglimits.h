#pragma once

#include <cstdint>

namespace player {

// What a song's tags may hand on, whatever the file holds: longer texts are cut, larger
// pictures left out, so that a hostile file costs neither memory nor a flood of lines.
inline constexpr int kMostTagTextChars = 1024;
inline constexpr std::int64_t kMostPictureBytes = 8 * 1024 * 1024;
// An ID3v2 frame that inflates to more than this is left unread (a picture may be that big).
inline constexpr std::int64_t kMostInflatedFrameBytes = kMostPictureBytes;

} // namespace player

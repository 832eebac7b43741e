#pragma once

#include "player/songtags.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace player {

// Where the decoded sound is branched off for listeners, after decoding and the loudness gain
// and mute. Samples are interleaved signed 16-bit in host byte order.
// All calls come from one thread, the player's worker, and none may wait.
class StreamSink {
  public:
    virtual ~StreamSink() = default;

    // A song starts playing from its start: the sound that follows is its own.
    virtual void songStarted(const SongTags& tags, const QString& path) = 0;
    // Takes frames × channels samples at this rate, as the song has them.
    virtual void write(const std::int16_t* samples, std::size_t frames, long rate,
                       int channels) = 0;
    // The sound handed on so far was cut short (another song, a seek) and the owner will not
    // hear its rest: what of it listeners have not heard yet may go too.
    virtual void cut() {}
};

} // namespace player

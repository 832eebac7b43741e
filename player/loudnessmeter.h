#pragma once

#include "player/decoder.h"
#include "player/loudness.h"

#include <atomic>

namespace player {

// A song's measured loudness and how long it lasts.
struct MeasuredLevel {
    Level level;
    double seconds = 0;
};

// The format module's meter: decodes the song from where the decoder stands to its end and
// measures its integrated loudness (libebur128) and true peak (TruePeakMeter). Nothing known
// when `cancel` was set, when the song holds no sound or when it is silent throughout.
MeasuredLevel measureLoudness(Decoder& decoder, const std::atomic<bool>& cancel);

} // namespace player

#pragma once

#include "player/loudnessmeter.h"
#include "player/tagreading.h"

#include <QString>

#include <atomic>

namespace player {

// The loudness that the song's tags give, read without decoding (player::readLoudnessTags);
// nothing known for a file without them or when the format module cannot be had. Any thread.
LoudnessTags ReadLoudnessTags(const QString& path);

// Decodes the whole song and measures it (player::measureLoudness); nothing known when it
// cannot be decoded or `cancel` was set. Any thread; as costly as decoding the song.
MeasuredLevel MeasureSongLoudness(const QString& path, const std::atomic<bool>& cancel);

} // namespace player

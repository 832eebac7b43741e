/*
 * Sleeps a writer against a running frame total: at 44100 Hz, 88200 frames are due 2 s after
 * restart().
 */
#include "player/pacer.h"

#include <thread>

namespace player {

void Pacer::restart(long rate) {
    base_ = std::chrono::steady_clock::now();
    rate_ = rate > 0 ? rate : 44100;
    frames_ = 0;
}

void Pacer::consume(std::size_t frames) {
    frames_ += static_cast<std::int64_t>(frames);
    const auto due = base_ + std::chrono::nanoseconds(frames_ * 1'000'000'000 / rate_);
    std::this_thread::sleep_until(due);
}

} // namespace player

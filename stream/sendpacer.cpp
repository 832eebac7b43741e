/*
 * Turns clock time into frame counts and back, measured from base_. The stream's position is sent_
 * plus skipped_, which due() compares with the clock.
 */
#include "stream/sendpacer.h"

namespace stream {

void SendPacer::start(Time now) {
    base_ = now;
    sent_ = 0;
    skipped_ = 0;
}

SendPacer::Time SendPacer::timeOf(std::int64_t frames) const {
    // Whole seconds and the rest apart, so that hours of frames neither overflow nor drift.
    return std::chrono::seconds(frames / rate_) + Time(frames % rate_ * 1'000'000'000 / rate_);
}

std::int64_t SendPacer::framesAt(Time now) const {
    const Time elapsed = now - base_;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return whole.count() * rate_ + (elapsed - whole).count() * rate_ / 1'000'000'000;
}

std::int64_t SendPacer::due(Time now) {
    const std::int64_t owed = framesAt(now) - (sent_ + skipped_);
    const std::int64_t most = framesAt(base_ + slack_);
    // At 44100 Hz with 2 s of slack, 5 s owed are 220500 frames: 88200 are returned and 132300
    // count as skipped.
    if (owed > most) {
        skipped_ += owed - most;
        return most;
    }
    return owed > 0 ? owed : 0;
}

SendPacer::Time SendPacer::dueAt(std::int64_t frames) const {
    return base_ + timeOf(sent_ + skipped_ + frames);
}

} // namespace stream

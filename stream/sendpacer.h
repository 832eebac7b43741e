#pragma once

#include <chrono>
#include <cstdint>

namespace stream {

// How much sound is due at the server: as many frames as time has passed since start(),
// whatever the server or the player did meanwhile. A sender held up (a slow server, a stall)
// for longer than the slack does not catch up in a burst: that time is skipped, and the
// stream's audio time stays with the clock. The caller gives the time.
class SendPacer {
  public:
    using Time = std::chrono::nanoseconds;

    SendPacer(long rate, Time slack) : rate_(rate), slack_(slack) {}

    void start(Time now);
    // Frames to send now; never more than the slack's worth.
    std::int64_t due(Time now);
    // `frames` more have been sent.
    void sent(std::int64_t frames) { sent_ += frames; }
    // When `frames` more than those sent will be due.
    Time dueAt(std::int64_t frames) const;
    // Frames of time skipped so far, for the status and for tests.
    std::int64_t skipped() const { return skipped_; }

  private:
    Time timeOf(std::int64_t frames) const;
    std::int64_t framesAt(Time now) const;

    long rate_;
    Time slack_;
    Time base_{};
    std::int64_t sent_ = 0;
    std::int64_t skipped_ = 0;
};

} // namespace stream

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace player {

// Holds back a writer so that frames leave at real-time pace, as a sound card would: up to
// `lead` may be written ahead of what has been heard; past it the writer sleeps until half of
// the lead is left, so that it wakes a few times a second rather than for every chunk. Times
// are measured from a base that restart() sets, so rounding never accumulates. The *At
// forms take the time, for tests; the others read the clock and sleep.
class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    explicit Pacer(Clock::duration lead = Clock::duration::zero()) : lead_(lead) {}

    // Begins anew: nothing written, nothing held.
    void restart(long rate) { restartAt(rate, Clock::now()); }
    // Takes the frames; sleeps while more than the lead is ahead of what was heard, unless
    // interrupted.
    void consume(std::size_t frames);
    // From any thread: the sleep under way, or else the next one, ends at once.
    void interrupt();
    // Sleeps until everything written has been heard.
    void drain();
    // Halts the clock, keeping what is written but not yet heard.
    void pause() { pauseAt(Clock::now()); }
    // Carries on with what pause() kept.
    void resume() { resumeAt(Clock::now()); }

    void restartAt(long rate, Time now);
    // After taking the frames: when the writer may go on, or nothing if at once.
    std::optional<Time> consumeAt(std::size_t frames, Time now);
    // When everything written so far will have been heard.
    Time heardAt() const;
    void pauseAt(Time now);
    void resumeAt(Time now);

  private:
    Clock::duration lead_;
    Time base_{};
    long rate_ = 44100;
    std::int64_t frames_ = 0; // written since base_
    std::int64_t held_ = 0;   // written but not heard when paused
    bool paused_ = false;
    std::mutex sleepMutex_;
    std::condition_variable sleepWake_;
    bool interrupted_ = false; // guarded by sleepMutex_
};

} // namespace player

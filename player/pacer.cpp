#include "player/pacer.h"

#include <algorithm>
#include <thread>

namespace player {

namespace {

constexpr auto kDry = std::chrono::milliseconds(100);

} // namespace

void Pacer::restartAt(long rate, Time now) {
    base_ = now;
    rate_ = rate > 0 ? rate : 44100;
    frames_ = 0;
    held_ = 0;
    paused_ = false;
}

Pacer::Time Pacer::heardAt() const {
    return base_ + std::chrono::nanoseconds(frames_ * 1'000'000'000 / rate_);
}

std::optional<Pacer::Time> Pacer::consumeAt(std::size_t frames, Time now) {
    if (paused_)
        resumeAt(now); // a write is the sound going on
    // A writer that fell well behind (the sound ran dry) is heard from now on rather than
    // made to catch up; the few microseconds every wake-up comes late stay counted.
    if (now - heardAt() > kDry) {
        base_ = now;
        frames_ = 0;
    }
    frames_ += static_cast<std::int64_t>(frames);
    const Time heard = heardAt();
    if (heard - now <= lead_)
        return std::nullopt;
    return heard - lead_ / 2;
}

void Pacer::pauseAt(Time now) {
    if (paused_)
        return;
    const Time heard = heardAt();
    held_ = heard > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(heard - now).count() *
                              rate_ / 1'000'000'000
                        : 0;
    paused_ = true;
}

void Pacer::resumeAt(Time now) {
    if (!paused_)
        return;
    base_ = now;
    frames_ = held_;
    held_ = 0;
    paused_ = false;
}

void Pacer::consume(std::size_t frames) {
    const std::optional<Time> until = consumeAt(frames, Clock::now());
    if (!until)
        return;
    std::unique_lock lock(sleepMutex_);
    sleepWake_.wait_until(lock, *until, [this] { return interrupted_; });
    interrupted_ = false;
}

void Pacer::interrupt() {
    {
        std::lock_guard lock(sleepMutex_);
        interrupted_ = true;
    }
    sleepWake_.notify_all();
}

void Pacer::drain() {
    if (!paused_)
        std::this_thread::sleep_until(heardAt());
}

} // namespace player

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace player {

// Holds back a writer so that frames leave at real-time pace. Times are measured from a base
// that restart() sets, so rounding never accumulates.
class Pacer {
  public:
    void restart(long rate);
    // Sleeps until the frames written so far, these included, would have been heard.
    void consume(std::size_t frames);

  private:
    std::chrono::steady_clock::time_point base_;
    long rate_ = 44100;
    std::int64_t frames_ = 0;
};

} // namespace player

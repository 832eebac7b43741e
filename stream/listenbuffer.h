#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace stream {

// The converted sound between the player and the sender, in stereo frames. The player hands
// it on at its own pace and the sender takes at the clock's: it starts taking once a little
// is held, so that an uneven writer does not cut holes; it holds no more than a bound, so
// that listeners never fall behind; and it gives silence while nothing comes (pause, stop).
class ListenBuffer {
  public:
    // Takes begin once `prime` frames are held; beyond `most`, the oldest go down to `prime`.
    ListenBuffer(std::size_t prime, std::size_t most) : prime_(prime), most_(most) {}

    void push(const std::int16_t* samples, std::size_t frames);
    // Fills `frames` stereo frames: the held sound, silence where it runs short.
    void take(std::int16_t* samples, std::size_t frames);
    // Throws the held sound away (the player cut it short); what comes next is taken as soon
    // as it comes, without waiting for `prime` again.
    void cut();
    std::size_t held() const { return samples_.size() / 2; }
    // Frames of sound dropped because too much was held, and of silence put in.
    std::size_t dropped() const { return dropped_; }
    std::size_t silent() const { return silent_; }

  private:
    std::size_t prime_;
    std::size_t most_;
    bool flowing_ = false;
    bool cutDry_ = false; // cut, and nothing taken since
    std::deque<std::int16_t> samples_;
    std::size_t dropped_ = 0;
    std::size_t silent_ = 0;
};

} // namespace stream

#pragma once

#include "player/audiooutput.h"
#include "player/pacer.h"

namespace player {

// Discards the sound, at real-time pace unless told otherwise, so that playback lasts as long
// as it would on a sound card. Like a card it holds a little ahead (a fifth of a second), so
// that the player wakes ten times a second rather than for every chunk.
class NullOutput : public AudioOutput {
  public:
    static constexpr std::chrono::milliseconds kLead{200};

    explicit NullOutput(bool paced = true) : paced_(paced), pacer_(kLead) {}

    bool open(long rate, int channels) override;
    bool write(const std::int16_t* samples, std::size_t frames) override;
    void pause() override { pacer_.pause(); }
    void resume() override { pacer_.resume(); }
    void drop() override { pacer_.restart(rate_); }
    void drain() override;
    void close() override {}
    QString error() const override { return {}; }
    void interrupt() override { pacer_.interrupt(); }

  private:
    bool paced_;
    long rate_ = 44100;
    Pacer pacer_;
};

} // namespace player

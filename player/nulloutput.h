#pragma once

#include "player/audiooutput.h"
#include "player/pacer.h"

namespace player {

// Discards the sound, at real-time pace unless told otherwise, so that playback lasts as long
// as it would on a sound card.
class NullOutput : public AudioOutput {
  public:
    explicit NullOutput(bool paced = true) : paced_(paced) {}

    bool open(long rate, int channels) override;
    bool write(const std::int16_t* samples, std::size_t frames) override;
    void pause() override {}
    void resume() override { pacer_.restart(rate_); }
    void drop() override { pacer_.restart(rate_); }
    void drain() override {}
    void close() override {}
    QString error() const override { return {}; }

  private:
    bool paced_;
    long rate_ = 44100;
    Pacer pacer_;
};

} // namespace player

#pragma once

#include "player/audiooutput.h"

struct out123_struct;

namespace player {

// The system's sound through libout123's pulse or alsa module, named explicitly: out123's own
// probing would land on openal, which never returns when there is no sound card.
class SystemOutput : public AudioOutput {
  public:
    SystemOutput();
    ~SystemOutput() override;

    bool open(long rate, int channels) override;
    bool write(const std::int16_t* samples, std::size_t frames) override;
    void pause() override;
    void resume() override;
    void drop() override;
    void drain() override;
    void close() override;
    QString error() const override { return error_; }

  private:
    bool fail(const char* what);

    out123_struct* ao_ = nullptr;
    long rate_ = 0;
    int channels_ = 0;
    bool started_ = false;
    QString error_;
};

} // namespace player

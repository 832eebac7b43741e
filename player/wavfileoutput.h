#pragma once

#include "player/audiooutput.h"
#include "player/pacer.h"

#include <atomic>
#include <cstdio>

namespace player {

// Writes the sound to a 16-bit PCM WAV file whose header is kept current after every chunk.
// Unpaced it runs as fast as the decoder, which keeps tests quick.
class WavFileOutput : public AudioOutput {
  public:
    explicit WavFileOutput(QString path, bool paced = false);
    ~WavFileOutput() override;

    // Reopening with the same format carries on in the same file; a new format starts it anew.
    bool open(long rate, int channels) override;
    bool write(const std::int16_t* samples, std::size_t frames) override;
    void pause() override {}
    void resume() override { pacer_.restart(rate_); }
    void drop() override { pacer_.restart(rate_); }
    void drain() override {}
    void close() override;
    QString error() const override { return error_; }

    // Frames written so far; safe to read from any thread.
    std::size_t framesWritten() const { return frames_.load(); }

  private:
    void writeHeader();

    QString path_;
    bool paced_;
    std::FILE* file_ = nullptr;
    long rate_ = 0;
    int channels_ = 0;
    std::atomic<std::size_t> frames_{0};
    Pacer pacer_;
    QString error_;
};

} // namespace player

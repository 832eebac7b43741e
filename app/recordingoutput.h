#pragma once

#include "player/audiooutput.h"
#include "stream/pcmconverter.h"

#include <memory>
#include <vector>

namespace app {

// A recording of the whole run (--audio FILE.wav): every song goes to the one output in one
// format, 44.1 kHz stereo, converted as the stream is, so that a song of another rate or
// channel count carries on in the same file instead of starting it anew.
class RecordingOutput : public player::AudioOutput {
  public:
    static constexpr long kRate = stream::PcmConverter::kRate;
    static constexpr int kChannels = stream::PcmConverter::kChannels;

    explicit RecordingOutput(std::unique_ptr<player::AudioOutput> file);

    // The output is opened once, in the one format; the songs' formats only tell the
    // converter what comes.
    bool open(long rate, int channels) override;
    bool write(const std::int16_t* samples, std::size_t frames) override;
    void pause() override { file_->pause(); }
    void resume() override { file_->resume(); }
    // What the converter holds of the sound before is dropped with it.
    void drop() override;
    // What the converter still holds goes out first.
    void drain() override;
    void close() override;
    QString error() const override { return file_->error(); }

  private:
    bool flushToFile();

    std::unique_ptr<player::AudioOutput> file_;
    stream::PcmConverter converter_;
    std::vector<std::int16_t> converted_;
    bool fileOpen_ = false;
    long rate_ = 0;
    int channels_ = 0;
};

} // namespace app

#pragma once

// A listener of a live MP3 stream with a real decoder: ffmpeg reads the stream and hands on
// its sound, mono at 8 kHz, as it decodes it; the listener tells the tone it hears now.

#include "childprocess.h"

#include <cstdint>
#include <vector>

namespace testsupport {

class ToneListener {
  public:
    static constexpr int kRate = 8000;

    explicit ToneListener(const QString& url);
    bool started() const { return started_; }
    bool running() { return process_.isRunning(); }
    qint64 pid() const { return process_.pid(); }

    // The last quarter second as heard now: its frequency by rising zero crossings, 0 for
    // silence, -1 before a quarter second has come.
    double frequencyNow();
    // Milliseconds until the listener hears `hz` (within 2%; 0 for silence) for a quarter
    // second; -1 if not within the time.
    int waitFor(double hz, int timeoutMs);
    // Samples heard so far.
    std::size_t heard();

  private:
    void read();

    ChildProcess process_;
    bool started_ = false;
    QByteArray pending_;
    // Only the last second is kept, so that an hour's listening stays small.
    std::vector<std::int16_t> samples_;
    std::size_t dropped_ = 0;
};

} // namespace testsupport

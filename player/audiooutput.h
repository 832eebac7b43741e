#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace player {

// Where decoded sound goes. Samples are interleaved signed 16-bit in host byte order.
// All calls but interrupt() come from one thread, the player's worker.
class AudioOutput {
  public:
    virtual ~AudioOutput() = default;

    // Prepares for samples of this rate and channel count; false, with error() set, if refused.
    virtual bool open(long rate, int channels) = 0;
    // Takes frames × channels samples; blocks while the output is full; false on a device error.
    virtual bool write(const std::int16_t* samples, std::size_t frames) = 0;
    // Halts the sound where it is, keeping what is held but not yet heard.
    virtual void pause() = 0;
    // Carries on after pause().
    virtual void resume() = 0;
    // Throws away what is held but not yet heard.
    virtual void drop() = 0;
    // Returns once everything written has been heard.
    virtual void drain() = 0;
    // Releases the device; open() may follow.
    virtual void close() = 0;
    // Why the last open() or write() failed.
    virtual QString error() const = 0;
    // From any thread: a write that is waiting only to keep time returns now, having taken
    // its sound, so that the worker sees a command at once. Nothing where writes wait for a
    // device.
    virtual void interrupt() {}
};

// "system", "null" or a path ending in ".wav". "system" falls back to the null output, with
// *warning set to one line, when no sound device opens. An unknown choice, or a ".wav" file
// that cannot be written, gives none, with *warning saying why.
std::unique_ptr<AudioOutput> createAudioOutput(const QString& choice, QString* warning);

} // namespace player

#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace player {

// A song's length in sample frames and its average bit rate in bits per second (for a constant
// bit rate, its nominal rate); `exact` when the frames are what decoding gives, not a guess.
struct SongLength {
    std::int64_t frames = 0;
    int bitRate = 0;
    bool exact = false;
};

// Finds a song's exact length the slow way, reading `bytes` bytes on a file handle of its own so
// that it may run on any thread while the song plays; an inexact length when it fails or when
// `cancel` is set.
struct LengthScan {
    std::int64_t bytes = 0;
    std::function<SongLength(const std::atomic<bool>& cancel)> run;
};

// One song's sound as 16-bit PCM at one rate, mono or stereo: one class per format. Used by one
// thread at a time.
class Decoder {
  public:
    virtual ~Decoder() = default;
    // Sample frames per second; fixed for the song.
    virtual long rate() const = 0;
    // 1 or 2: a song of more channels is mixed down to stereo.
    virtual int channels() const = 0;
    // Decodes up to `frames` frames, interleaved, into `into`; 0 at the song's end or at damage
    // that ends it.
    virtual std::size_t read(std::int16_t* into, std::size_t frames) = 0;
    // Goes to this frame, so that read() goes on from there; the frame it landed on, or -1 when
    // it cannot seek (decoding then goes on where it was, or ends).
    virtual std::int64_t seek(std::int64_t frame) = 0;
    // The length as known at open.
    virtual SongLength length() const = 0;
    // Where length() is a guess: the scan that finds the exact one. Empty where it is exact.
    virtual LengthScan lengthScan() const { return {}; }
};

// Reads until `frames` frames are in or the song ends, for decoders whose reads stop at their
// own block (a Vorbis block can be a few milliseconds): a whole chunk per write to the output.
std::size_t readChunk(Decoder& decoder, std::int16_t* into, std::size_t frames);

class FormatModule;

// Opens the song with the decoder that its first bytes call for; null with *why set when the
// file cannot be read, no decoder takes it or no sound decodes at its start. FLAC, Vorbis and Opus
// come from `formats` (the program's own module in the first form), loaded for as long as the
// decoder lives.
std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why);
std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why, FormatModule& formats);

} // namespace player

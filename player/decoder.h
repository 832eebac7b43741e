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

    // A live stream (internet radio): no length, no seeks, it plays until it ends or is left.
    virtual bool live() const { return false; }
    // What a live stream says plays now (its ICY StreamTitle, its Ogg comments'
    // "ARTIST - TITLE"); empty when it says nothing. Read between reads.
    virtual QString streamTitle() const { return {}; }
    // Why read() ended a stream early (lost and not got back); empty at a plain end.
    virtual QString streamError() const { return {}; }
    // Makes a read that waits on the network return soon, and every later one at once; any
    // thread may call it.
    virtual void interrupt() {}
};

// Reads until `frames` frames are in or the song ends, for decoders whose reads stop at their
// own block (a Vorbis block can be a few milliseconds): a whole chunk per write to the output.
std::size_t readChunk(Decoder& decoder, std::int16_t* into, std::size_t frames);

template <class Entries>
class LoadableModule;
struct FormatEntries;
struct FfmpegEntries;
using FormatModule = LoadableModule<FormatEntries>;
using FfmpegModule = LoadableModule<FfmpegEntries>;

// Opens the song with the decoder that its first bytes call for; null with *why set when the
// file cannot be read, no decoder takes it or no sound decodes at its start. FLAC, Vorbis and
// Opus come from `formats`, every other kind (and bytes that the MP3 decoder refuses) from
// `ffmpeg` (the program's own modules where not given), loaded for as long as the decoder lives.
std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why);
std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why, FormatModule& formats);
std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why, FormatModule& formats,
                                     FfmpegModule& ffmpeg);

// Opens an http:// or https:// address through FFmpeg's module: a song file, a live stream, or
// a playlist (.pls, .m3u, .m3u8) followed to its first entry that opens. Waits on the network
// (bounded), so it runs off the application's thread; `cancel` set makes it give up soon. Null
// with *why set when nothing there plays.
std::unique_ptr<Decoder> openAddress(const QString& address, const std::atomic<bool>& cancel,
                                     QString* why);

} // namespace player

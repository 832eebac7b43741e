#pragma once

#include "player/decoder.h"
#include "player/stereomix.h"

#include <optional>

namespace player {

struct VorbisFile;

// Ogg Vorbis with libvorbisfile: exact length and seeks from the stream's granule positions
// (a stream whose positions do not hold only goes back to its start), more than two channels
// mixed down to stereo. A chained stream ends where a link of another
// rate or channel count begins.
class VorbisDecoder : public Decoder {
  public:
    // Null with *why set when the file holds no Vorbis stream.
    static std::unique_ptr<VorbisDecoder> open(const QString& path, QString* why);
    ~VorbisDecoder() override;

    long rate() const override { return rate_; }
    int channels() const override { return mix_ ? 2 : sourceChannels_; }
    std::size_t read(std::int16_t* into, std::size_t frames) override;
    std::int64_t seek(std::int64_t frame) override;
    SongLength length() const override { return length_; }
    LengthScan lengthScan() const override;

  private:
    VorbisDecoder() = default;
    std::unique_ptr<VorbisFile> file_;
    long rate_ = 0;
    int sourceChannels_ = 0;
    SongLength length_;
    QString path_;
    std::int64_t fileBytes_ = 0;
    std::optional<StereoMix> mix_;
};

} // namespace player

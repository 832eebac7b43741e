#pragma once

#include "player/decoder.h"
#include "player/mp3fileinfo.h"

namespace player {

struct Mp3Track;

// MP3 with libmpg123: the audio between the tags only, LAME's encoder delay and padding trimmed
// (gapless), the length from a trustworthy Info header or else found by reading every frame.
class Mp3Decoder : public Decoder {
  public:
    // Null with *why set when the first bytes hold no MPEG audio.
    static std::unique_ptr<Mp3Decoder> open(const QString& path, QString* why);
    ~Mp3Decoder() override;

    long rate() const override;
    int channels() const override;
    std::size_t read(std::int16_t* into, std::size_t frames) override;
    std::int64_t seek(std::int64_t frame) override;
    SongLength length() const override;
    LengthScan lengthScan() const override;

  private:
    Mp3Decoder() = default;
    QString path_;
    Mp3FileInfo info_;
    std::unique_ptr<Mp3Track> track_;
    int frameKbps_ = 0;
    SongLength length_;
};

} // namespace player

#include "player/decoder.h"

#include "player/formatmodule.h"
#include "player/mp3decoder.h"
#include "player/songformat.h"

namespace player {

namespace {

// A length scan of the module's, which keeps the module loaded while it may run.
struct LeasedScan {
    FormatModule::Lease lease;
    std::function<SongLength(const std::atomic<bool>&)> run; // goes before the lease

    SongLength operator()(const std::atomic<bool>& cancel) const { return run(cancel); }
};

// A decoder of the format module's, which keeps the module loaded while it lives.
class LeasedDecoder final : public Decoder {
  public:
    LeasedDecoder(FormatModule::Lease lease, std::unique_ptr<Decoder> decoder)
        : lease_(std::move(lease)), decoder_(std::move(decoder)) {}

    long rate() const override { return decoder_->rate(); }
    int channels() const override { return decoder_->channels(); }
    std::size_t read(std::int16_t* into, std::size_t frames) override {
        return decoder_->read(into, frames);
    }
    std::int64_t seek(std::int64_t frame) override { return decoder_->seek(frame); }
    SongLength length() const override { return decoder_->length(); }
    LengthScan lengthScan() const override {
        LengthScan scan = decoder_->lengthScan();
        if (scan.run)
            scan.run = LeasedScan{lease_, std::move(scan.run)};
        return scan;
    }

  private:
    FormatModule::Lease lease_;
    std::unique_ptr<Decoder> decoder_; // goes before the lease
};

} // namespace

std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why) {
    return openDecoder(path, why, FormatModule::shared());
}

std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why, FormatModule& formats) {
    const SongFormat format = songFormat(path);
    switch (format) {
    case SongFormat::Mp3:
        return Mp3Decoder::open(path, why);
    case SongFormat::Unknown:
        *why = notASong(path);
        return nullptr;
    case SongFormat::Flac:
    case SongFormat::Vorbis:
    case SongFormat::Opus:
        break;
    }
    FormatModule::Lease lease = formats.acquire(why);
    if (!lease)
        return nullptr;
    std::unique_ptr<Decoder> decoder = lease->openDecoder(path, format, why);
    if (!decoder) {
        *why = FormatModule::copied(*why);
        return nullptr;
    }
    return std::make_unique<LeasedDecoder>(std::move(lease), std::move(decoder));
}

std::size_t readChunk(Decoder& decoder, std::int16_t* into, std::size_t frames) {
    const auto channels = std::size_t(decoder.channels());
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t got = decoder.read(into + done * channels, frames - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace player

/*
 * Opens a song file with the decoder for its format and refuses it when no sound comes out at the
 * start. openDecoder() takes the decoder from openFormat() and gives it to PrimedDecoder, which
 * decodes a first piece and later hands that piece to the reader. Decoders from the format module
 * are wrapped together with a lease, as are their length scans, so the module stays loaded while
 * its code may run. readChunk() joins short reads into full chunks.
 */
#include "player/decoder.h"

#include "player/formatmodule.h"
#include "player/mp3decoder.h"
#include "player/songformat.h"

#include <algorithm>
#include <vector>

namespace player {

namespace {

// A length scan of the module's, which keeps the module loaded while it may run.
struct LeasedScan {
    // Members are destroyed in reverse order, so the lease is declared first to be released last,
    // after the module's function is gone.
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
        // The scan gets its own copy of the lease, as it may outlive this decoder. An empty run
        // stays empty; wrapped, it would look callable and throw when called.
        if (scan.run)
            scan.run = LeasedScan{lease_, std::move(scan.run)};
        return scan;
    }

  private:
    FormatModule::Lease lease_;
    std::unique_ptr<Decoder> decoder_; // goes before the lease
};

// A decoder that has decoded its song's first sound at open, to know that there is some: a
// file that opens but decodes nothing is refused like one that does not open.
class PrimedDecoder final : public Decoder {
  public:
    static std::unique_ptr<Decoder> of(std::unique_ptr<Decoder> decoder, const QString& path,
                                       QString* why) {
        // openFormat() has already failed, so its reason in *why is left as it is.
        if (!decoder)
            return nullptr;
        auto primed = std::unique_ptr<PrimedDecoder>(new PrimedDecoder(std::move(decoder)));
        Decoder& d = *primed->decoder_;
        primed->first_.resize(kFirstFrames * std::size_t(d.channels()));
        const std::size_t frames = d.read(primed->first_.data(), kFirstFrames);
        if (frames == 0) {
            *why = QStringLiteral("no sound decodes in %1").arg(path);
            return nullptr;
        }
        // Cut to what was really decoded: 300 stereo frames leave 600 samples. Otherwise the zeros
        // behind them would be played as sound.
        primed->first_.resize(frames * std::size_t(d.channels()));
        return primed;
    }

    long rate() const override { return decoder_->rate(); }
    int channels() const override { return decoder_->channels(); }
    std::size_t read(std::int16_t* into, std::size_t frames) override {
        // One read never mixes the kept samples with fresh ones, so it may return less than asked
        // before the song's end: a request for 4096 frames gets at most 1024 at first.
        if (at_ >= first_.size())
            return decoder_->read(into, frames);
        const auto out = std::size_t(channels());
        const std::size_t samples = std::min(frames * out, first_.size() - at_);
        std::copy_n(first_.begin() + std::ptrdiff_t(at_), samples, into);
        at_ += samples;
        return samples / out;
    }
    std::int64_t seek(std::int64_t frame) override {
        // The kept samples belong to the song's start and would otherwise be heard after the jump.
        // Emptied, they send the next read straight to the decoder.
        first_.clear();
        at_ = 0;
        return decoder_->seek(frame);
    }
    SongLength length() const override { return decoder_->length(); }
    LengthScan lengthScan() const override { return decoder_->lengthScan(); }

  private:
    static constexpr std::size_t kFirstFrames = 1024;
    explicit PrimedDecoder(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

    std::unique_ptr<Decoder> decoder_;
    std::vector<std::int16_t> first_;
    std::size_t at_ = 0;
};

std::unique_ptr<Decoder> openFormat(const QString& path, QString* why, FormatModule& formats);

} // namespace

std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why) {
    return openDecoder(path, why, FormatModule::shared());
}

std::unique_ptr<Decoder> openDecoder(const QString& path, QString* why, FormatModule& formats) {
    return PrimedDecoder::of(openFormat(path, why, formats), path, why);
}

namespace {

std::unique_ptr<Decoder> openFormat(const QString& path, QString* why, FormatModule& formats) {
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
    // The reason may have been written by the module, so it is copied before returning gives up
    // the lease.
    if (!decoder) {
        *why = FormatModule::copied(*why);
        return nullptr;
    }
    return std::make_unique<LeasedDecoder>(std::move(lease), std::move(decoder));
}

} // namespace

std::size_t readChunk(Decoder& decoder, std::int16_t* into, std::size_t frames) {
    const auto channels = std::size_t(decoder.channels());
    std::size_t done = 0;
    while (done < frames) {
        // done counts frames while the pointer moves in samples: after 300 stereo frames the next
        // read writes at into + 600. A short read is not the end; only 0 is.
        const std::size_t got = decoder.read(into + done * channels, frames - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace player

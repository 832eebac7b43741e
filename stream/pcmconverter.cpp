/*
 * Brings sound of changing rates and channel counts to 44.1 kHz stereo, appended to the caller's
 * vector. convert() compares each block with the remembered rate and channels, and on a change
 * drains the old resampler before making one for the new format. Sound already at the target rate
 * goes straight to the stereo step, the rest through resample() first. flush() must end a run of
 * sound, or its tail stays in the resampler.
 */
#include "stream/pcmconverter.h"

#include <algorithm>

namespace stream {

namespace {

// Appends `frames` frames of one or two channels as stereo.
void appendStereo(const std::int16_t* samples, std::size_t frames, int channels,
                  std::vector<std::int16_t>& out) {
    if (channels == 2) {
        out.insert(out.end(), samples, samples + frames * 2);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        out[at + 2 * i] = out[at + 2 * i + 1] = samples[i];
}

} // namespace

PcmConverter::~PcmConverter() {
    if (resampler_)
        calls_->delete_(resampler_);
}

bool PcmConverter::load(QString* why) {
    if (!calls_)
        calls_ = soxr_.acquire(why);
    return bool(calls_);
}

void PcmConverter::convert(const std::int16_t* samples, std::size_t frames, long rate, int channels,
                           std::vector<std::int16_t>& out) {
    if (rate <= 0 || channels <= 0)
        return;
    // Channels are counted after narrowing, so going from six channels to two at the same rate
    // keeps the resampler.
    const int kept = std::min(channels, kChannels);
    if (rate != rate_ || kept != channels_) {
        // Must run before the new values are stored: resample() sizes and widens the old tail by
        // the old rate_ and channels_.
        flush(out);
        rate_ = rate;
        channels_ = kept;
        // When loading fails the format is still remembered, so it is not tried again for each
        // block, and resample() adds nothing.
        if (rate != kRate && load(nullptr)) {
            soxr_io_spec_t io = calls_->io_spec(SOXR_INT16_I, SOXR_INT16_I);
            // Without dither: the same sound on both channels stays the same.
            io.flags |= SOXR_NO_DITHER;
            const soxr_quality_spec_t quality = calls_->quality_spec(SOXR_HQ, 0);
            soxr_error_t error = nullptr;
            resampler_ = calls_->create(double(rate), double(kRate), unsigned(kept), &error, &io,
                                        &quality, nullptr);
            if (error)
                resampler_ = nullptr;
        }
    }
    if (channels > kChannels) {
        narrowed_.resize(frames * kChannels);
        // Keeps the first two samples of each frame: with six channels, frame 1 gives samples 6
        // and 7.
        for (std::size_t i = 0; i < frames; ++i) {
            narrowed_[2 * i] = samples[std::size_t(channels) * i];
            narrowed_[2 * i + 1] = samples[std::size_t(channels) * i + 1];
        }
        samples = narrowed_.data();
    }
    if (rate == kRate)
        appendStereo(samples, frames, kept, out);
    else
        resample(samples, frames, out);
}

void PcmConverter::flush(std::vector<std::int16_t>& out) {
    if (resampler_) {
        resample(nullptr, 0, out);
        calls_->delete_(resampler_);
        resampler_ = nullptr;
    }
    // A zero rate matches no sound, so the next convert() sets itself up afresh even for the same
    // format.
    rate_ = 0;
    channels_ = 0;
}

void PcmConverter::resample(const std::int16_t* samples, std::size_t frames,
                            std::vector<std::int16_t>& out) {
    if (!resampler_)
        return;
    // 4800 frames at 48000 Hz make 4410, so room is 5434 frames; the 1024 spare also serve the
    // end, where frames is 0.
    const std::size_t room = std::size_t(double(frames) * double(kRate) / double(rate_)) + 1024;
    resampled_.resize(room * std::size_t(channels_));
    // soxr keeps no input that it did not take: what is left is offered again, until it has
    // taken everything and the output was not full. The end (null input) may take several calls.
    std::size_t offset = 0;
    for (;;) {
        std::size_t taken = 0, done = 0;
        const std::int16_t* in = samples ? samples + offset * std::size_t(channels_) : nullptr;
        if (calls_->process(resampler_, in, samples ? frames - offset : 0,
                            samples ? &taken : nullptr, resampled_.data(), room, &done))
            return;
        appendStereo(resampled_.data(), done, channels_, out);
        offset += taken;
        // No progress ends the loop; for the end of the sound, where taken stays 0, this means the
        // resampler is empty.
        if (done == 0 && taken == 0)
            break;
        if (samples && offset >= frames && done < room)
            break;
    }
}

} // namespace stream

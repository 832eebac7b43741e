/*
 * Feeds interleaved stereo sound to LAME and appends the MP3 bytes to the caller's vector. The
 * constructor takes the library's calls, then makes and sets up a handle with them; a failure
 * leaves the handle null and a reason in error_, and encode() and flush() then do nothing. That
 * one handle carries held-back sound from call to call until flush() asks for it.
 */
#include "stream/mp3encoder.h"

#include "stream/pcmconverter.h"

#include <algorithm>

namespace stream {

// A rate outside the range moves to its nearer end: 32 becomes 64, 500 becomes 320.
Mp3Encoder::Mp3Encoder(int kbps, LameLibrary& lame) : kbps_(std::clamp(kbps, kMinKbps, kMaxKbps)) {
    calls_ = lame.acquire(&error_);
    if (!calls_)
        return;
    lame_ = calls_->init();
    if (!lame_) {
        error_ = QStringLiteral("the MP3 encoder cannot start");
        return;
    }
    calls_->set_in_samplerate(lame_, int(PcmConverter::kRate));
    calls_->set_out_samplerate(lame_, int(PcmConverter::kRate));
    calls_->set_num_channels(lame_, PcmConverter::kChannels);
    calls_->set_mode(lame_, JOINT_STEREO);
    calls_->set_VBR(lame_, vbr_off);
    calls_->set_brate(lame_, kbps_);
    // A live stream has no end to write a length header at.
    calls_->set_bWriteVbrTag(lame_, 0);
    // LAME's usual speed against quality; 2 (best) costs about twice the time.
    calls_->set_quality(lame_, 5);
    // The settings take effect together here; after a refusal the handle is closed and nulled, so
    // a set lame_ means a ready encoder.
    if (calls_->init_params(lame_) < 0) {
        error_ = QStringLiteral("the MP3 encoder refuses %1 kbps").arg(kbps_);
        calls_->close(lame_);
        lame_ = nullptr;
    }
}

Mp3Encoder::~Mp3Encoder() {
    if (lame_)
        calls_->close(lame_);
}

void Mp3Encoder::encode(const std::int16_t* samples, std::size_t frames,
                        std::vector<unsigned char>& out) {
    if (!lame_ || frames == 0)
        return;
    // LAME's own bound for its output: 1.25 × samples + 7200 bytes.
    const std::size_t room = frames * 5 / 4 + 7200;
    const std::size_t at = out.size();
    // Grows to the worst case, then cuts back to what was written: 1152 frames reserve 1440 + 7200
    // = 8640 bytes. A negative result is an error and adds nothing.
    out.resize(at + room);
    const int written = calls_->encode_buffer_interleaved(
        lame_, const_cast<short*>(reinterpret_cast<const short*>(samples)), int(frames),
        out.data() + at, int(room));
    out.resize(at + std::size_t(std::max(written, 0)));
}

void Mp3Encoder::flush(std::vector<unsigned char>& out) {
    if (!lame_)
        return;
    const std::size_t at = out.size();
    out.resize(at + 7200);
    const int written = calls_->encode_flush_nogap(lame_, out.data() + at, 7200);
    out.resize(at + std::size_t(std::max(written, 0)));
}

} // namespace stream

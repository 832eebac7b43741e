/*
 * Converts songs of differing formats into one output that stays open between them; the tail the
 * converter holds is written by drain and close, but discarded by drop.
 */
#include "app/recordingoutput.h"

namespace app {

RecordingOutput::RecordingOutput(std::unique_ptr<player::AudioOutput> file)
    : file_(std::move(file)) {}

bool RecordingOutput::open(long rate, int channels) {
    if (!fileOpen_) {
        if (!file_->open(kRate, kChannels))
            return false;
        fileOpen_ = true;
    }
    rate_ = rate;
    channels_ = channels;
    return true;
}

bool RecordingOutput::write(const std::int16_t* samples, std::size_t frames) {
    if (!fileOpen_)
        return false;
    converted_.clear();
    converter_.convert(samples, frames, rate_, channels_, converted_);
    // An empty conversion counts as success; 882 interleaved stereo samples go out as 441 frames.
    return converted_.empty() || file_->write(converted_.data(), converted_.size() / kChannels);
}

void RecordingOutput::drop() {
    // Flushed only to empty the converter, or the dropped sound's tail would precede the next
    // song.
    converted_.clear();
    converter_.flush(converted_);
    converted_.clear();
    file_->drop();
}

bool RecordingOutput::flushToFile() {
    converted_.clear();
    converter_.flush(converted_);
    return converted_.empty() || !fileOpen_ ||
           file_->write(converted_.data(), converted_.size() / kChannels);
}

void RecordingOutput::drain() {
    flushToFile();
    file_->drain();
}

void RecordingOutput::close() {
    // Must come before fileOpen_ is cleared, since flushToFile then discards the tail.
    flushToFile();
    file_->close();
    fileOpen_ = false;
}

} // namespace app

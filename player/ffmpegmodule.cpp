// FFmpeg's module's one way in (see player/ffmpegentries.h).

#include "player/ffmpegentries.h"

#include "player/ffmpegdecoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace player {

namespace {

std::unique_ptr<Decoder> openFile(const QString& path, QString* why) {
    return FfmpegDecoder::openFile(path, why);
}

std::unique_ptr<Decoder> openAddress(const QString& address, const std::atomic<bool>& cancel,
                                     QString* why) {
    return FfmpegDecoder::openAddress(address, cancel, why);
}

constexpr FfmpegEntries kEntries{kFfmpegEntriesVersion, openFile, openAddress};

} // namespace

} // namespace player

extern "C" __attribute__((visibility("default"))) const player::FfmpegEntries*
quorvel_ffmpeg_entries() {
    // Damage is the decoder's to answer for, not FFmpeg's to print on standard error.
    av_log_set_level(AV_LOG_QUIET);
    return &player::kEntries;
}

/*
 * Lends the format module's tag reading and loudness measuring to callers that hold only a path:
 * each call takes a lease, and gives back an empty result without one.
 */
#include "player/songloudness.h"

#include "player/decoder.h"
#include "player/formatmodule.h"

namespace player {

LoudnessTags ReadLoudnessTags(const QString& path) {
    const FormatModule::Lease formats = FormatModule::shared().acquire(nullptr);
    if (!formats)
        return {};
    LoudnessTags found = formats->readLoudnessTags(path);
    // Done while the lease is still held, before `formats` goes at the return.
    found.album = FormatModule::copied(found.album);
    return found;
}

MeasuredLevel MeasureSongLoudness(const QString& path, const std::atomic<bool>& cancel) {
    const FormatModule::Lease formats = FormatModule::shared().acquire(nullptr);
    if (!formats)
        return {};
    QString why;
    const std::unique_ptr<Decoder> decoder = openDecoder(path, &why);
    if (!decoder)
        return {};
    return formats->measureLoudness(*decoder, cancel);
}

} // namespace player

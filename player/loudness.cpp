/*
 * Turns loudness tags into levels, levels and settings into one gain in decibels, and a gain into
 * scaled 16-bit samples. loudnessFromTags stores each gain as the loudness it implies, so
 * loudnessGainDb can subtract a level from the target whichever tag it came from. GainStage keeps
 * its ramp as two linear gains and a count of frames left, which apply() runs down and set() or
 * rampTo() replaces. Unknown numbers travel as NaN and are tested for being finite.
 */
#include "player/loudness.h"

#include <QRegularExpression>

#include <algorithm>
#include <numbers>

namespace player {

namespace {

// NaN equals nothing, not even itself, so without the first test two unknown levels would count as
// different.
bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

// "-6.20 dB", "+3.1", "-6,2 dB" (a decimal comma, as some taggers write); NaN for anything else.
double gainNumber(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\s*([+-]?(?:\\d+(?:[.,]\\d*)?|[.,]\\d+))\\s*(?:[dD][bB])?\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::numeric_limits<double>::quiet_NaN();
    QString number = m.captured(1);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    // The pattern admits any number of digits, so the size is bounded here: "99.9" passes, "-100"
    // gives NaN.
    return ok && std::isfinite(value) && std::abs(value) < 100
               ? value
               : std::numeric_limits<double>::quiet_NaN();
}

// A linear peak ("0.988"; above 1 where a song clips) as dB; NaN when it is no peak.
double peakNumber(const QString& text) {
    bool ok = false;
    QString number = text.trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    const double value = number.toDouble(&ok);
    // Zero and negative values have no logarithm; "0.5" passes and becomes about -6.02 dB.
    if (!ok || !std::isfinite(value) || value <= 0 || value > 100)
        return std::numeric_limits<double>::quiet_NaN();
    return 20 * std::log10(value);
}

// R128's Q7.8 number: a whole number of 1/256 dB within 16 bits.
double r128Number(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < -32768 || value > 32767)
        return std::numeric_limits<double>::quiet_NaN();
    // The text "-1536" gives -6 dB.
    return value / 256.0;
}

} // namespace

bool Level::operator==(const Level& other) const {
    return sameNumber(lufs, other.lufs) && sameNumber(peakDb, other.peakDb);
}

QString loudnessModeName(LoudnessMode mode) {
    switch (mode) {
    case LoudnessMode::Off:
        return QStringLiteral("off");
    case LoudnessMode::Track:
        return QStringLiteral("track");
    case LoudnessMode::Album:
        return QStringLiteral("album");
    }
    return {};
}

bool readLoudnessMode(const QString& text, LoudnessMode* mode) {
    for (const LoudnessMode m : {LoudnessMode::Off, LoudnessMode::Track, LoudnessMode::Album}) {
        if (text.trimmed().compare(loudnessModeName(m), Qt::CaseInsensitive) == 0) {
            *mode = m;
            return true;
        }
    }
    return false;
}

double loudnessGainDb(const SongLoudness& song, const LoudnessSettings& settings) {
    if (settings.mode == LoudnessMode::Off)
        return 0;
    const Level& level =
        settings.mode == LoudnessMode::Album && song.album.known() ? song.album : song.track;
    // With a target of -14 an unknown song gets -14 + 18 = 4 dB, and no peak limits it.
    if (!level.known())
        return settings.targetLufs - kReplayGainReference;
    const double gain = settings.targetLufs - level.lufs;
    // An album's peak where known; else the song's own, since it is this song that plays.
    const double peak = std::isfinite(level.peakDb) ? level.peakDb : song.track.peakDb;
    if (!std::isfinite(peak))
        return std::min(gain, 0.0);
    // At target -18, a song of -24 LUFS wants 6 dB, but a peak of -3 dB allows only -1 + 3 = 2. A
    // peak above the ceiling makes the limit negative, so even a song already at the target is
    // lowered.
    return std::min(gain, kPeakCeilingDb - peak);
}

SongLoudness loudnessFromTags(const std::vector<std::pair<QString, QString>>& tags) {
    SongLoudness rg, r128;
    const auto is = [](const QString& key, const char* name) {
        return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    for (const auto& [key, value] : tags) {
        if (is(key, "REPLAYGAIN_TRACK_GAIN")) {
            // A gain of -6.20 dB implies -18 + 6.2 = -11.8 LUFS. An unreadable gain leaves an
            // earlier value of the same key in place.
            if (const double gain = gainNumber(value); std::isfinite(gain))
                rg.track.lufs = kReplayGainReference - gain;
        } else if (is(key, "REPLAYGAIN_TRACK_PEAK")) {
            // Unlike a gain, an unreadable peak does replace an earlier one, with NaN.
            rg.track.peakDb = peakNumber(value);
        } else if (is(key, "REPLAYGAIN_ALBUM_GAIN")) {
            if (const double gain = gainNumber(value); std::isfinite(gain))
                rg.album.lufs = kReplayGainReference - gain;
        } else if (is(key, "REPLAYGAIN_ALBUM_PEAK")) {
            rg.album.peakDb = peakNumber(value);
        } else if (is(key, "R128_TRACK_GAIN")) {
            if (const double gain = r128Number(value); std::isfinite(gain))
                r128.track.lufs = kOpusReference - gain;
        } else if (is(key, "R128_ALBUM_GAIN")) {
            if (const double gain = r128Number(value); std::isfinite(gain))
                r128.album.lufs = kOpusReference - gain;
        }
    }
    // A peak without its gain says nothing of the loudness.
    for (Level* level : {&rg.track, &rg.album})
        if (!level->known())
            *level = Level{};
    // The whole level is replaced, so ReplayGain's peak goes with its gain. Track and album are
    // decided separately.
    if (r128.track.known())
        rg.track = r128.track;
    if (r128.album.known())
        rg.album = r128.album;
    return rg;
}

// Drops a ramp under way: with no frames left, apply() goes straight to its constant gain.
void GainStage::set(double db) {
    targetDb_ = db;
    fromGain_ = toGain_ = fromDb(db);
    rampFrames_ = rampLeft_ = 0;
}

void GainStage::rampTo(double db, std::size_t frames) {
    if (frames == 0) {
        set(db);
        return;
    }
    // Read before the fields change, since db() computes from them. A ramp cut short thus hands
    // its momentary gain to the next one, without a jump.
    const double now = fromDb(this->db());
    targetDb_ = db;
    fromGain_ = now;
    toGain_ = fromDb(db);
    rampFrames_ = rampLeft_ = frames;
}

double GainStage::db() const {
    if (rampLeft_ == 0)
        return 20 * std::log10(toGain_);
    const double done = double(rampFrames_ - rampLeft_) / double(rampFrames_);
    // The curve runs over linear gain, not decibels: halfway from 1 to 0.5 the gain is 0.75, about
    // -2.5 dB.
    const double shape = 0.5 - 0.5 * std::cos(std::numbers::pi * done);
    return 20 * std::log10(fromGain_ + (toGain_ - fromGain_) * shape);
}

void GainStage::apply(std::int16_t* samples, std::size_t frames, int channels) {
    const auto clipped = [](double value) {
        // Clamping must come before the narrowing, where 40000 would wrap to a negative sample.
        return std::int16_t(std::lrint(std::clamp(value, -32768.0, 32767.0)));
    };
    std::size_t frame = 0;
    const std::size_t width = std::size_t(std::max(channels, 1));
    // All channels of a frame share one gain. The count left outlives the call, so a ramp may span
    // several buffers.
    for (; frame < frames && rampLeft_ > 0; ++frame, --rampLeft_) {
        const double done = double(rampFrames_ - rampLeft_) / double(rampFrames_);
        const double shape = 0.5 - 0.5 * std::cos(std::numbers::pi * done);
        const double gain = fromGain_ + (toGain_ - fromGain_) * shape;
        for (std::size_t c = 0; c < width; ++c)
            samples[frame * width + c] = clipped(samples[frame * width + c] * gain);
    }
    // 0 dB converts to exactly 1, so the samples after the ramp can stay untouched.
    if (toGain_ == 1.0)
        return;
    const float gain = float(toGain_);
    // Goes on at the first frame the ramp did not cover.
    for (std::size_t i = frame * width; i < frames * width; ++i) {
        const float value = samples[i] * gain;
        samples[i] = value >= 32767.f ? 32767 : value <= -32768.f ? -32768
                                                                   : std::int16_t(std::lrintf(value));
    }
}

} // namespace player

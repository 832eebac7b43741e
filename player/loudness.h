#pragma once

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace player {

// A song's (or an album's) integrated loudness in LUFS and true peak in dBTP, by EBU R128 /
// ITU-R BS.1770; NaN where not known. A peak may be unknown where the loudness is known
// (Opus gives no peak).
struct Level {
    double lufs = std::numeric_limits<double>::quiet_NaN();
    double peakDb = std::numeric_limits<double>::quiet_NaN();

    bool known() const { return std::isfinite(lufs); }
    // Known well enough to play by: the loudness, and the peak that limits the gain.
    bool complete() const { return known() && std::isfinite(peakDb); }
    bool operator==(const Level& other) const;
};

// What is known of a song's loudness: its own, and its album's (songs sharing an album tag in
// one folder).
struct SongLoudness {
    Level track;
    Level album;

    bool known() const { return track.known() || album.known(); }
    bool operator==(const SongLoudness&) const = default;
};

enum class LoudnessMode { Off, Track, Album };

// "off", "track", "album"; the mode of such a word (any letter case) in *mode, false for any
// other text.
QString loudnessModeName(LoudnessMode mode);
bool readLoudnessMode(const QString& text, LoudnessMode* mode);

// How songs are played: the mode and the loudness that every song is brought to.
struct LoudnessSettings {
    LoudnessMode mode = LoudnessMode::Track;
    double targetLufs = -18;

    bool operator==(const LoudnessSettings&) const = default;
};

// ReplayGain 2.0's reference loudness: a tag's gain brings a song to it.
inline constexpr double kReplayGainReference = -18;
// The loudness Opus's R128 gains bring a song to.
inline constexpr double kOpusReference = -23;
// The highest true peak a gain may lead to.
inline constexpr double kPeakCeilingDb = -1;
// Targets a setting may choose.
inline constexpr double kLowestTarget = -40;
inline constexpr double kHighestTarget = -5;

// The gain in dB that brings the song to the target: its album's level in album mode where
// known (else its own), its own in track mode, lowered where the peak (the album's, else the
// song's) would rise above kPeakCeilingDb. Where the loudness is known and no peak is (Opus's
// R128 tags), the song is not raised: its samples stay within full scale until its peak is measured. A song of
// unknown loudness (a live stream, one not yet measured) gets the reference gain, the one that
// leaves a song at ReplayGain's reference as it is. 0 when off.
double loudnessGainDb(const SongLoudness& song, const LoudnessSettings& settings);

// The loudness that the tags' texts give. `tags` holds (key, value) pairs of any letter
// case: REPLAYGAIN_TRACK_GAIN ("-6.20 dB"), REPLAYGAIN_TRACK_PEAK ("0.988", a linear peak),
// the same for ALBUM, and Opus's R128_TRACK_GAIN / R128_ALBUM_GAIN (a whole number of 1/256
// dB, against -23 LUFS and on top of the header's output gain, which the decoder applies).
// A text that is not a number is passed over; R128 wins over ReplayGain where both are.
SongLoudness loudnessFromTags(const std::vector<std::pair<QString, QString>>& tags);

// The gain applied to the sound: set at once or moved to along a smooth ramp (a raised
// cosine, so that neither its start nor its end clicks). Samples beyond full scale are
// clipped. One thread.
class GainStage {
  public:
    // The gain from now on, in dB.
    void set(double db);
    // Moves to `db` over `frames` frames from where the gain is now.
    void rampTo(double db, std::size_t frames);
    // Multiplies frames × channels interleaved samples by the gain, moving along the ramp.
    void apply(std::int16_t* samples, std::size_t frames, int channels);
    // The gain now, and the one it is heading for.
    double db() const;
    double targetDb() const { return targetDb_; }
    bool ramping() const { return rampLeft_ > 0; }

  private:
    double fromGain_ = 1;
    double toGain_ = 1;
    double targetDb_ = 0;
    std::size_t rampFrames_ = 0;
    std::size_t rampLeft_ = 0;
};

} // namespace player

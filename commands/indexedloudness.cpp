/*
 * Carries loudness figures between the player, which reads or measures them, and the index, which
 * keeps them, converting between their two level types on the way. The reader decodes a song only
 * for what its tags lack. The loudness mode and target pass through here as well, between the
 * settings file and the player's types.
 */
#include "commands/indexedloudness.h"

#include "library/settingskeys.h"
#include "player/songloudness.h"

namespace commands {

namespace {

constexpr const library::SettingsKey& kModeKey = library::settingsKey("sound", "loudness");
constexpr const library::SettingsKey& kTargetKey = library::settingsKey("sound", "target");

library::LoudnessLevel toIndex(const player::Level& level) {
    return {level.lufs, level.peakDb};
}

player::Level toPlayer(const library::LoudnessLevel& level) {
    return {level.lufs, level.peakDb};
}

} // namespace

library::LoudnessReader SongLoudnessReader() {
    return [](const QString& path, const std::atomic<bool>& cancel) {
        const player::LoudnessTags tags = player::ReadLoudnessTags(path);
        library::SongLoudnessFacts facts;
        facts.albumName = tags.album;
        // The track level decides: without it the tags' album level is not used either, and the
        // song is measured below.
        if (tags.loudness.track.known()) {
            facts.track = toIndex(tags.loudness.track);
            facts.album = toIndex(tags.loudness.album);
            // Tags that give the loudness but no peak (Opus's R128): the peak is measured.
            if (!tags.loudness.track.complete()) {
                const player::MeasuredLevel measured = player::MeasureSongLoudness(path, cancel);
                // Only the peak comes from the measurement; the loudness stays as the tags give
                // it. The length is filled in only where the song was decoded.
                facts.track.peakDb = measured.level.peakDb;
                facts.seconds = measured.seconds;
            }
            return facts;
        }
        // The album level keeps its default here, since one song's measurement says nothing about
        // its album. The album's name from the tags is still passed on.
        const player::MeasuredLevel measured = player::MeasureSongLoudness(path, cancel);
        facts.track = toIndex(measured.level);
        facts.seconds = measured.seconds;
        return facts;
    };
}

player::SongLoudness IndexedLoudness(const library::LoudnessIndex& index, const QString& folder,
                                     const QString& path) {
    // The closing slash keeps "/music2/a.mp3" from counting as a song in "/music". A folder that
    // already ends in one gets no second.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return {};
    // The index takes the name relative to the folder: "/music/Abba/01.mp3" in "/music" is asked
    // for as "Abba/01.mp3".
    const library::SongLevels levels = index.levelsOf(folder, path.mid(prefix.size()));
    return {toPlayer(levels.track), toPlayer(levels.album)};
}

library::SongLoudnessFacts LearntFacts(const player::Level& level, double seconds,
                                       const QString& album) {
    library::SongLoudnessFacts facts;
    facts.albumName = album;
    facts.track = toIndex(level);
    facts.seconds = seconds;
    return facts;
}

player::LoudnessSettings KeptLoudness(library::Settings& settings) {
    // Starts from the defaults and replaces each setting on its own, so an unusable target does
    // not cost a valid mode, nor the other way round.
    player::LoudnessSettings kept;
    player::LoudnessMode mode;
    if (readLoudnessMode(library::readSetting(settings, kModeKey), &mode))
        kept.mode = mode;
    bool ok = false;
    const double target = library::readSetting(settings, kTargetKey).trimmed().toDouble(&ok);
    // Both limits are allowed values. A target outside them is ignored, not moved to the nearest
    // limit; "nan" fails both comparisons.
    if (ok && target >= player::kLowestTarget && target <= player::kHighestTarget)
        kept.targetLufs = target;
    return kept;
}

void KeepLoudnessMode(library::Settings& settings, player::LoudnessMode mode) {
    library::writeSetting(settings, kModeKey, player::loudnessModeName(mode));
}

} // namespace commands

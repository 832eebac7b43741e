#pragma once

#include "library/loudnessindex.h"
#include "library/settings.h"
#include "player/loudness.h"

#include <QString>

namespace commands {

// The player's loudness reader, as the loudness index takes it: the tags where they say it,
// else the song decoded and measured.
library::LoudnessReader SongLoudnessReader();

// The index's levels of the song at `path` in the music folder `folder`, as the player takes
// them; nothing known for a song outside the folder or not known yet.
player::SongLoudness IndexedLoudness(const library::LoudnessIndex& index, const QString& folder,
                                     const QString& path);
// What the player measured, as the index keeps it.
library::SongLoudnessFacts LearntFacts(const player::Level& level, double seconds,
                                       const QString& album);

// The loudness settings kept in the settings file ([sound] loudness=track|album|off,
// target=LUFS); track and -18 LUFS where they say nothing or what they say is none.
player::LoudnessSettings KeptLoudness(library::Settings& settings);
// Keeps the mode in the settings file.
void KeepLoudnessMode(library::Settings& settings, player::LoudnessMode mode);

} // namespace commands

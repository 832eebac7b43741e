#pragma once

#include "library/settings.h"

#include <QString>

#include <string_view>

namespace library {

// A key of the settings file: its section, its name, and the value a missing one stands for.
struct SettingsKey {
    std::string_view section;
    std::string_view key;
    std::string_view fallback; // read in place of a missing or blank value; "" for none
};

// Every key the player reads or writes. A new key is a new row; its readers and writers name
// it through settingsKey() below, and the manual's FILES entry names it (a test checks).
inline constexpr SettingsKey kSettingsKeys[] = {
    {"mp3dir", "dir", ""},        // the music folder, absolute; "": the folder started in
    {"mp3dir", "vol", ""},        // the volume as ".vol" was typed; "": the player's own
    {"mp3dir", "resume", "on"},   // "off": what plays is not kept for the next start
    {"chat", "server", ""},       // irc:// or ircs:// room (as --irc); "": the local room
    {"chat", "nick", ""},         // the nick (as --nick); "": the login name
    {"chat", "pace", "5/1.5"},    // what the player sends: a burst of N, then one per S seconds
    {"listen", "server", ""},     // icecast:// server (as --listen); "": no listen along
    {"listen", "url", ""},        // the address posted in the room; "": the mount's http address
    {"listen", "bitrate", "128"}, // kbps, 64 to 320
    {"listen", "fingerprint",
     ""}, // the stream server certificate's SHA-256 (as --listen-fingerprint)
    {"sound", "loudness", "track"}, // track, album or off, as ".norm" and ".xnorm" set it
    {"sound", "target", "-18"},     // the loudness songs are brought to, LUFS, -40 to -5
};

// The row of the table; a section or key that has no row does not compile.
consteval const SettingsKey& settingsKey(std::string_view section, std::string_view key) {
    for (const SettingsKey& row : kSettingsKeys) {
        if (row.section == section && row.key == key)
            return row;
    }
    throw "no such row in kSettingsKeys";
}

// The stored value of the key; its fallback when none is stored, or only blanks.
QString readSetting(Settings& settings, const SettingsKey& key);
// Stores the value under the key.
void writeSetting(Settings& settings, const SettingsKey& key, const QString& value);

} // namespace library

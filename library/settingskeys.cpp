/*
 * Turns rows of the settings table into calls on a Settings object, applying fallbacks on reads
 * and never on writes.
 */
#include "library/settingskeys.h"

namespace library {

namespace {

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

} // namespace

QString readSetting(Settings& settings, const SettingsKey& key) {
    const QString value = settings.read(text(key.section), text(key.key));
    // Trimming serves the blank test only; a value that passes is returned as read.
    if (!key.fallback.empty() && value.trimmed().isEmpty())
        return text(key.fallback);
    return value;
}

void writeSetting(Settings& settings, const SettingsKey& key, const QString& value) {
    settings.write(text(key.section), text(key.key), value);
}

} // namespace library

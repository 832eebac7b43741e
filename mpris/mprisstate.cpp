/*
 * Translates in both directions between the player and the media panel: state becomes status
 * words, a volume fraction and a metadata map, and panel requests become chat command lines. The
 * functions keep nothing between calls, so the caller passes in all the state they need. An empty
 * command or list means there is nothing to run.
 */
#include "mpris/mprisstate.h"

#include "common/songending.h"
#include "player/songfile.h"

#include <QDBusObjectPath>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace mpris {

QString playbackStatus(player::PlayState state) {
    switch (state) {
    case player::PlayState::Playing:
        return QStringLiteral("Playing");
    case player::PlayState::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

// Inverts the player's scale: 50 percent is stored as -1250, and (-1250 + 2500) / 2500 gives 0.5.
// Values outside -2500 to 0 are clamped.
double volumeFromPlayer(int hundredthsDb) {
    return std::clamp((hundredthsDb + 2500) / 2500.0, 0.0, 1.0);
}

QString volumeCommand(double volume) {
    // Must come first: clamping lets NaN through, and converting NaN to int is undefined.
    if (std::isnan(volume))
        return {};
    // Rounds instead of truncating, because 0.29 * 100 comes out just under 29 and would otherwise
    // become 28.
    const double percent = std::nearbyint(std::clamp(volume, 0.0, 1.0) * 100.0);
    return QStringLiteral(".vol ") + QString::number(static_cast<int>(percent));
}

namespace {

// Seconds as ".seek" reads them: up to three decimals, no trailing zeros.
QString seconds(double value) {
    QString text = QString::number(value, 'f', 3);
    // Three decimals are always written, so the zeros stop at the point and whole digits survive:
    // "10.000" becomes "10." and then "10".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

// The sign is written separately so that forward offsets carry a "+": -2500000 gives ".seek -2.5"
// and 0 gives ".seek +0". Converting to double before std::abs avoids overflow for the most
// negative offset.
QString seekCommand(qlonglong offsetMicros) {
    const QLatin1Char sign(offsetMicros < 0 ? '-' : '+');
    const double magnitude = std::abs(double(offsetMicros)) / 1e6;
    return QStringLiteral(".seek ") + sign + seconds(magnitude);
}

// Splits the time into whole minutes and the remaining seconds, padding those below ten: 83500000
// gives ".seek 1:23.5" and 65000000 gives ".seek 1:05". Negative positions count as 0.
QString positionCommand(qlonglong micros) {
    const double total = std::max(0.0, double(micros) / 1e6);
    const qlonglong minutes = qlonglong(total / 60);
    const double rest = total - double(minutes) * 60;
    QString secs = seconds(rest);
    if (rest < 10)
        secs.prepend(QLatin1Char('0'));
    return QStringLiteral(".seek %1:%2").arg(minutes).arg(secs);
}

// Song repeat outranks playlist repeat, so "Track" is reported even when both are on.
QString loopStatus(int playCount, bool playlistRepeats) {
    if (playCount == 0)
        return QStringLiteral("Track");
    return playlistRepeats ? QStringLiteral("Playlist") : QStringLiteral("None");
}

// Handles the two repeat settings independently. Going to "Playlist" from play count 0 with
// playlist repeat off gives ".xrep" and then ".plrep"; from a state that already matches, the list
// is empty.
QStringList loopCommands(const QString& status, int playCount, bool playlistRepeats) {
    const bool track = status == QLatin1String("Track");
    if (!track && status != QLatin1String("Playlist") && status != QLatin1String("None"))
        return {};
    QStringList commands;
    if (track != (playCount == 0))
        commands << (track ? QStringLiteral(".rep") : QStringLiteral(".xrep"));
    // "Track" leaves the playlist as it is.
    const bool playlist = status == QLatin1String("Playlist");
    if (!track && playlist != playlistRepeats)
        commands << (playlist ? QStringLiteral(".plrep") : QStringLiteral(".xplrep"));
    return commands;
}

QString playPauseCommand(player::PlayState state) {
    return state == player::PlayState::Playing ? QStringLiteral(".pause")
                                               : QStringLiteral(".resume");
}

QString songTitle(const QString& path) {
    QString name = QFileInfo(player::songFile(path)).fileName();
    name.chop(common::songEndingLength(name));
    return name;
}

QVariantMap metadata(const QString& openedPath, double durationSeconds, quint64 trackNumber,
                     const player::SongTags& tags, const QString& artUrl) {
    QVariantMap map;
    if (openedPath.isEmpty()) {
        map.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(
                       QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return map;
    }
    // The id is built from the number, not the file name, because an object path allows only
    // letters, digits, underscores and slashes.
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/example/quorvel/Track/") +
                                                   QString::number(trackNumber))));
    // A length that is unknown, infinite or not positive is stored as 0, so the key is present for
    // every open song.
    const double micros = std::isfinite(durationSeconds) && durationSeconds > 0
                              ? std::round(durationSeconds * 1e6)
                              : 0.0;
    map.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(micros));
    map.insert(QStringLiteral("xesam:title"),
               tags.title.isEmpty() ? songTitle(openedPath) : tags.title);
    if (!tags.artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{tags.artist});
    if (!tags.album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), tags.album);
    if (tags.track > 0)
        map.insert(QStringLiteral("xesam:trackNumber"), tags.track);
    if (!artUrl.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), artUrl);
    map.insert(QStringLiteral("xesam:url"),
               QUrl::fromLocalFile(QFileInfo(player::songFile(openedPath)).absoluteFilePath())
                   .toString(QUrl::FullyEncoded));
    return map;
}

} // namespace mpris

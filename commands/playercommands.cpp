/*
 * Carries out the chat commands that act on the song already loaded: transport, volume, seeking,
 * status replies and loudness levelling. Each handler reads or changes the player held in the
 * shared context and answers with a line in the room. Two choices outlast the session in the
 * settings: the volume, kept as the text that was typed, and the loudness mode. The two applyKept
 * methods hand them back to the player silently, and volume() shares its conversion and its limit
 * with applyKeptVolume() so that both come to the same level.
 */
#include "commands/playercommands.h"

#include "commands/indexedloudness.h"
#include "commands/indexedsongtags.h"

#include "common/rounding.h"
#include "common/textreplace.h"
#include "common/waits.h"
#include "library/settingskeys.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace commands {

namespace {

constexpr const library::SettingsKey& kVolume = library::settingsKey("mp3dir", "vol");

// ".vol"'s percentage as the player's hundredths of a decibel.
int playerVolume(double percent) {
    // Linear, 25 units for each percent: 100 gives 0, 50 gives -1250 and 0 gives -2500. Callers
    // refuse anything above 100 first, so the result does not rise above 0.
    return clampToInt(common::roundHalfEven(percent * 25 - 2500));
}

// A place in the song as ".seek" takes it: "M:SS", "S", "+S" or "-S" (fractions allowed).
// Sets *seconds and *relative; false for anything else.
bool readPlace(const QString& text, double* seconds, bool* relative) {
    // Sign and minutes are alternatives in one group, so "+1:30" does not match. The seconds may
    // go past 59: "1:75" is read as 135. Being static, the expression is built only once.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(?:([+-])|(\\d+):)?(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    double value = m.captured(3).toDouble();
    if (!m.captured(2).isEmpty())
        value += m.captured(2).toDouble() * 60;
    // A very long run of digits converts to infinity. It is refused here, before either output is
    // written, so a false result leaves the caller's values untouched.
    if (!std::isfinite(value))
        return false;
    *relative = !m.captured(1).isEmpty();
    *seconds = m.captured(1) == QLatin1String("-") ? -value : value;
    return true;
}

// "-18 LUFS", "+3.5 dB": one decimal, the sign where asked.
QString decibels(double value, const char* unit, bool sign = false) {
    const QString number = QString::number(value, 'f', 1);
    // Zero counts as positive, so a gain of 0 with the sign asked for reads "+0.0 dB".
    return (sign && value >= 0 ? QStringLiteral("+") : QString()) + number +
           QLatin1Char(' ') + QLatin1String(unit);
}

QString levelText(const player::LoudnessSettings& s) {
    return s.mode == player::LoudnessMode::Off
               ? QStringLiteral("off")
               : player::loudnessModeName(s.mode) + QStringLiteral(", to ") +
                     QString::number(s.targetLufs) + QStringLiteral(" LUFS");
}

} // namespace

void PlayerCommands::pause(const Argument&) {
    c_.d.player.pause();
    c_.say(reply(QStringLiteral("Paused")));
}

void PlayerCommands::resume(const Argument&) {
    c_.d.player.play();
    c_.say(reply(QStringLiteral("Resumed")));
}

void PlayerCommands::stop(const Argument&) {
    c_.say(reply(QStringLiteral("Stopped")));
    c_.d.player.stop();
    // A followed pass opens its next song when the end of a song is reported to it, so the pass
    // has to be told as well as the player.
    c_.pass.stopFollowing();
}

void PlayerCommands::mute(const Argument&) {
    c_.say(reply(QStringLiteral("muted")));
    c_.d.player.setMute(true);
}

void PlayerCommands::unmute(const Argument&) {
    c_.say(reply(QStringLiteral("unmuted")));
    c_.d.player.setMute(false);
}

void PlayerCommands::repeatOn(const Argument&) {
    // Play count 0 stands for playing over and over; repeatOff() sets 1 for a single play.
    c_.d.player.setPlayCount(0);
    c_.say(reply(QStringLiteral("repeat now enabled")));
    c_.tellModeChanged();
}

void PlayerCommands::repeatOff(const Argument&) {
    c_.d.player.setPlayCount(1);
    c_.say(reply(QStringLiteral("repeat now disabled")));
    c_.tellModeChanged();
}

void PlayerCommands::volume(const Argument& a) {
    // ".vol" alone does nothing at all.
    if (!a.given)
        return;
    double percent = 0;
    // Refused input returns before the player, the label or the setting has been touched.
    if (!readNumber(a.text, &percent) || percent > 100) {
        c_.say(reply(QStringLiteral("Invalid Property Assignment")));
        return;
    }
    common::WaitCheckFirst(0);
    c_.d.player.setVolume(playerVolume(percent));
    c_.say(reply(QStringLiteral("Volume at ") + a.text + QLatin1Char('%')));
    c_.d.form.Label2 = a.text;
    // The text is kept as typed, not as the converted level, so volumeQuery() can show it
    // unchanged and applyKeptVolume() reads it by the same rules.
    library::writeSetting(c_.d.settings, kVolume, a.text);
}

void PlayerCommands::applyKeptVolume() {
    const QString kept = library::readSetting(c_.d.settings, kVolume);
    double percent = 0;
    // Without this return, a kept text that is not a number could go on as the 0 set above, which
    // playerVolume() turns into -2500.
    if (!readNumber(kept, &percent) || percent > 100)
        return;
    c_.d.player.setVolume(playerVolume(percent));
    c_.d.form.Label2 = kept;
}

void PlayerCommands::volumeQuery(const Argument&) {
    c_.say(reply(QStringLiteral("vol: ") + library::readSetting(c_.d.settings, kVolume) +
                 QLatin1Char('%')));
}

void PlayerCommands::balance(const Argument&) {
    QString text = QString::number(c_.d.player.balance());
    common::ReplaceAllNoCase(text, QStringLiteral("0"), QStringLiteral("center"));
    c_.say(reply(QStringLiteral("balance: ") + text));
}

void PlayerCommands::bandwidth(const Argument&) {
    c_.say(reply(QStringLiteral("bandwith: ") + QString::number(c_.d.player.bandwidth())));
}

void PlayerCommands::length(const Argument&) {
    long long seconds = wholeSeconds(c_.d.player.duration());
    long long minutes = 0;
    // Takes off whole minutes one by one, letting waiting events run at each step. The duration
    // was read once beforehand, so a song change during the pump does not alter this reply. 125
    // seconds end as 2 and 5; there are no hours, so 3700 seconds end as 61 and 40.
    while (seconds > 59) {
        common::PumpOnce();
        seconds -= 60;
        ++minutes;
    }
    c_.say(reply(QStringLiteral("total time: ") + twoDigits(minutes) + QLatin1Char(':') +
                 twoDigits(seconds)));
}

void PlayerCommands::nowPlaying(const Argument&) {
    player::MediaPlayer& p = c_.d.player;
    const player::PlayState state = p.state();
    if (state == player::PlayState::None || p.currentFile().isEmpty()) {
        c_.say(reply(QStringLiteral("[nothing playing]")));
        return;
    }
    const QString tagged = replyTagText(PlayingSongTags(p, c_.d.File1, c_.d.tagIndex).title);
    // The title from the tags wins; the name derived from the file stands in when there is none.
    const QString title =
        tagged.isEmpty() ? shownName(c_.d.File1.folder(), p.currentFile()) : tagged;
    const double position = p.position();
    // A position that is not finite or not above 0 shows as 0, since converting such a non-finite
    // double to an integer is undefined. The cast drops fractions: 61.9 becomes 61.
    const long long at = std::isfinite(position) && position > 0 ? (long long)position : 0;
    const QString times =
        minutesSeconds(at) + QStringLiteral(" / ") + minutesSeconds(wholeSeconds(p.duration()));
    // None has returned above, so whatever is neither paused nor stopped is worded as playing.
    const QString how = state == player::PlayState::Paused    ? QStringLiteral("paused [")
                        : state == player::PlayState::Stopped ? QStringLiteral("stopped [")
                                                              : QStringLiteral("now playing [");
    c_.say(reply(how + title + QStringLiteral("] ") + times));
}

void PlayerCommands::seek(const Argument& a) {
    player::MediaPlayer& p = c_.d.player;
    if (p.state() == player::PlayState::None || p.currentFile().isEmpty()) {
        c_.say(reply(QStringLiteral("[nothing playing]")));
        return;
    }
    double seconds = 0;
    bool relative = false;
    if (!readPlace(a.text, &seconds, &relative)) {
        c_.say(reply(QStringLiteral("[type ''.seek'' and M:SS, +S or -S]")));
        return;
    }
    const double length = p.duration();
    // A signed place counts from the current position, an unsigned one from the start. At 100 of
    // 180 seconds, "+90" is held to 180 and "-120" to 0. An unknown length makes the upper bound
    // 0, which keeps the bounds in the order std::clamp requires but sends each seek to the start.
    const double target = std::clamp((relative ? p.position() : 0.0) + seconds, 0.0,
                                     std::isfinite(length) && length > 0 ? length : 0.0);
    p.seek(target);
    c_.say(reply(QStringLiteral("position: ") + minutesSeconds((long long)target) +
                 QStringLiteral(" / ") + minutesSeconds(wholeSeconds(length))));
}

void PlayerCommands::levelOn(const Argument& a) {
    // Works on a copy of the player's current settings, so changing the mode leaves the target
    // loudness as it was.
    player::LoudnessSettings s = c_.d.player.loudness().settings;
    // Without a word, album levelling stays album; track or off becomes track.
    player::LoudnessMode mode = s.mode == player::LoudnessMode::Album ? s.mode
                                                                     : player::LoudnessMode::Track;
    const QString word = a.text.trimmed();
    // The word for off is a readable mode too, but it is refused here because levelOff() handles
    // that. Nothing has been set yet at this point.
    if (!word.isEmpty() &&
        (!player::readLoudnessMode(word, &mode) || mode == player::LoudnessMode::Off)) {
        c_.say(reply(QStringLiteral("[type '.norm', '.norm track' or '.norm album']")));
        return;
    }
    s.mode = mode;
    c_.d.player.setLoudness(s);
    KeepLoudnessMode(c_.d.settings, mode);
    c_.say(reply(QStringLiteral("loudness levelled: ") + levelText(s)));
}

void PlayerCommands::levelOff(const Argument&) {
    player::LoudnessSettings s = c_.d.player.loudness().settings;
    s.mode = player::LoudnessMode::Off;
    c_.d.player.setLoudness(s);
    KeepLoudnessMode(c_.d.settings, s.mode);
    c_.say(reply(QStringLiteral("loudness as recorded")));
}

void PlayerCommands::levelQuery(const Argument&) {
    player::MediaPlayer& p = c_.d.player;
    // One snapshot serves the whole reply, and the level reference below points into it, so it
    // must live as long as that reference.
    const player::LoudnessStatus status = p.loudness();
    QString text = QStringLiteral("loudness: ") + levelText(status.settings);
    if (p.state() != player::PlayState::None && !p.currentFile().isEmpty()) {
        text += QStringLiteral(" · [") + bareName(fileNameOf(p.currentFile())) +
                QStringLiteral("] ");
        // The album's figure is used only in album mode and when it is known; otherwise the song's
        // own figure is shown. The same test below adds the word "album", so the two conditions
        // must stay alike.
        const player::Level& level =
            status.settings.mode == player::LoudnessMode::Album && status.song.album.known()
                ? status.song.album
                : status.song.track;
        if (level.known()) {
            if (status.settings.mode == player::LoudnessMode::Album && status.song.album.known())
                text += QStringLiteral("album ");
            text += decibels(level.lufs, "LUFS");
            // The peak can be missing although the loudness is known, so it is tested separately.
            if (std::isfinite(level.peakDb))
                text += QStringLiteral(", peak ") + decibels(level.peakDb, "dBTP");
        } else {
            text += status.measuring ? QStringLiteral("being measured")
                                     : QStringLiteral("not known");
        }
        text += QStringLiteral(", gain ") + decibels(status.gainDb, "dB", true);
    }
    // The index is optional; without one the reply simply ends here.
    if (c_.d.loudnessIndex) {
        const library::LoudnessIndex::Progress known = c_.d.loudnessIndex->progress();
        text += QStringLiteral(" · %1 of %2 songs known").arg(known.known).arg(known.songs);
    }
    c_.say(reply(text));
}

void PlayerCommands::applyKeptLoudness() {
    c_.d.player.setLoudness(KeptLoudness(c_.d.settings));
}

} // namespace commands

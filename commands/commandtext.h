#pragma once

#include <QString>

// Small pieces shared by the command groups: the argument, the reply, names and numbers.
namespace commands {

// What follows the command word: the text after the first space, as typed.
struct Argument {
    QString text;       // "" when no space follows the word
    bool given = false; // whether a space followed the word
};

// ReplyPrefix() + text.
QString reply(const QString& text);
// "[invalid number]": a number that picks nothing of an offer or of the queue.
QString invalidNumberLine();
// One numbered line of an offer: "«¬» [N) NAME]".
QString offerLine(qsizetype number, const QString& name);

// A file name without any ".mp3", in any letter case, wherever it stands, and without the
// ending of another kind of song (".flac" …) at its end.
QString bareName(QString name);
// The file name at the end of a song path, whichever separator joined it.
QString fileNameOf(const QString& path);
// The one form our replies name a song by its path in: its name in the music folder as the
// list shows it (folders and all, "Abba/Gold/01 Waterloo"), bare as bareName() makes it; the
// file name alone for a song outside the folder.
QString shownName(const QString& folder, const QString& path);

// A number as typed by a user: blanks around it allowed, nothing else.
bool readNumber(const QString& text, double* value);
// The whole number typed for a numbered choice (halves to even), if it is one.
bool readChoice(const QString& text, double* n);
int clampToInt(double v);
// A text of a song's tags as a reply shows it: cut with "…" to 200 characters, so that a
// long one stays one line in the room.
QString replyTagText(const QString& text);
// At least two digits: "07", "125".
QString twoDigits(long long n);
// Whole seconds as "mm:ss", minutes without an upper limit.
QString minutesSeconds(long long seconds);
// Seconds of a song's length made whole as ".length" does (halves to even); 0 for none.
long long wholeSeconds(double seconds);

} // namespace commands

#include "commands/commandtable.h"

namespace commands {

namespace {

// The handler `Handler` of the group `Group`, as a table entry calls it.
template <auto Group, auto Handler> void call(CommandGroups& groups, const Argument& argument) {
    ((groups.*Group).*Handler)(argument);
}

using G = CommandGroups;
using P = PlayerCommands;
using S = SongCommands;
using F = FolderCommands;
using R = IgnoreCommands;
using A = Announcements;
using L = PlaylistCommands;
using N = ListenCommands;
using W = WindowCommands;

// clang-format off
const CommandWord kCommands[] = {
    {".play", "TEXT", "plays the song whose name or tags hold TEXT; .play N picks",
     &call<&G::songs, &S::play>},
    {".cancel", "", "drops what .play, .q or .pl offered", &call<&G::songs, &S::cancel>},
    {".rand", "", "plays a random song of the folder", &call<&G::songs, &S::rand>},
    {".ran", "TEXT", "plays a random song whose name or tags hold TEXT",
     &call<&G::songs, &S::ran>},
    {".pa", "", "plays the whole folder in turn, over and over", &call<&G::songs, &S::playAll>},
    {".pl", "TEXT", "plays a playlist whose name holds TEXT in turn; .pl N picks",
     &call<&G::playlists, &L::play>},
    {".pl?", "", "lists the playlists (.m3u, .m3u8) of the folder", &call<&G::playlists, &L::list>},
    {".plrep", "", "a playlist starts over after its last song (the default)",
     &call<&G::playlists, &L::repeatOn>},
    {".xplrep", "", "a playlist ends after its last song", &call<&G::playlists, &L::repeatOff>},
    {".next", "", "plays the next song: the queue's first, else the next in turn",
     &call<&G::songs, &S::next>},
    {".prev", "", "plays the song played before this one", &call<&G::songs, &S::previous>},
    {".q", "TEXT", "queues the song whose name or tags hold TEXT; .q N picks",
     &call<&G::songs, &S::queue>},
    {".q?", "", "lists the queued songs", &call<&G::songs, &S::queueList>},
    {".unq", "N", "takes song N off the queue", &call<&G::songs, &S::unqueue>},
    {".xq", "", "empties the queue", &call<&G::songs, &S::clearQueue>},
    {".shuffle", "", ".pa plays the songs in a random order, new each time round",
     &call<&G::songs, &S::shuffleOn>},
    {".xshuffle", "", ".pa plays the songs in list order again", &call<&G::songs, &S::shuffleOff>},
    {".np", "", "tells what plays, how far in and how long it is",
     &call<&G::player, &P::nowPlaying>},
    {".pause", "", "pauses the song", &call<&G::player, &P::pause>},
    {".resume", "", "plays the paused song on", &call<&G::player, &P::resume>},
    {".stop", "", "stops the song", &call<&G::player, &P::stop>},
    {".seek", "TIME", "jumps to M:SS in the song, or S seconds on (+S) or back (-S)",
     &call<&G::player, &P::seek>},
    {".mute", "", "mutes the sound", &call<&G::player, &P::mute>},
    {".xmute", "", "unmutes the sound", &call<&G::player, &P::unmute>},
    {".rep", "", "repeats the song without end", &call<&G::player, &P::repeatOn>},
    {".xrep", "", "plays the song once", &call<&G::player, &P::repeatOff>},
    {".vol", "N", "sets the volume, 0 to 100, and keeps the number", &call<&G::player, &P::volume>},
    {".vol?", "", "tells the kept volume", &call<&G::player, &P::volumeQuery>},
    {".norm", "[album]", "plays every song at one loudness (or each album at one)",
     &call<&G::player, &P::levelOn>},
    {".xnorm", "", "plays the songs as loud as they were recorded", &call<&G::player, &P::levelOff>},
    {".norm?", "", "tells the loudness levelling and the song's loudness and gain",
     &call<&G::player, &P::levelQuery>},
    {".length", "", "tells how long the song is", &call<&G::player, &P::length>},
    {".bw?", "", "tells the song's bit rate", &call<&G::player, &P::bandwidth>},
    {".bal?", "", "tells the balance", &call<&G::player, &P::balance>},
    {".dir", "FOLDER", "makes FOLDER the music folder and keeps it for the next start",
     &call<&G::folder, &F::dir>},
    {".dir?", "", "tells the kept music folder", &call<&G::folder, &F::dirQuery>},
    {".refdir", "", "reads the music folder again", &call<&G::folder, &F::refreshDir>},
    {".mp3s?", "", "tells how many songs the folder holds", &call<&G::folder, &F::songCount>},
    {".x", "TEXT", "toggles ignoring every other member whose name holds TEXT",
     &call<&G::room, &R::ignore>},
    {".unx", "TEXT", "the same as .x, answered as un-ignoring", &call<&G::room, &R::unignore>},
    {".min", "", "hides the player window", &call<&G::window, &W::minimize>},
    {".max", "", "shows the player window again", &call<&G::window, &W::maximize>},
    {".listen", "", "streams what plays and posts its address for the room",
     &call<&G::listen, &N::listen>},
    {".xlisten", "", "stops the stream; listeners hear its end", &call<&G::listen, &N::stopListen>},
    {".listen?", "", "tells if the stream runs, its link, bit rate and listeners",
     &call<&G::listen, &N::listenQuery>},
    {".adv", "", "announces the credits", &call<&G::announce, &A::adv>},
    {".help", "[WORD]", "lists the commands, or tells what WORD does",
     &call<&G::help, &HelpCommand::help>},
    {".exit", "", "announces the end and leaves the program", &call<&G::announce, &A::exitProgram>},
};
// clang-format on

QString usageOf(const CommandWord& c) {
    QString usage = QString::fromUtf8(c.word);
    // Reads the first character of `argument`, so an entry that takes nothing must hold "" and not
    // null. ".play" with "TEXT" gives ".play TEXT", while ".pause" stays as it is, without a
    // trailing blank.
    if (*c.argument)
        usage += QLatin1Char(' ') + QString::fromUtf8(c.argument);
    return usage;
}

} // namespace

// Scans from the top, so of two entries with the same word only the first would run. The result
// points into the constant table: it stays valid as long as the program runs, and the caller does
// not own it.
const CommandWord* FindCommand(const QString& word) {
    for (const CommandWord& c : kCommands) {
        if (word == QLatin1String(c.word))
            return &c;
    }
    // ChatCommands drops such a line without an answer, so room talk that merely starts with a dot
    // stays unanswered; ".help" has its own reply for this case.
    return nullptr;
}

QList<CommandHelp> CommandHelpList() {
    QList<CommandHelp> list;
    for (const CommandWord& c : kCommands)
        list.append({QString::fromUtf8(c.word), usageOf(c), QString::fromUtf8(c.help)});
    return list;
}

QString CommandUsageLines() {
    QString lines;
    // The width -14 pads the usage on its right: ".play TEXT" has 10 characters and gets 4 blanks,
    // so the help starts after 17 characters. A usage longer than 14 would not be cut but would
    // push its help out of line. The second arg() also searches the text put in by the first, so a
    // usage must not contain a marker such as "%1".
    for (const CommandWord& c : kCommands)
        lines += QStringLiteral("  %1 %2\n").arg(usageOf(c), -14).arg(QString::fromUtf8(c.help));
    return lines;
}

QString CommandManualEntries() {
    // Makes a help text literal for roff. Backslashes go first, because the later steps add
    // backslashes of their own that would otherwise be doubled: "un-ignoring" becomes
    // "un\-ignoring".
    const auto roff = [](QString text) {
        text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
        text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        // roff takes a line that starts with a dot or an apostrophe for a request and would not
        // print it. The zero-width "\&" prevents that for the help of ".shuffle", which starts
        // with ".pa".
        if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
            text.prepend(QStringLiteral("\\&"));
        return text;
    };
    QString entries;
    for (const CommandWord& c : kCommands) {
        entries += QStringLiteral(".TP\n");
        // .BI sets its arguments in bold and italic by turns and joins them without a gap, so the
        // blank before the argument is kept inside the quotes: .BI .play " TEXT". Words and
        // arguments are not escaped here, so they must stay free of backslashes and quotes.
        if (*c.argument)
            entries += QStringLiteral(".BI %1 \" %2\"\n")
                           .arg(QString::fromUtf8(c.word), QString::fromUtf8(c.argument));
        else
            entries += QStringLiteral(".B %1\n").arg(QString::fromUtf8(c.word));
        entries += roff(QString::fromUtf8(c.help)) + QLatin1Char('\n');
    }
    return entries;
}

void HelpCommand::help(const Argument& a) {
    QString word = a.text.trimmed().section(QLatin1Char(' '), 0, 0);
    if (word.isEmpty()) {
        QStringList words;
        for (const CommandWord& c : kCommands)
            words << QString::fromUtf8(c.word);
        c_.say(reply(QStringLiteral("commands: ") + words.join(QLatin1Char(' ')) +
                     QStringLiteral(" (.help WORD tells more)")));
        return;
    }
    if (!word.startsWith(QLatin1Char('.')))
        word.prepend(QLatin1Char('.'));
    const CommandWord* c = FindCommand(word);
    if (!c) {
        c_.say(reply(QStringLiteral("[no command ") + word + QLatin1Char(']')));
        return;
    }
    c_.say(reply(usageOf(*c) + QStringLiteral(" - ") + QString::fromUtf8(c->help)));
}

} // namespace commands

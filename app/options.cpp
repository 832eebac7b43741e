/*
 * Turns the words of the command line into Options, and then Options, the settings file and the
 * password sources into what the chat connection and the stream need. The table kOptions drives
 * the parser, the help text and the manual's option parts, so they agree by construction.
 * parseCommandLine runs first and checks typed values one by one. resolveChatSetup and
 * resolveListenSetup come after it and read the stored settings where nothing was typed. They also
 * test combinations, such as a fingerprint with a plain address, and report a failure as text for
 * the user.
 */
#include "app/options.h"

#include "commands/chatcommands.h"
#include "library/settingskeys.h"
#include "stream/mp3encoder.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>

#include <cmath>

#include <utility>

namespace app {

namespace {

// Works at compile time so that the assertion below can compare a setting's text with a number:
// "128" goes 1, 12, 128. It checks nothing, so the text must consist of digits and fit an int.
constexpr int decimal(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}
// A fallback that no longer matches the encoder stops the build here. The numbers written out in
// kUsageEnd are plain text and are not covered by this check.
static_assert(decimal(library::settingsKey("listen", "bitrate").fallback) ==
                  stream::Mp3Encoder::kDefaultKbps,
              "the settings table's bit rate is the encoder's");

// The option table: a row per option, from which the parser, --help and the manual's
// synopsis and option headings are made.
struct OptionRow {
    const char* names; // "nick", or "h,help": one letter for a short name
    const char* value; // the value's name ("NAME"); "" for a switch
    // What ends the program at once instead of running it, as its own synopsis line
    // (0: none; rows of one number share a line).
    int form;
    // Holds the whole `names` text of the other row, since synopsis() compares the two strings for
    // equality. Such a row needs one long name and a value, because it is printed as "[--name
    // VALUE]".
    const char* under;    // the option this one needs, within whose brackets it stands; ""
    const char* synopsis; // the value as the synopsis shows it; "" for `value`
    // A row with nullptr here is still given to the parser and works when typed; the functions
    // that write help and manual text pass over it.
    const char* help;     // the --help text, lines split by '\n'; nullptr: not listed
    // What the option sets: one of these.
    bool Options::*flag = nullptr;         // a switch
    QString Options::*text = nullptr;      // a value as typed
    QByteArray Options::*digest = nullptr; // a SHA-256 fingerprint
    CommandLine ends = CommandLine::Run;   // Help or Version: the reading ends with it
    // Whether the text can be right, and why not; none: any text goes.
    bool (*check)(const QString& value, QString* why) = nullptr;
};

// Gives the parser of IRC addresses the signature that a row's `check` needs. The parsed address
// is dropped here; resolveChatSetup parses the text again, as it also has to handle one from the
// settings file.
bool ircAddress(const QString& value, QString* why) {
    return irc::parseServerAddress(value, why).has_value();
}

// The same for stream addresses, which resolveListenSetup parses again.
bool listenAddress(const QString& value, QString* why) {
    return stream::parseListenAddress(value, why).has_value();
}

// clang-format off
const OptionRow kOptions[] = {
    {"console", "", 0, "", "",
     "the room on standard input and output; works without a\n"
     "display. Lines beginning with \"/\" drive the local room:\n"
     "/signon NAME, /signoff, /join NAME, /part NAME,\n"
     "/say NAME TEXT, /members, /ignored, /player\n"
     "Ctrl-D on a terminal ends the player as .exit does; when\n"
     "piped input ends, the player keeps running (scripts and\n"
     "services rely on it): end it with .exit or a signal",
     &Options::console},
    {"nick", "NAME", 0, "", "",
     "the signed-on name, or the nick on IRC\n"
     "(default: [chat] nick in the settings file, or your login name)",
     {}, &Options::nick},
    {"settings", "FILE", 0, "", "",
     "the settings file to use instead of the usual one (below)",
     {}, &Options::settings},
    {"settings-path", "", 1, "", "",
     "prints the settings file in use and exits",
     &Options::printSettingsPath},
    {"audio", "OUTPUT", 0, "", "system|null|FILE.wav",
     "system (PulseAudio or ALSA, silent when no device opens),\n"
     "null (silent), or a .wav file to write; any other name,\n"
     "or a file that cannot be written, ends with status 2",
     {}, &Options::audio},
    {"irc", "URL", 0, "", "",
     "play in a channel on an IRC network instead of the local room:\n"
     "irc://HOST[:PORT]/CHANNEL (plain, port 6667) or\n"
     "ircs://HOST[:PORT]/CHANNEL (TLS, port 6697)\n"
     "(default: [chat] server in the settings file)",
     {}, &Options::ircUrl, {}, CommandLine::Run, &ircAddress},
    {"irc-password-file", "FILE", 0, "irc", "",
     "the IRC password is the file's first line; otherwise it is\n"
     "the first line of the systemd credential irc-password\n"
     "($CREDENTIALS_DIRECTORY/irc-password) when the program runs\n"
     "as a service, or else the environment variable\n"
     "QUORVEL_IRC_PASSWORD",
     {}, &Options::ircPasswordFile},
    {"irc-account", "NAME", 0, "irc", "",
     "the SASL account (default: the nick)",
     {}, &Options::ircAccount},
    {"irc-fingerprint", "HEX", 0, "irc", "",
     "accept exactly the server certificate with this SHA-256\n"
     "fingerprint (64 hex digits, colons allowed) instead of\n"
     "checking it against the system's certificate store",
     {}, {}, &Options::ircFingerprint},
    {"listen", "URL", 0, "", "",
     "the Icecast server that .listen streams to:\n"
     "icecast://HOST[:PORT]/MOUNT (plain, port 8000) or\n"
     "icecast+tls://HOST[:PORT]/MOUNT (TLS, port 8443)\n"
     "(default: [listen] server in the settings file)",
     {}, &Options::listenUrl, {}, CommandLine::Run, &listenAddress},
    {"listen-password-file", "FILE", 0, "listen", "",
     "the stream's source password is the file's first line;\n"
     "otherwise the first line of the systemd credential\n"
     "listen-password, or else QUORVEL_LISTEN_PASSWORD",
     {}, &Options::listenPasswordFile},
    {"listen-fingerprint", "HEX", 0, "listen", "",
     "accept exactly the stream server's certificate with this\n"
     "SHA-256 fingerprint instead of the system's store",
     {}, {}, &Options::listenFingerprint},
    {"h,help", "", 2, "", "", "this text", {}, {}, {}, CommandLine::Help},
    {"version", "", 2, "", "", "the version", {}, {}, {}, CommandLine::Version},
    // Shorter IRC timings for tests; --help and the manual do not list it.
    {"test-only-irc-timings", "KEY=MS,...", 0, "", "", nullptr, {}, &Options::testOnlyIrcTimings},
};
// clang-format on

// Sets what the row sets; Malformed, with the reason, for a value that cannot be right.
CommandLine take(const OptionRow& row, const QString& name, const QString& value, Options& options,
                 QString& error) {
    // Help and version set nothing: their result tells the caller to stop.
    if (row.ends != CommandLine::Run)
        return row.ends;
    if (row.flag)
        options.*row.flag = true;
    QString why;
    // The check comes before the assignment, so a refused value leaves the option's field as it
    // was.
    if (row.check && !row.check(value, &why)) {
        error = QStringLiteral("--%1: %2").arg(name, why);
        return CommandLine::Malformed;
    }
    if (row.text)
        options.*row.text = value;
    // What is stored is the decoded digest of 32 bytes and not the 64 digits typed, so colons and
    // upper or lower case make no difference later.
    if (row.digest) {
        const std::optional<QByteArray> digest = parseFingerprint(value);
        if (!digest) {
            error = QStringLiteral("--%1: \"%2\" is not a SHA-256 fingerprint "
                                   "(64 hex digits, colons allowed)")
                        .arg(name, value);
            return CommandLine::Malformed;
        }
        options.*row.digest = *digest;
    }
    return CommandLine::Run;
}

// "h,help" becomes "h" and "help". A text without a comma gives a list of one, so callers may take
// the first name without asking whether there is one.
QStringList namesOf(const OptionRow& row) {
    return QString::fromUtf8(row.names).split(QLatin1Char(','));
}

// "--nick" or "-h", as typed.
QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The two forms differ where a row has its own synopsis text: --audio shows "system|null|FILE.wav"
// in the synopsis and "OUTPUT" in the list of options.
QString valueOf(const OptionRow& row, bool inSynopsis) {
    return QString::fromUtf8(inSynopsis && *row.synopsis ? row.synopsis : row.value);
}

// "[--irc URL [--irc-password-file FILE] ...]": an option needed by others stands on a line
// of its own, those others inside its brackets, wrapped under its first one.
QString synopsis() {
    // The widest line in characters. The tests below add one for the space before a piece and, for
    // the piece itself, one for its closing bracket: 14 for "Usage: quorvel" plus 1, 10 for
    // "[--console" and 1 make 26.
    constexpr qsizetype kWidth = 90;
    const QString start = QStringLiteral("Usage: quorvel");
    const QString indent(start.size() + 1, QLatin1Char(' '));
    QStringList lines{start};
    // Remembers that the previous option had others inside its brackets, so that the next one
    // starts a new line and does not follow the group's end.
    bool afterGroup = false;
    for (const OptionRow& row : kOptions) {
        // Rows with a form go on the last line, and rows under another option are printed inside
        // that option's brackets.
        if (row.form != 0 || *row.under || !row.help)
            continue;
        QString piece = QStringLiteral("[") + dashed(namesOf(row).constFirst());
        if (*row.value)
            piece += QLatin1Char(' ') + valueOf(row, true);
        QStringList inner;
        // Collects the options that need this one. A row that needs none has "" in `under`, which
        // equals no row's names.
        for (const OptionRow& sub : kOptions) {
            if (QLatin1String(sub.under) == QLatin1String(row.names) && sub.help)
                inner << QStringLiteral("[--%1 %2]")
                             .arg(QString::fromUtf8(sub.names), valueOf(sub, true));
        }
        // This reference is good only until something is appended to the list, which may move its
        // strings. The code after the branch therefore asks for lines.last() afresh.
        QString& line = lines.last();
        if (!inner.isEmpty() || afterGroup || line.size() + 1 + piece.size() + 1 > kWidth)
            lines << indent + piece;
        else
            line += QLatin1Char(' ') + piece;
        afterGroup = !inner.isEmpty();
        // Measured after the piece has been placed, so wrapped options line up under the first
        // inner one. With "[--irc URL" behind the 15 spaces of the indent, the line has 25
        // characters and the inner indent is 26.
        const QString innerIndent(lines.last().size() + 1, QLatin1Char(' '));
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // The last inner option carries the outer bracket's end with it, so the width test
            // counts it and the bracket cannot land on a line alone.
            const QString next = inner[i] + (i + 1 == inner.size() ? QStringLiteral("]") : "");
            if (lines.last().size() + 1 + next.size() > kWidth)
                lines << innerIndent + next;
            else
                lines.last() += QLatin1Char(' ') + next;
        }
        // With inner options the bracket has already been closed by the last of them.
        if (inner.isEmpty())
            lines.last() += QLatin1Char(']');
    }
    // The options that end the program share one closing line here whatever their form number:
    // --settings-path | -h | --help | --version.
    QStringList ends;
    for (const OptionRow& row : kOptions) {
        if (row.form != 0 && row.help) {
            for (const QString& name : namesOf(row))
                ends << dashed(name);
        }
    }
    lines << QStringLiteral("       quorvel ") + ends.join(QStringLiteral(" | "));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// "  --nick NAME        the signed-on name ...": the text in a column of its own.
QString optionLines() {
    // The column, counted from 0, at which the help text starts.
    constexpr qsizetype kColumn = 21;
    QString text;
    for (const OptionRow& row : kOptions) {
        if (!row.help)
            continue;
        QStringList names;
        for (const QString& name : namesOf(row))
            names << dashed(name);
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (*row.value)
            head += QLatin1Char(' ') + valueOf(row, false);
        // "  --nick NAME" has 13 characters and is padded to 21. "  --irc-password-file FILE" has
        // 26, so its text starts on the next line. The strict comparison leaves at least one space
        // between the two columns.
        text += head.size() < kColumn ? head.leftJustified(kColumn)
                                      : head + u'\n' + QString(kColumn, u' ');
        // Each line break inside the help text is followed by the same 21 spaces, so the table's
        // texts must not be indented by hand.
        text += QString::fromUtf8(row.help).replace(u'\n', u'\n' + QString(kColumn, u' ')) + u'\n';
    }
    return text;
}

// Escapes hyphens because roff may set a bare one as a typographic hyphen, which a reader could
// not copy from the manual into a shell. The argument is a copy, as replace() edits in place.
QString roff(QString text) {
    return text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
}

const char kDescription[] =
    "\n"
    "An MP3 player remote-controlled from a chat room: lines you type that begin\n"
    "with \".\" (.play love, .pause, .vol 50, .x bob ...) are carried out and answered.\n"
    "\n";

// After the commands.
const char kUsageEnd[] =
    "\n"
    "Music folder: type \".dir FOLDER\" into the room (.dir /home/ann/Music,\n"
    ".dir ~/Music); the player keeps it, made absolute, for the next start. Until\n"
    "then it lists the folder it was started in.\n"
    "\n"
    "Exit status: 0 after .exit, --help and the like; 1 without a display and\n"
    "--console, or when the IRC connection gives up for good; 2 for a wrong option\n"
    "or value, an unusable --audio output included.\n"
    "\n"
    "Settings file (the music folder and the volume):\n"
    "$XDG_CONFIG_HOME/quorvel/mp3.ini (default ~/.config/quorvel/mp3.ini), made on\n"
    "the first change, which starts from an mp3.ini installed beside the program;\n"
    "a portable copy with an mp3.ini already beside it, in a writable folder that\n"
    "is not a system folder such as /usr/bin, keeps using that one.\n"
    "--settings FILE wins over both.\n"
    "\n"
    "Listen along: [listen] in the settings file holds server= (as --listen), url=\n"
    "(the address posted in the room; default the server's http address of the\n"
    "mount), bitrate= (64 to 320 kbps, default 128) and fingerprint=.\n";

} // namespace

// Joins the parts made from the option table and the command list with the two fixed texts. A new
// row in kOptions shows up here by itself, while a changed default or exit status has to be edited
// in kUsageEnd.
QByteArray Usage() {
    return (synopsis() + QLatin1String(kDescription) + optionLines() +
            QStringLiteral("\nCommands, typed into the room:\n") + commands::CommandUsageLines())
               .toUtf8() +
           kUsageEnd;
}

// Writes the synopsis with the man macros .SY, .OP and .YS. Unlike synopsis(), it lists options
// that need another one beside it, without nesting, and leaves the line breaking to the formatter.
QString OptionManualSynopsis() {
    QString text = QStringLiteral(".SY quorvel\n");
    for (const OptionRow& row : kOptions) {
        // The whole `names` text goes behind two dashes, which is right as long as a row with form
        // 0 has a single long name.
        if (row.form == 0 && row.help)
            text += QStringLiteral(".OP \\-\\-%1").arg(roff(QString::fromUtf8(row.names))) +
                    (*row.value ? u' ' + valueOf(row, true) : QString()) + u'\n';
    }
    text += QStringLiteral(".YS\n");
    // Adds one synopsis block for each form number and stops at the first number that no listed
    // row has. The numbers must therefore run from 1 without a gap, or the forms after the gap
    // would be missing.
    for (int form = 1;; ++form) {
        QStringList names;
        for (const OptionRow& row : kOptions) {
            if (row.form == form && row.help) {
                for (const QString& name : namesOf(row))
                    names << QStringLiteral(".B ") + roff(dashed(name));
            }
        }
        if (names.isEmpty())
            return text;
        // A "|" on a line of its own is ordinary text between two .B requests, so form 2 reads -h
        // | --help | --version with the names in bold.
        text += QStringLiteral(".SY quorvel\n") + names.join(QStringLiteral("\n|\n")) +
                QStringLiteral("\n.YS\n");
    }
}

// Makes one heading for each listed row, in table order, with the font macro that fits its shape.
QStringList OptionManualHeadings() {
    QStringList headings;
    for (const OptionRow& row : kOptions) {
        if (!row.help)
            continue;
        QStringList names;
        for (const QString& name : namesOf(row))
            names << roff(dashed(name));
        // .BR alternates bold and roman, which puts the names in bold and the quoted comma between
        // them in roman. This branch shows no value, so it suits rows of several names only while
        // they are switches.
        if (names.size() > 1)
            headings << QStringLiteral(".BR ") + names.join(QStringLiteral(" \", \" "));
        else if (*row.value)
            headings << QStringLiteral(".BI %1 \" %2\"")
                            .arg(names.first(), QString::fromUtf8(row.value));
        else
            headings << QStringLiteral(".B ") + names.first();
    }
    return headings;
}

// Error messages use this spelling with its dashes, while the parser knows the option from its row
// in kOptions. A new name has to be put in both places.
const char kTestOnlyIrcTimingsOption[] = "--test-only-irc-timings";

namespace {

// A nick that the server would refuse or read as something else.
bool isPlausibleNick(const QString& nick) {
    // On IRC a leading ':' starts a last parameter that may hold spaces, and '#' and '&' start
    // channel names. The empty nick is refused here too.
    if (nick.isEmpty() || nick.startsWith(QLatin1Char(':')) || nick.startsWith(QLatin1Char('#')) ||
        nick.startsWith(QLatin1Char('&')) || nick.startsWith(QLatin1Char('$')))
        return false;
    for (const QChar c : nick) {
        // Space ends a parameter in an IRC line and a comma separates targets. '!' and '@' divide
        // nick, user and host, and '*' and '?' are wildcards in masks.
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            QStringLiteral(",!@*?").contains(c))
            return false;
    }
    return true;
}

// The first line of the file; `what` names the password in the error ("IRC").
bool readPasswordFile(const QString& path, const char* what, QByteArray& password, QString& error) {
    QFile file(path);
    // A file that cannot be opened is an error with the system's reason in it, not an empty
    // password.
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the %1 password file %2: %3")
                    .arg(QLatin1String(what), path, file.errorString());
        return false;
    }
    // An empty file gives an empty password and still counts as success. What that means is left
    // to the caller: resolveListenSetup refuses it, resolveChatSetup does not.
    password = file.readLine();
    // The loop takes off both characters of a "\r\n" ending. Spaces stay, since they may belong to
    // the password.
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return true;
}

// The password from the file given, else the service's credential of that name, else the
// environment's.
bool readPassword(const QString& file, const QString& credentialsDirectory,
                  const char* credentialName, const QByteArray& environment, const char* what,
                  QByteArray& password, QString& error) {
    // Stays empty when there is no credentials directory, so that no path such as "/irc-password"
    // at the root is tried.
    const QString credential =
        credentialsDirectory.isEmpty()
            ? QString()
            : credentialsDirectory + QLatin1Char('/') + QLatin1String(credentialName);
    // The first source that is present decides. If the file named on the command line cannot be
    // read, that is an error and the other sources are not tried, so a mistyped path does not
    // quietly bring in another password.
    if (!file.isEmpty())
        return readPasswordFile(file, what, password, error);
    // The same holds for a credential that exists but cannot be opened.
    if (!credential.isEmpty() && QFile::exists(credential))
        return readPasswordFile(credential, what, password, error);
    // The last source may be empty, and the result is still true.
    password = environment;
    return true;
}

// "key=ms,key=ms" over the connection's timings and the start and end bounds.
bool applyTestTimings(const QString& timings, ChatSetup& setup, QString& error) {
    // setup.irc must hold a connection before this call, as it is dereferenced unchecked. The
    // table below points into `setup` itself, so values take effect one by one, and those before a
    // bad item stay set.
    irc::ConnectionSettings& c = *setup.irc;
    const std::pair<const char*, int*> keys[] = {
        {"burstLines", &c.burstLines},
        {"lineIntervalMs", &c.lineIntervalMs},
        {"sendBurst", &c.sendBurst},
        {"sendIntervalMs", &c.sendIntervalMs},
        {"idlePingMs", &c.idlePingMs},
        {"pingTimeoutMs", &c.pingTimeoutMs},
        {"reconnectMinMs", &c.reconnectMinMs},
        {"reconnectMaxMs", &c.reconnectMaxMs},
        {"rejoinAfterKickMs", &c.rejoinAfterKickMs},
        {"registrationTimeoutMs", &c.registrationTimeoutMs},
        {"capWaitMs", &c.capWaitMs},
        {"quitWaitMs", &c.quitWaitMs},
        {"startupWaitMs", &setup.startupWaitMs},
        {"exitDrainMs", &setup.exitDrainMs},
    };
    // Empty parts are skipped, so an empty text, as when the option was not given, changes nothing
    // and succeeds.
    for (const QString& item : timings.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0).trimmed();
        bool ok = false;
        // Takes all that follows the first '='. In "capWaitMs=1=2" that is "1=2", which is no
        // number, so the item is refused.
        const int value = item.section(QLatin1Char('='), 1).trimmed().toInt(&ok);
        int* target = nullptr;
        // Keys must match exactly, upper and lower case included.
        for (const auto& [name, field] : keys) {
            if (key == QLatin1String(name))
                target = field;
        }
        // Zero is accepted; an unknown key, a missing number or a negative one is not.
        if (!target || !ok || value < 0) {
            error = QStringLiteral("%1: cannot use \"%2\"")
                        .arg(QLatin1String(kTestOnlyIrcTimingsOption), item);
            return false;
        }
        *target = value;
    }
    return true;
}

} // namespace

// Reads "BURST/SECONDS": "5/1.5" gives a burst of 5 and an interval of 1500 ms. Both outputs are
// written together at the end, so a refused text leaves the caller's values untouched.
bool parsePace(const QString& text, int* burst, int* intervalMs) {
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    bool burstOk = false, secondsOk = false;
    const int n = parts[0].trimmed().toInt(&burstOk);
    // A NaN fails every comparison. The range test below is written as a negation so that it
    // refuses a NaN as well.
    const double seconds = parts[1].trimmed().toDouble(&secondsOk);
    // A burst past a server's usual allowance, or a command every few milliseconds, is no
    // pace any server takes; a minute between commands is no chat.
    if (!burstOk || !secondsOk || n < 1 || n > 50 || !(seconds >= 0.1 && seconds <= 60))
        return false;
    *burst = n;
    *intervalMs = int(std::lround(seconds * 1000));
    return true;
}

std::optional<QByteArray> parseFingerprint(const QString& text) {
    // Colons are removed wherever they stand, so their positions are not checked.
    QString hex = text;
    hex.remove(QLatin1Char(':'));
    // SHA-256 gives 32 bytes, two hex digits for each.
    if (hex.size() != 64)
        return std::nullopt;
    // The digits are tested by hand because QByteArray::fromHex skips characters that are not hex
    // and would return a shorter digest without reporting it.
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

namespace {

// The row of an option name as typed ("nick", "h"); null for none.
const OptionRow* rowOf(const QString& name) {
    // The match is on a full name without dashes, so abbreviations find no row.
    for (const OptionRow& row : kOptions) {
        if (namesOf(row).contains(name))
            return &row;
    }
    return nullptr;
}

// What is wrong with a line the parser refused or that holds other arguments; "" for nothing.
QString misuse(const QCommandLineParser& parser, bool parsed, const QStringList& args) {
    // An unknown option is reported before all else, as it also makes the parse fail and its name
    // is the most useful thing to tell.
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option %1").arg(dashed(parser.unknownOptionNames().first()));
    if (!parsed) {
        // A value missing at the end, or one given to a switch ("--console=yes").
        const QString last = args.isEmpty() ? QString() : args.last();
        // Takes off the dashes as typed: "--nick" is looked up as "nick" and "-h" as "h". An empty
        // line gives an empty name, which has no row.
        const OptionRow* row =
            rowOf(last.startsWith(QLatin1String("--")) ? last.mid(2) : last.mid(1));
        if (row && *row->value)
            return QStringLiteral("%1 needs a value").arg(last);
        // The parser reports a value given to a switch in its error text alone, so the switch is
        // looked for there. The quotes around the name keep "--settings" from being found inside
        // "--settings-path".
        for (const OptionRow& r : kOptions) {
            for (const QString& name : namesOf(r)) {
                if (!*r.value && parser.errorText().contains(u'\'' + dashed(name) + u'\''))
                    return QStringLiteral("%1 takes no value").arg(dashed(name));
            }
        }
        // Whatever is not recognized above is told in Qt's own words.
        return parser.errorText();
    }
    // The program takes no arguments besides options, so the first one left over is an error.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
    return QString();
}

} // namespace

// Reads the line in two passes over the options found: the first looks for one that ends the
// program, the second sets values. Between them the line's form is judged. On Malformed, `options`
// may already hold the values that came before the bad one.
CommandLine parseCommandLine(const QStringList& args, Options& options, QString& error) {
    QCommandLineParser parser;
    // Options are still recognized after a stray argument, so that the stray argument is what gets
    // reported.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // An empty value name makes the option a switch; any other makes the parser demand a value.
    for (const OptionRow& row : kOptions)
        parser.addOption(QCommandLineOption(namesOf(row), QString(), QString::fromUtf8(row.value)));
    // The parser takes the first entry for the program's name and skips it, so one is put in
    // front. parse() only reports, where process() would print and exit by itself.
    const bool parsed = parser.parse(QStringList{QStringLiteral("quorvel")} + args);
    // What ends at once (--help, --version) wins over the rest, as where it is typed.
    for (const QString& name : parser.optionNames()) {
        // The row is not tested for null: the parser lists here only names it was given from
        // kOptions.
        const OptionRow* row = rowOf(name);
        if (row->ends != CommandLine::Run)
            return row->ends;
    }
    error = misuse(parser, parsed, args);
    if (!error.isEmpty())
        return CommandLine::Misused;
    // In the order typed, so that a later value wins and the first wrong one is told.
    QHash<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames()) {
        const OptionRow* row = rowOf(name);
        // optionNames() repeats a name as often as it was typed, and values() holds all its values
        // in order. For "--nick a --nick b" the counter starts at 0 and takes "a", then "b", which
        // stays. Counting by name needs a valued option to have just one name.
        const QString value = *row->value ? parser.values(name).at(taken[name]++) : QString();
        const CommandLine result = take(*row, name, value, options, error);
        if (result != CommandLine::Run)
            return result;
    }
    return CommandLine::Run;
}

// Decides between the local room and IRC and fills `setup` to match. The caller must go by the
// result: after a failure `setup` may be partly filled.
bool resolveChatSetup(const Options& options, library::Settings& settings,
                      const QString& fallbackNick, const PasswordSources& passwords,
                      ChatSetup& setup, QString& error) {
    // The nick is settled first because the local room uses it too: the command line wins over the
    // settings file, and that over the fallback.
    setup.nick = options.nick;
    if (setup.nick.isEmpty())
        setup.nick = library::readSetting(settings, library::settingsKey("chat", "nick"));
    if (setup.nick.isEmpty())
        setup.nick = fallbackNick;

    // Kept for the error message below, which has to name the place where the wrong address
    // stands.
    const bool fromCommandLine = !options.ircUrl.isEmpty();
    const QString url =
        fromCommandLine ? options.ircUrl
                        : library::readSetting(settings, library::settingsKey("chat", "server"));
    if (url.isEmpty()) {
        // Without a server these options would have no effect, so the first one given, in this
        // order, is reported as an error.
        const char* ircOnly = !options.ircPasswordFile.isEmpty()  ? "--irc-password-file"
                              : !options.ircAccount.isEmpty()     ? "--irc-account"
                              : !options.ircFingerprint.isEmpty() ? "--irc-fingerprint"
                                                                  : nullptr;
        if (ircOnly) {
            error = QStringLiteral("%1 needs an IRC server (--irc URL or [chat] server)")
                        .arg(QLatin1String(ircOnly));
            return false;
        }
        // An empty `irc` stands for the local room. The test timings are not looked at in this
        // case, as there is no connection to put them in.
        setup.irc.reset();
        return true;
    }

    QString why;
    // An address from --irc passed this parser once already, but one from the settings file is
    // checked here for the first time.
    const std::optional<irc::ServerAddress> server = irc::parseServerAddress(url, &why);
    if (!server) {
        error = fromCommandLine ? QStringLiteral("--irc: %1").arg(why)
                                : QStringLiteral("[chat] server: %1").arg(why);
        return false;
    }
    // A plain connection presents no certificate that the fingerprint could be compared with.
    if (!options.ircFingerprint.isEmpty() && !server->tls) {
        error = QStringLiteral("--irc-fingerprint needs a TLS address (ircs://)");
        return false;
    }
    // Tested only on the way to IRC; the local room has returned above with whatever name it was
    // given.
    if (!isPlausibleNick(setup.nick)) {
        error = QStringLiteral("\"%1\" cannot be a nick on IRC (--nick NAME)").arg(setup.nick);
        return false;
    }

    // Built apart and moved into `setup` when complete, so the failures up to there leave
    // setup.irc as it was.
    irc::ConnectionSettings connection;
    const QString pace = library::readSetting(settings, library::settingsKey("chat", "pace"));
    // Sets the same two fields that sendBurst and sendIntervalMs name in the test timings. Those
    // are applied later and win.
    if (!parsePace(pace, &connection.sendBurst, &connection.sendIntervalMs)) {
        error = QStringLiteral("[chat] pace: \"%1\" is not COMMANDS/SECONDS (a burst, then one "
                               "command per so many seconds; 5/1.5 unless set)")
                    .arg(pace);
        return false;
    }
    connection.server = *server;
    connection.nick = setup.nick;
    connection.account = options.ircAccount;
    connection.fingerprint = options.ircFingerprint;
    // An empty password passes, unlike in resolveListenSetup.
    if (!readPassword(options.ircPasswordFile, passwords.credentialsDirectory, "irc-password",
                      passwords.environment, "IRC", connection.password, error))
        return false;
    // Must come before the timings are applied, since applyTestTimings writes into setup.irc.
    setup.irc = std::move(connection);
    return applyTestTimings(options.testOnlyIrcTimings, setup, error);
}

// An empty result has two meanings, told apart by `problem`: with no text there is simply no
// stream set up, with text the setup is wrong.
std::optional<ListenSetup> resolveListenSetup(const Options& options, library::Settings& settings,
                                              const PasswordSources& passwords, QString& problem) {
    // A text left from an earlier call would make a missing stream look like a wrong one.
    problem.clear();
    using library::settingsKey;
    const bool fromCommandLine = !options.listenUrl.isEmpty();
    const QString url = fromCommandLine
                            ? options.listenUrl
                            : library::readSetting(settings, settingsKey("listen", "server"));
    if (url.isEmpty()) {
        // As with IRC, options that need a server are refused without one. If both were given, the
        // message names the password file.
        if (!options.listenPasswordFile.isEmpty() || !options.listenFingerprint.isEmpty())
            problem = QStringLiteral("%1 needs a stream server (--listen URL or [listen] server)")
                          .arg(options.listenPasswordFile.isEmpty()
                                   ? QStringLiteral("--listen-fingerprint")
                                   : QStringLiteral("--listen-password-file"));
        return std::nullopt;
    }
    QString why;
    const std::optional<stream::ListenAddress> address = stream::parseListenAddress(url, &why);
    if (!address) {
        problem = fromCommandLine ? QStringLiteral("--listen: %1").arg(why)
                                  : QStringLiteral("[listen] server: %1").arg(why);
        return std::nullopt;
    }
    ListenSetup setup;
    setup.server.address = *address;

    const QString bitrate =
        library::readSetting(settings, settingsKey("listen", "bitrate")).trimmed();
    // toInt accepts a whole number and nothing after it, so "128k" is refused. Both bounds of the
    // encoder are allowed values.
    bool ok = false;
    setup.server.kbps = bitrate.toInt(&ok);
    if (!ok || setup.server.kbps < stream::Mp3Encoder::kMinKbps ||
        setup.server.kbps > stream::Mp3Encoder::kMaxKbps) {
        problem = QStringLiteral("[listen] bitrate: \"%1\" is not %2 to %3 (kbps)")
                      .arg(bitrate)
                      .arg(stream::Mp3Encoder::kMinKbps)
                      .arg(stream::Mp3Encoder::kMaxKbps);
        return std::nullopt;
    }

    // A fingerprint from the command line was decoded while parsing. When there is one, the
    // setting is not read, so a malformed one there goes unreported.
    setup.server.fingerprint = options.listenFingerprint;
    if (setup.server.fingerprint.isEmpty()) {
        const QString text = library::readSetting(settings, settingsKey("listen", "fingerprint"));
        if (!text.isEmpty()) {
            const std::optional<QByteArray> digest = parseFingerprint(text);
            if (!digest) {
                problem = QStringLiteral("[listen] fingerprint: not a SHA-256 fingerprint (64 "
                                         "hex digits, colons allowed)");
                return std::nullopt;
            }
            setup.server.fingerprint = *digest;
        }
    }
    // Placed after both sources have been looked at, so that the rule holds wherever the
    // fingerprint came from.
    if (!setup.server.fingerprint.isEmpty() && !address->tls) {
        problem = QStringLiteral("a stream fingerprint needs a TLS address (icecast+tls://)");
        return std::nullopt;
    }

    // Without a url setting, the address made from the server's own is used.
    setup.url = library::readSetting(settings, settingsKey("listen", "url")).trimmed();
    if (setup.url.isEmpty())
        setup.url = address->listenerUrl();

    if (!readPassword(options.listenPasswordFile, passwords.credentialsDirectory, "listen-password",
                      passwords.listenEnvironment, "stream", setup.server.password, problem))
        return std::nullopt;
    // Covers an empty environment value as well as a file or credential whose first line is blank,
    // since readPassword counts those as success.
    if (setup.server.password.isEmpty()) {
        problem = QStringLiteral("no stream password: give it in --listen-password-file FILE, "
                                 "the credential listen-password or QUORVEL_LISTEN_PASSWORD");
        return std::nullopt;
    }
    return setup;
}

} // namespace app

#pragma once

#include "irc/ircconnection.h"
#include "library/settings.h"
#include "stream/icecastuplink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// What the command line asks for.
struct Options {
    bool console = false;
    QString nick;
    QString settings;
    QString audio = QStringLiteral("system");
    bool printSettingsPath = false;
    QString ircUrl;
    QString ircPasswordFile;
    QString ircAccount;
    QByteArray ircFingerprint; // SHA-256, 32 bytes; empty: the system's certificate store
    QString listenUrl;         // the stream server (--listen)
    QString listenPasswordFile;
    QByteArray listenFingerprint; // as ircFingerprint, for the stream server
    // Test-only: shorter IRC timings ("key=ms,…") so that tests need not wait as long as a
    // real network asks; --help does not list the option.
    QString testOnlyIrcTimings;
};

// The test-only option that sets Options::testOnlyIrcTimings.
extern const char kTestOnlyIrcTimingsOption[];

enum class CommandLine {
    Run,
    Help,
    Version,
    Misused,   // unknown option or missing value: the usage follows the error
    Malformed, // a value that cannot be right: the error alone
};

// The text of --help: the options from the option table, then every command from the
// command table.
QByteArray Usage();
// The manual page's SYNOPSIS lines (roff) and its OPTIONS headings, one per listed option, in
// the table's order.
QString OptionManualSynopsis();
QStringList OptionManualHeadings();

// Reads the arguments after the program name, GNU style: "--nick carl" or "--nick=carl",
// anywhere; after "--" nothing is an option (and the program takes no other arguments).
// --help and --version win over everything else. For Misused and Malformed `error` gets one
// line saying what is wrong.
CommandLine parseCommandLine(const QStringList& args, Options& options, QString& error);

// A SHA-256 fingerprint written as 64 hex digits, with or without colons, in any case.
std::optional<QByteArray> parseFingerprint(const QString& text);
// "[chat] pace" as "COMMANDS/SECONDS" ("5/1.5": a burst of 5, then one every 1.5 s) into the
// IRC send budget; false, leaving both, for anything else.
bool parsePace(const QString& text, int* burst, int* intervalMs);

// The chat room to use: the local room, or a channel on an IRC network.
struct ChatSetup {
    QString nick;                               // signed-on name, or the wanted nick
    std::optional<irc::ConnectionSettings> irc; // set for an IRC room
    int startupWaitMs = 20000;                  // longest wait for the channel at start-up
    int exitDrainMs = 5000;                     // longest time for queued lines at the end
};

// Where the IRC and stream passwords may come from besides their password files, in this
// order.
struct PasswordSources {
    QString credentialsDirectory; // $CREDENTIALS_DIRECTORY (systemd): irc-password, listen-password
    QByteArray environment;       // $QUORVEL_IRC_PASSWORD
    QByteArray listenEnvironment; // $QUORVEL_LISTEN_PASSWORD
};

// Settles the chat room from the options, the "[chat]" section of the settings file
// (server, nick; the command line wins), the password (the first line of the password
// file, else of the service's credential, else the environment's) and the test-only
// timings. False with one line in `error` when something is wrong; the password never
// appears in it.
bool resolveChatSetup(const Options& options, library::Settings& settings,
                      const QString& fallbackNick, const PasswordSources& passwords,
                      ChatSetup& setup, QString& error);

// Listen along: the stream server, the address listeners open and the bit rate.
struct ListenSetup {
    stream::ListenServer server;
    QString url;
};

// Settles listen along from --listen (else "[listen] server"), "[listen] url", "bitrate" and
// "fingerprint", --listen-fingerprint, and the source password (the first line of
// --listen-password-file, else of the credential listen-password, else
// $QUORVEL_LISTEN_PASSWORD). Without a server, returns nothing and leaves `problem` empty;
// with a server it cannot use, returns nothing with one line in `problem`, which never holds
// the password.
std::optional<ListenSetup> resolveListenSetup(const Options& options, library::Settings& settings,
                                              const PasswordSources& passwords, QString& problem);

} // namespace app

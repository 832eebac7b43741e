#pragma once

#include "irc/ircconnection.h"
#include "library/settings.h"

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

// The text of --help: the options, then every command from the command table.
QByteArray Usage();

// Reads the arguments after the program name. For Misused and Malformed `error` gets
// one line saying what is wrong.
CommandLine parseCommandLine(const QStringList& args, Options& options, QString& error);

// A SHA-256 fingerprint written as 64 hex digits, with or without colons, in any case.
std::optional<QByteArray> parseFingerprint(const QString& text);

// The chat room to use: the local room, or a channel on an IRC network.
struct ChatSetup {
    QString nick;                               // signed-on name, or the wanted nick
    std::optional<irc::ConnectionSettings> irc; // set for an IRC room
    int startupWaitMs = 20000;                  // longest wait for the channel at start-up
    int exitDrainMs = 5000;                     // longest time for queued lines at the end
};

// Where the IRC password may come from besides --irc-password-file, in this order.
struct PasswordSources {
    QString credentialsDirectory; // $CREDENTIALS_DIRECTORY (systemd): its file irc-password
    QByteArray environment;       // $QUORVEL_IRC_PASSWORD
};

// Settles the chat room from the options, the "[chat]" section of the settings file
// (server, nick; the command line wins), the password (the first line of the password
// file, else of the service's credential, else the environment's) and the test-only
// timings. False with one line in `error` when something is wrong; the password never
// appears in it.
bool resolveChatSetup(const Options& options, library::Settings& settings,
                      const QString& fallbackNick, const PasswordSources& passwords,
                      ChatSetup& setup, QString& error);

} // namespace app

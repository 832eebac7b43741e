#include "app/options.h"

#include "commands/chatcommands.h"
#include "stream/mp3encoder.h"

#include <QFile>

#include <utility>

namespace app {

namespace {

// Before the commands, which the command table lists.
const char kUsageStart[] =
    "Usage: quorvel [--console] [--nick NAME] [--settings FILE] [--audio system|null|FILE.wav]\n"
    "               [--irc URL [--irc-password-file FILE] [--irc-account NAME]\n"
    "                          [--irc-fingerprint HEX]]\n"
    "               [--listen URL [--listen-password-file FILE] [--listen-fingerprint HEX]]\n"
    "       quorvel --settings-path | -h | --help | --version\n"
    "\n"
    "An MP3 player remote-controlled from a chat room: lines you type that begin\n"
    "with \".\" (.play love, .pause, .vol 50, .x bob ...) are carried out and answered.\n"
    "\n"
    "  --console          the room on standard input and output; works without a\n"
    "                     display. Lines beginning with \"/\" drive the local room:\n"
    "                     /signon NAME, /signoff, /join NAME, /part NAME,\n"
    "                     /say NAME TEXT, /members, /ignored, /player\n"
    "                     Ctrl-D on a terminal ends the player as .exit does; when\n"
    "                     piped input ends, the player keeps running (scripts and\n"
    "                     services rely on it): end it with .exit or a signal\n"
    "  --nick NAME        the signed-on name, or the nick on IRC\n"
    "                     (default: [chat] nick in the settings file, or your login name)\n"
    "  --settings FILE    the settings file to use instead of the usual one (below)\n"
    "  --settings-path    prints the settings file in use and exits\n"
    "  --audio OUTPUT     system (PulseAudio or ALSA, silent when no device opens),\n"
    "                     null (silent), or a .wav file to write; any other name,\n"
    "                     or a file that cannot be written, ends with status 2\n"
    "  --irc URL          play in a channel on an IRC network instead of the local room:\n"
    "                     irc://HOST[:PORT]/CHANNEL (plain, port 6667) or\n"
    "                     ircs://HOST[:PORT]/CHANNEL (TLS, port 6697)\n"
    "                     (default: [chat] server in the settings file)\n"
    "  --irc-password-file FILE\n"
    "                     the IRC password is the file's first line; otherwise it is\n"
    "                     the first line of the systemd credential irc-password\n"
    "                     ($CREDENTIALS_DIRECTORY/irc-password) when the program runs\n"
    "                     as a service, or else the environment variable\n"
    "                     QUORVEL_IRC_PASSWORD\n"
    "  --irc-account NAME the SASL account (default: the nick)\n"
    "  --irc-fingerprint HEX\n"
    "                     accept exactly the server certificate with this SHA-256\n"
    "                     fingerprint (64 hex digits, colons allowed) instead of\n"
    "                     checking it against the system's certificate store\n"
    "  --listen URL       the Icecast server that .listen streams to:\n"
    "                     icecast://HOST[:PORT]/MOUNT (plain, port 8000) or\n"
    "                     icecast+tls://HOST[:PORT]/MOUNT (TLS, port 8443)\n"
    "                     (default: [listen] server in the settings file)\n"
    "  --listen-password-file FILE\n"
    "                     the stream's source password is the file's first line;\n"
    "                     otherwise the first line of the systemd credential\n"
    "                     listen-password, or else QUORVEL_LISTEN_PASSWORD\n"
    "  --listen-fingerprint HEX\n"
    "                     accept exactly the stream server's certificate with this\n"
    "                     SHA-256 fingerprint instead of the system's store\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "\n"
    "Commands, typed into the room:\n";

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
    "Settings file (the music folder and the volume): mp3.ini beside the program\n"
    "when the program's folder is writable and not a system folder such as\n"
    "/usr/bin; otherwise\n"
    "$XDG_CONFIG_HOME/quorvel/mp3.ini (default ~/.config/quorvel/mp3.ini), made on\n"
    "the first change, which starts from an mp3.ini installed beside the program.\n"
    "--settings FILE wins over both.\n"
    "\n"
    "Listen along: [listen] in the settings file holds server= (as --listen), url=\n"
    "(the address posted in the room; default the server's http address of the\n"
    "mount), bitrate= (64 to 320 kbps, default 128) and fingerprint=.\n";

} // namespace

QByteArray Usage() {
    return QByteArray(kUsageStart) + commands::CommandUsageLines().toUtf8() + kUsageEnd;
}

const char kTestOnlyIrcTimingsOption[] = "--test-only-irc-timings";

namespace {

// A nick that the server would refuse or read as something else.
bool isPlausibleNick(const QString& nick) {
    if (nick.isEmpty() || nick.startsWith(QLatin1Char(':')) || nick.startsWith(QLatin1Char('#')) ||
        nick.startsWith(QLatin1Char('&')) || nick.startsWith(QLatin1Char('$')))
        return false;
    for (const QChar c : nick) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            QStringLiteral(",!@*?").contains(c))
            return false;
    }
    return true;
}

// The first line of the file; `what` names the password in the error ("IRC").
bool readPasswordFile(const QString& path, const char* what, QByteArray& password, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the %1 password file %2: %3")
                    .arg(QLatin1String(what), path, file.errorString());
        return false;
    }
    password = file.readLine();
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return true;
}

// The password from the file given, else the service's credential of that name, else the
// environment's.
bool readPassword(const QString& file, const QString& credentialsDirectory,
                  const char* credentialName, const QByteArray& environment, const char* what,
                  QByteArray& password, QString& error) {
    const QString credential =
        credentialsDirectory.isEmpty()
            ? QString()
            : credentialsDirectory + QLatin1Char('/') + QLatin1String(credentialName);
    if (!file.isEmpty())
        return readPasswordFile(file, what, password, error);
    if (!credential.isEmpty() && QFile::exists(credential))
        return readPasswordFile(credential, what, password, error);
    password = environment;
    return true;
}

// "key=ms,key=ms" over the connection's timings and the start and end bounds.
bool applyTestTimings(const QString& timings, ChatSetup& setup, QString& error) {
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
    for (const QString& item : timings.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0).trimmed();
        bool ok = false;
        const int value = item.section(QLatin1Char('='), 1).trimmed().toInt(&ok);
        int* target = nullptr;
        for (const auto& [name, field] : keys) {
            if (key == QLatin1String(name))
                target = field;
        }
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

std::optional<QByteArray> parseFingerprint(const QString& text) {
    QString hex = text;
    hex.remove(QLatin1Char(':'));
    if (hex.size() != 64)
        return std::nullopt;
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

CommandLine parseCommandLine(const QStringList& args, Options& options, QString& error) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return CommandLine::Help;
        if (arg == QLatin1String("--version"))
            return CommandLine::Version;
        if (arg == QLatin1String("--settings-path")) {
            options.printSettingsPath = true;
            continue;
        }
        if (arg == QLatin1String("--console")) {
            options.console = true;
            continue;
        }
        QString fingerprint;
        QString listenFingerprint;
        QString* target =
            arg == QLatin1String("--nick")                    ? &options.nick
            : arg == QLatin1String("--settings")              ? &options.settings
            : arg == QLatin1String("--audio")                 ? &options.audio
            : arg == QLatin1String("--irc")                   ? &options.ircUrl
            : arg == QLatin1String("--irc-password-file")     ? &options.ircPasswordFile
            : arg == QLatin1String("--irc-account")           ? &options.ircAccount
            : arg == QLatin1String("--irc-fingerprint")       ? &fingerprint
            : arg == QLatin1String("--listen")                ? &options.listenUrl
            : arg == QLatin1String("--listen-password-file")  ? &options.listenPasswordFile
            : arg == QLatin1String("--listen-fingerprint")    ? &listenFingerprint
            : arg == QLatin1String(kTestOnlyIrcTimingsOption) ? &options.testOnlyIrcTimings
                                                              : nullptr;
        if (!target) {
            error = QStringLiteral("unknown option %1").arg(arg);
            return CommandLine::Misused;
        }
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(arg);
            return CommandLine::Misused;
        }
        *target = args.at(++i);
        if (target == &fingerprint || target == &listenFingerprint) {
            const std::optional<QByteArray> digest = parseFingerprint(*target);
            if (!digest) {
                error = QStringLiteral("%1: \"%2\" is not a SHA-256 fingerprint "
                                       "(64 hex digits, colons allowed)")
                            .arg(arg, *target);
                return CommandLine::Malformed;
            }
            (target == &fingerprint ? options.ircFingerprint : options.listenFingerprint) = *digest;
        }
        if (target == &options.listenUrl) {
            QString why;
            if (!stream::parseListenAddress(options.listenUrl, &why)) {
                error = QStringLiteral("--listen: %1").arg(why);
                return CommandLine::Malformed;
            }
        }
        if (target == &options.ircUrl) {
            QString why;
            if (!irc::parseServerAddress(options.ircUrl, &why)) {
                error = QStringLiteral("--irc: %1").arg(why);
                return CommandLine::Malformed;
            }
        }
    }
    return CommandLine::Run;
}

bool resolveChatSetup(const Options& options, library::Settings& settings,
                      const QString& fallbackNick, const PasswordSources& passwords,
                      ChatSetup& setup, QString& error) {
    const QString section = QStringLiteral("chat");
    setup.nick = options.nick;
    if (setup.nick.isEmpty())
        setup.nick = settings.read(section, QStringLiteral("nick"));
    if (setup.nick.isEmpty())
        setup.nick = fallbackNick;

    const bool fromCommandLine = !options.ircUrl.isEmpty();
    const QString url =
        fromCommandLine ? options.ircUrl : settings.read(section, QStringLiteral("server"));
    if (url.isEmpty()) {
        const char* ircOnly = !options.ircPasswordFile.isEmpty()  ? "--irc-password-file"
                              : !options.ircAccount.isEmpty()     ? "--irc-account"
                              : !options.ircFingerprint.isEmpty() ? "--irc-fingerprint"
                                                                  : nullptr;
        if (ircOnly) {
            error = QStringLiteral("%1 needs an IRC server (--irc URL or [chat] server)")
                        .arg(QLatin1String(ircOnly));
            return false;
        }
        setup.irc.reset();
        return true;
    }

    QString why;
    const std::optional<irc::ServerAddress> server = irc::parseServerAddress(url, &why);
    if (!server) {
        error = fromCommandLine ? QStringLiteral("--irc: %1").arg(why)
                                : QStringLiteral("[chat] server: %1").arg(why);
        return false;
    }
    if (!options.ircFingerprint.isEmpty() && !server->tls) {
        error = QStringLiteral("--irc-fingerprint needs a TLS address (ircs://)");
        return false;
    }
    if (!isPlausibleNick(setup.nick)) {
        error = QStringLiteral("\"%1\" cannot be a nick on IRC (--nick NAME)").arg(setup.nick);
        return false;
    }

    irc::ConnectionSettings connection;
    connection.server = *server;
    connection.nick = setup.nick;
    connection.account = options.ircAccount;
    connection.fingerprint = options.ircFingerprint;
    if (!readPassword(options.ircPasswordFile, passwords.credentialsDirectory, "irc-password",
                      passwords.environment, "IRC", connection.password, error))
        return false;
    setup.irc = std::move(connection);
    return applyTestTimings(options.testOnlyIrcTimings, setup, error);
}

std::optional<ListenSetup> resolveListenSetup(const Options& options, library::Settings& settings,
                                              const PasswordSources& passwords, QString& problem) {
    problem.clear();
    const QString section = QStringLiteral("listen");
    const bool fromCommandLine = !options.listenUrl.isEmpty();
    const QString url =
        fromCommandLine ? options.listenUrl : settings.read(section, QStringLiteral("server"));
    if (url.isEmpty()) {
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

    const QString bitrate = settings.read(section, QStringLiteral("bitrate")).trimmed();
    setup.server.kbps = stream::Mp3Encoder::kDefaultKbps;
    if (!bitrate.isEmpty()) {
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
    }

    setup.server.fingerprint = options.listenFingerprint;
    if (setup.server.fingerprint.isEmpty()) {
        const QString text = settings.read(section, QStringLiteral("fingerprint"));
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
    if (!setup.server.fingerprint.isEmpty() && !address->tls) {
        problem = QStringLiteral("a stream fingerprint needs a TLS address (icecast+tls://)");
        return std::nullopt;
    }

    setup.url = settings.read(section, QStringLiteral("url")).trimmed();
    if (setup.url.isEmpty())
        setup.url = address->listenerUrl();

    if (!readPassword(options.listenPasswordFile, passwords.credentialsDirectory, "listen-password",
                      passwords.listenEnvironment, "stream", setup.server.password, problem))
        return std::nullopt;
    if (setup.server.password.isEmpty()) {
        problem = QStringLiteral("no stream password: give it in --listen-password-file FILE, "
                                 "the credential listen-password or QUORVEL_LISTEN_PASSWORD");
        return std::nullopt;
    }
    return setup;
}

} // namespace app

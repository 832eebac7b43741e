#include "app/form2.h"
#include "app/windowkeeper.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/localroom.h"
#include "commands/chatcommands.h"
#include "library/settings.h"
#include "library/settingsplace.h"
#include "library/songlist.h"
#include "mpris/mprisservice.h"
#include "player/audiooutput.h"
#include "player/mp3player.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

struct Options {
    bool console = false;
    QString nick;
    QString settings;
    QString audio = QStringLiteral("system");
    bool printSettingsPath = false;
};

const char kUsage[] =
    "Usage: quorvel [--console] [--nick NAME] [--settings FILE] [--audio system|null|FILE.wav]\n"
    "       quorvel --settings-path | --help | --version\n"
    "\n"
    "An MP3 player remote-controlled from a chat room: lines you type that begin\n"
    "with \".\" (.play love, .pause, .vol 50, .x bob ...) are carried out and answered.\n"
    "\n"
    "  --console          the local room on standard input and output; works without\n"
    "                     a display. Lines beginning with \"/\" drive the room:\n"
    "                     /signon NAME, /signoff, /join NAME, /part NAME,\n"
    "                     /say NAME TEXT, /members, /ignored, /player\n"
    "                     Ctrl-D on a terminal ends the player as .exit does; when\n"
    "                     piped input ends, the player keeps running (scripts and\n"
    "                     services rely on it): end it with .exit or a signal\n"
    "  --nick NAME        the signed-on name (default: your login name)\n"
    "  --settings FILE    the settings file to use instead of the usual one (below)\n"
    "  --settings-path    prints the settings file in use and exits\n"
    "  --audio OUTPUT     system (PulseAudio or ALSA, silent when no device opens),\n"
    "                     null (silent), or a .wav file to write\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "Commands, typed into the room:\n"
    "  .play TEXT     plays the song whose name holds TEXT; of several, .play N picks\n"
    "  .cancel        drops the matches that .play offered\n"
    "  .rand          plays a random song of the folder\n"
    "  .ran TEXT      plays a random song among those whose names hold TEXT\n"
    "  .pa            plays the whole folder in turn, over and over\n"
    "  .pause         pauses the song\n"
    "  .resume        plays the paused song on\n"
    "  .stop          stops the song\n"
    "  .mute          mutes the sound\n"
    "  .xmute         unmutes the sound\n"
    "  .rep           repeats the song without end\n"
    "  .xrep          plays the song once\n"
    "  .vol N         sets the volume, 0 to 100, and keeps the number\n"
    "  .vol?          tells the kept volume\n"
    "  .length        tells how long the song is\n"
    "  .bw?           tells the song's bit rate\n"
    "  .bal?          tells the balance\n"
    "  .dir FOLDER    makes FOLDER the music folder and keeps it for the next start\n"
    "  .dir?          tells the kept music folder\n"
    "  .refdir        reads the music folder again\n"
    "  .mp3s?         tells how many songs the folder holds\n"
    "  .x TEXT        toggles ignoring every other member whose name holds TEXT\n"
    "  .unx TEXT      the same as .x, answered as un-ignoring\n"
    "  .min           hides the player window\n"
    "  .max           shows the player window again\n"
    "  .adv           announces the credits\n"
    "  .exit          announces the end and leaves the program\n"
    "\n"
    "Music folder: type \".dir FOLDER\" into the room (.dir /home/ann/Music); the\n"
    "player keeps it for the next start. Until then it lists the folder it was\n"
    "started in.\n"
    "\n"
    "Settings file (the music folder and the volume): mp3.ini beside the program\n"
    "when the program's folder is writable; otherwise\n"
    "$XDG_CONFIG_HOME/quorvel/mp3.ini (default ~/.config/quorvel/mp3.ini), made on\n"
    "the first change, which starts from an mp3.ini installed beside the program.\n"
    "--settings FILE wins over both.\n";

QString loginName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QByteArray user = qgetenv("USER");
    return user.isEmpty() ? QStringLiteral("user") : QString::fromLocal8Bit(user);
}

// Parsed before the application exists, since --console decides the platform.
bool parseOptions(int argc, char** argv, Options& options, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&](QString& target) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quorvel: %s needs a value\n%s", argv[i], kUsage);
                return false;
            }
            target = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return false;
        }
        if (arg == QLatin1String("--settings-path")) {
            options.printSettingsPath = true;
            continue;
        }
        if (arg == QLatin1String("--version")) {
            std::printf("quorvel %s\n", QUORVEL_VERSION);
            exitCode = 0;
            return false;
        }
        if (arg == QLatin1String("--console")) {
            options.console = true;
            continue;
        }
        QString* target = arg == QLatin1String("--nick")       ? &options.nick
                          : arg == QLatin1String("--settings") ? &options.settings
                          : arg == QLatin1String("--audio")    ? &options.audio
                                                               : nullptr;
        if (!target) {
            std::fprintf(stderr, "quorvel: unknown option %s\n%s", argv[i], kUsage);
            exitCode = 2;
            return false;
        }
        if (!value(*target)) {
            exitCode = 2;
            return false;
        }
    }
    return true;
}

QtMessageHandler previousHandler = nullptr;

// Two harmless notices of Qt's that would otherwise open every console session.
void quietConsoleMessages(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
        message == QLatin1String("This plugin does not support raise()"))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The player window has no close handler of its own: when the system closes it, the
// program ends without an announcement, whatever other windows are open.
class EndOnClose : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // At once: a wait in progress would hold back an exit through the event loop.
        if (event->type() == QEvent::Close)
            commands::ProcessEnd().endNow();
        return QObject::eventFilter(watched, event);
    }
};

// Where the songs come from, and how to choose a folder when it holds none.
QString musicFolderNote(const library::SongList& songs) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(songs.folder()).absoluteFilePath());
    const int count = songs.count();
    if (count == 0)
        return QStringLiteral("music folder %1 holds no songs; choose one by typing "
                              ".dir FOLDER")
            .arg(folder);
    return QStringLiteral("music folder %1, %2 %3")
        .arg(folder)
        .arg(count)
        .arg(count == 1 ? QStringLiteral("song") : QStringLiteral("songs"));
}

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = 0;
    if (!parseOptions(argc, argv, options, exitCode))
        return exitCode;
    const library::SettingsPlace settingsPlace = library::settingsPlace(options.settings);
    if (options.printSettingsPath) {
        std::printf("%s\n", QFileInfo(settingsPlace.path).absoluteFilePath().toUtf8().constData());
        return 0;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !haveDisplay()) {
        if (!options.console) {
            std::fputs("quorvel: no display; use --console to run in a terminal\n", stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    if (options.console)
        previousHandler = qInstallMessageHandler(quietConsoleMessages);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // The player window is a tool window, which Qt does not count: closing the chat
    // window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_APP_ID));

    chatclient::LocalRoom room;
    chatclient::ChatClient client(room, options.nick.isEmpty() ? loginName() : options.nick);

    QString warning;
    std::unique_ptr<player::AudioOutput> output =
        player::createAudioOutput(options.audio, &warning);
    if (!warning.isEmpty())
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(warning));
    if (!output) {
        std::fprintf(stderr, "quorvel: cannot use audio output %s\n", qPrintable(options.audio));
        return 2;
    }
    player::Mp3Player player(std::move(output));

    library::IniSettings settings(settingsPlace);
    commands::ProcessEnd end;
    app::Form2 form(app::Form2Deps{player, settings, end, QStringLiteral(QUORVEL_DOWNLOAD_PAGE)});

    // The front end is live before loading, so that lines typed during the start-up
    // announcement are carried out at once.
    std::unique_ptr<chatclient::ConsoleFrontEnd> console;
    std::unique_ptr<chatclient::ChatWindow> chatWindow;
    if (options.console) {
        console = std::make_unique<chatclient::ConsoleFrontEnd>(client);
        console->addCommand(QStringLiteral("player"),
                            [&](const QString&) { console->print(player::statusLine(player)); });
        // Ctrl-D on a terminal is the user leaving, as ".exit" is; the end of piped input
        // is not, since scripts and services feed the player a few lines and leave it playing.
        if (console->inputIsTerminal()) {
            QObject::connect(console.get(), &chatclient::ConsoleFrontEnd::inputEnded, [&] {
                form.chatCommands().AnnounceUnload();
                end.endNow();
            });
        }
        console->start();
    }

    settings.setFailureReport([&chatWindow](const QString& message) {
        if (!message.isEmpty())
            std::fprintf(stderr, "quorvel: %s\n", message.toUtf8().constData());
        if (chatWindow)
            chatWindow->showNotice(message);
    });

    // Media keys and the desktop's media panel; without a session bus the player runs as
    // it always has.
    mpris::MprisService mediaPanel(mpris::MprisDeps{
        player, [&form](const QString& command) { form.chatCommands().RunLocalCommand(command); },
        [&form] {
            form.showMainWindow();
            form.raise();
            form.activateWindow();
        },
        QStringLiteral(QUORVEL_APP_ID)});
    if (QString why; !mediaPanel.registerOn(QDBusConnection::sessionBus(), &why))
        std::fprintf(stderr, "quorvel: media keys off: %s\n", qPrintable(why));

    EndOnClose endOnClose;
    form.installEventFilter(&endOnClose);
    form.Form_Load();
    if (console)
        std::fprintf(stderr, "quorvel: %s\n", musicFolderNote(form.File1).toUtf8().constData());
    form.show();

    std::unique_ptr<app::WindowKeeper> keeper;
    if (!options.console) {
        chatWindow = std::make_unique<chatclient::ChatWindow>(client);
        const QRect frame = form.frameGeometry();
        chatWindow->move(frame.right() + 12, frame.top());
        chatWindow->showNotice(settings.failure());
        chatWindow->show();
        keeper = std::make_unique<app::WindowKeeper>(form, *chatWindow);
    }
    return application.exec();
}

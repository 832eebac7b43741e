#include "app/form2.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/localroom.h"
#include "commands/chatcommands.h"
#include "library/settings.h"
#include "mpris/mprisservice.h"
#include "player/audiooutput.h"
#include "player/mp3player.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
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
};

const char kUsage[] =
    "Usage: quorvel [--console] [--nick NAME] [--settings FILE] [--audio system|null|FILE.wav]\n"
    "\n"
    "An MP3 player remote-controlled from a chat room: lines you type that begin\n"
    "with \".\" (.play love, .pause, .vol 50, .x bob ...) are carried out and answered.\n"
    "\n"
    "  --console          the local room on standard input and output; works without\n"
    "                     a display. Lines beginning with \"/\" drive the room:\n"
    "                     /signon NAME, /signoff, /join NAME, /part NAME,\n"
    "                     /say NAME TEXT, /members, /ignored, /player\n"
    "  --nick NAME        the signed-on name (default: your login name)\n"
    "  --settings FILE    the settings file (default: mp3.ini beside the program)\n"
    "  --audio OUTPUT     system (PulseAudio or ALSA, silent when no device opens),\n"
    "                     null (silent), or a .wav file to write\n"
    "  --help             this text\n"
    "  --version          the version\n";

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

    library::IniSettings settings(options.settings.isEmpty() ? library::IniSettings::defaultPath()
                                                             : options.settings);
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
        console->start();
    }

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
    form.show();

    if (!options.console) {
        chatWindow = std::make_unique<chatclient::ChatWindow>(client);
        const QRect frame = form.frameGeometry();
        chatWindow->move(frame.right() + 12, frame.top());
        chatWindow->show();
    }
    return application.exec();
}

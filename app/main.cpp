#include "app/form2.h"
#include "app/options.h"
#include "app/windowkeeper.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/ircroom.h"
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
#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace {

QString loginName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QByteArray user = qgetenv("USER");
    return user.isEmpty() ? QStringLiteral("user") : QString::fromLocal8Bit(user);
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

// The program's end: first whatever has to go out before it (the IRC room's queued lines
// and its QUIT, bounded), then the process ends at once.
class LeavingEnd : public commands::ProgramEnd {
  public:
    void endNow() override {
        if (auto leave = std::exchange(beforeEnd, {}))
            leave();
        commands::ProcessEnd().endNow();
    }
    std::function<void()> beforeEnd;
};

// Time beyond the queued lines for the QUIT to go out and the server to close.
constexpr int kQuitGraceMs = 2000;

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    // Parsed before the application exists, since --console decides the platform.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    app::Options options;
    QString error;
    switch (app::parseCommandLine(args, options, error)) {
    case app::CommandLine::Help:
        std::fputs(app::Usage().constData(), stdout);
        return 0;
    case app::CommandLine::Version:
        std::printf("quorvel %s\n", QUORVEL_VERSION);
        return 0;
    case app::CommandLine::Misused:
        std::fprintf(stderr, "quorvel: %s\n%s", qPrintable(error), app::Usage().constData());
        return 2;
    case app::CommandLine::Malformed:
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(error));
        return 2;
    case app::CommandLine::Run:
        break;
    }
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

    library::IniSettings settings(settingsPlace);
    app::ChatSetup chat;
    if (!app::resolveChatSetup(options, settings, loginName(), qgetenv("QUORVEL_IRC_PASSWORD"),
                               qEnvironmentVariable("QUORVEL_IRC_TEST_TIMINGS"), chat, error)) {
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(error));
        return 2;
    }

    std::unique_ptr<chatclient::ChatRoom> room;
    chatclient::IrcRoom* ircRoom = nullptr;
    if (chat.irc) {
        auto irc = std::make_unique<chatclient::IrcRoom>(*std::exchange(chat.irc, std::nullopt));
        ircRoom = irc.get();
        room = std::move(irc);
    } else {
        room = std::make_unique<chatclient::LocalRoom>();
    }
    chatclient::ChatClient client(*room, chat.nick);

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

    LeavingEnd end;
    app::Form2 form(app::Form2Deps{player, settings, end, QStringLiteral(QUORVEL_DOWNLOAD_PAGE)});

    // The front end is live before loading, so that lines typed during the start-up
    // announcement are carried out at once.
    std::unique_ptr<chatclient::ConsoleFrontEnd> console;
    std::unique_ptr<chatclient::ChatWindow> chatWindow;
    if (options.console) {
        console = std::make_unique<chatclient::ConsoleFrontEnd>(client);
        console->addCommand(QStringLiteral("player"),
                            [&](const QString&) { console->printStatus(player::statusLine(player)); });
        // Ctrl-D on a terminal is the user leaving, as ".exit" is; the end of piped input
        // is not, since scripts and services feed the player a few lines and leave it playing.
        if (console->inputIsTerminal()) {
            QObject::connect(console.get(), &chatclient::ConsoleFrontEnd::inputEnded, [&] {
                form.chatCommands().AnnounceUnload();
                end.endNow();
            });
        }
        console->start();
    } else if (ircRoom) {
        // Shown at once, so that the state of the connection can be seen while it joins,
        // where it will stand beside the player window.
        chatWindow = std::make_unique<chatclient::ChatWindow>(client);
        const QRect frame = form.frameGeometry();
        chatWindow->move(frame.right() + 12, frame.top());
        chatWindow->show();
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
        QStringLiteral(QUORVEL_APP_ID), [&form] { return form.chatCommands().shuffle(); }});
    form.chatCommands().setModeChangeHandler([&mediaPanel] { mediaPanel.playModeChanged(); });
    if (QString why; !mediaPanel.registerOn(QDBusConnection::sessionBus(), &why))
        std::fprintf(stderr, "quorvel: media keys off: %s\n", qPrintable(why));

    if (ircRoom) {
        end.beforeEnd = [&] {
            if (console)
                console->stopInput();
            chatclient::LeaveAndWait(*room, chat.exitDrainMs, chat.exitDrainMs + kQuitGraceMs);
        };
        ircRoom->open();
        // The start-up announcement is meant for the channel: loading waits for it, bounded.
        if (!chatclient::WaitUntilOpen(*room, chat.startupWaitMs))
            emit room->status(
                QStringLiteral("not in %1 yet: starting without it").arg(room->roomName()));
    }

    EndOnClose endOnClose;
    form.installEventFilter(&endOnClose);
    form.Form_Load();
    if (console)
        std::fprintf(stderr, "quorvel: %s\n", musicFolderNote(form.File1).toUtf8().constData());
    form.show();

    std::unique_ptr<app::WindowKeeper> keeper;
    if (!options.console) {
        if (!chatWindow)
            chatWindow = std::make_unique<chatclient::ChatWindow>(client);
        const QRect frame = form.frameGeometry();
        chatWindow->move(frame.right() + 12, frame.top());
        chatWindow->showNotice(settings.failure());
        chatWindow->show();
        keeper = std::make_unique<app::WindowKeeper>(form, *chatWindow);
    }
    return application.exec();
}

#include "app/form2.h"
#include "app/listentap.h"
#include "app/options.h"
#include "app/terminationsignals.h"
#include "app/windowkeeper.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/ircroom.h"
#include "chatclient/localroom.h"
#include "commands/chatcommands.h"
#include "commands/indexedsongtags.h"
#include "library/settings.h"
#include "library/settingsplace.h"
#include "library/songlist.h"
#include "library/tagindex.h"
#include "mpris/mprisservice.h"
#include "player/audiooutput.h"
#include "player/songplayer.h"
#include "stream/broadcaster.h"
#include "stream/icecastuplink.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>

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
        leaveFirst();
        commands::ProcessEnd().endNow();
    }
    // The same end after a failure that the user has been told of: status 1.
    void endFailed() {
        leaveFirst();
        std::fflush(nullptr);
        ::_exit(1);
    }
    std::function<void()> beforeEnd;
    // The end has begun (".exit", the exit area, a signal): it is only waiting for the room.
    bool underWay() const { return underWay_; }

  private:
    void leaveFirst() {
        underWay_ = true;
        if (auto leave = std::exchange(beforeEnd, {}))
            leave();
    }
    bool underWay_ = false;
};

// Runs `end` when the watched window is closed.
class RunOnClose : public QObject {
  public:
    RunOnClose(std::function<void()> end, QObject* parent = nullptr)
        : QObject(parent), end_(std::move(end)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && end_)
            end_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> end_;
};

// Time beyond the queued lines for the QUIT to go out and the server to close.
constexpr int kQuitGraceMs = 2000;

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves the signals to the event loop.
    app::TerminationSignals::block();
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

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // On the console nobody sees the windows, even where there is a display: they
        // live on Qt's minimal platform, which loads no fonts and talks to no display
        // server, so the program neither costs their memory nor ends with the desktop.
        if (options.console) {
            qputenv("QT_QPA_PLATFORM", "minimal");
        } else if (!haveDisplay()) {
            std::fputs("quorvel: no display; use --console to run in a terminal\n", stderr);
            return 1;
        }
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
    const app::PasswordSources passwords{qEnvironmentVariable("CREDENTIALS_DIRECTORY"),
                                         qgetenv("QUORVEL_IRC_PASSWORD"),
                                         qgetenv("QUORVEL_LISTEN_PASSWORD")};
    if (!app::resolveChatSetup(options, settings, loginName(), passwords, chat, error)) {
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
    if (!output) {
        std::fprintf(stderr, "quorvel: cannot use audio output: %s\n", qPrintable(warning));
        return 2;
    }
    if (!warning.isEmpty())
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(warning));
    // Listen along: set up at start, streaming once ".listen" says so. Made before the
    // player, which hands it the sound, so that it outlives it.
    QString listenProblem;
    std::optional<app::ListenSetup> listen =
        app::resolveListenSetup(options, settings, passwords, listenProblem);
    if (!listenProblem.isEmpty())
        std::fprintf(stderr, "quorvel: listen along off: %s\n", qPrintable(listenProblem));
    std::unique_ptr<stream::Broadcaster> broadcaster;
    std::unique_ptr<app::ListenTap> listenTap;
    if (listen) {
        broadcaster =
            std::make_unique<stream::Broadcaster>(listen->server.kbps, [server = listen->server] {
                return std::make_unique<stream::IcecastUplink>(server);
            });
        listenTap = std::make_unique<app::ListenTap>(*broadcaster);
    }
    player::SongPlayer player(std::move(output));
    player.setStreamSink(listenTap.get());

    LeavingEnd end;
    // The songs' tags, kept in the cache folder, so that songs are found by what they are.
    library::TagIndex tagIndex(library::TagIndex::defaultCacheFolder(), commands::SongTagReader());
    app::Form2 form(app::Form2Deps{player, settings, end, QStringLiteral(QUORVEL_DOWNLOAD_PAGE),
                                   &tagIndex});

    // ".exit" by other means: Ctrl-D on a terminal, SIGTERM, SIGINT. A second one, or one
    // while an end is under way (waiting for the room to let us go), ends at once.
    bool ending = false;
    const auto endAsExitDoes = [&] {
        if (std::exchange(ending, true) || end.underWay())
            commands::ProcessEnd().endNow();
        form.chatCommands().AnnounceUnload();
        end.endNow();
    };
    app::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &app::TerminationSignals::received, endAsExitDoes);

    // The front end is live before loading, so that lines typed during the start-up
    // announcement are carried out at once.
    std::unique_ptr<chatclient::ConsoleFrontEnd> console;
    std::unique_ptr<chatclient::ChatWindow> chatWindow;
    if (options.console) {
        console = std::make_unique<chatclient::ConsoleFrontEnd>(client);
        console->addCommand(QStringLiteral("player"), [&](const QString&) {
            console->printStatus(player::statusLine(player));
        });
        // Ctrl-D on a terminal is the user leaving, as ".exit" is; the end of piped input
        // is not, since scripts and services feed the player a few lines and leave it playing.
        if (console->inputIsTerminal()) {
            QObject::connect(console.get(), &chatclient::ConsoleFrontEnd::inputEnded,
                             endAsExitDoes);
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
    // The index works on without its file; the user is told once why it is not kept.
    QObject::connect(&tagIndex, &library::TagIndex::trouble, &form, [&chatWindow](const QString& message) {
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
        QStringLiteral(QUORVEL_APP_ID), [&form] { return form.chatCommands().shuffle(); },
        [&form] { return form.chatCommands().playlistRepeats(); },
        [&form] { return form.File1.folder(); },
        [&form](const QString& name) { form.chatCommands().PlaySong(name); },
        [&] { return commands::PlayingSongTags(player, form.File1, &tagIndex); }});
    form.chatCommands().setListenAlong(
        {broadcaster.get(), listen ? listen->url : QString(), listenProblem});
    form.chatCommands().setModeChangeHandler([&mediaPanel] { mediaPanel.shownChanged(); });
    // The index may learn the open song's tags after it started (emitted on its thread).
    QObject::connect(&tagIndex, &library::TagIndex::indexed, &mediaPanel,
                     &mpris::MprisService::shownChanged);
    if (QString why; !mediaPanel.registerOn(QDBusConnection::sessionBus(), &why))
        std::fprintf(stderr, "quorvel: media keys off: %s\n", qPrintable(why));

    // Closing the chat window ends the program once the room has given up; before that it
    // only hides the window (the player window keeps a way back).
    RunOnClose endOnChatClose(endAsExitDoes);
    if (ircRoom) {
        end.beforeEnd = [&] {
            if (console)
                console->stopInput();
            chatclient::LeaveAndWait(*room, chat.exitDrainMs, chat.exitDrainMs + kQuitGraceMs);
        };
        // A failure that retrying cannot mend: said, then on the console the end with
        // status 1 (a service restarts or stops on it); with the window the user reads the
        // reason there and ends the program when done with it.
        QObject::connect(room.get(), &chatclient::ChatRoom::gaveUp, [&](const QString& reason) {
            if (console) {
                // Said once: where the room's status line has just said it, only the end.
                const QString line = console->printedLast(reason)
                                         ? QStringLiteral("giving up on %1").arg(room->roomName())
                                         : reason;
                std::fprintf(stderr, "quorvel: %s\n", line.toUtf8().constData());
                end.endFailed();
                return;
            }
            if (chatWindow) {
                chatWindow->showNotice(reason);
                chatWindow->installEventFilter(&endOnChatClose);
            }
        });
        // An INVITE may still let us in after a refusal: then the window is the room's again.
        QObject::connect(room.get(), &chatclient::ChatRoom::openChanged, [&](bool open) {
            if (open && chatWindow) {
                chatWindow->removeEventFilter(&endOnChatClose);
                chatWindow->showNotice(settings.failure());
            }
        });
        ircRoom->open();
        // The start-up announcement is meant for the channel: loading waits for it, bounded.
        if (!chatclient::WaitUntilOpen(*room, chat.startupWaitMs))
            emit room->status(
                QStringLiteral("not in %1 yet: starting without it").arg(room->roomName()));
    }

    EndOnClose endOnClose;
    form.installEventFilter(&endOnClose);
    form.Form_Load();
    // Loaded before the channel had us (refused until an INVITE, or slow to answer): the
    // start-up announcement, meant for the channel, is said once we are in. From the event
    // loop, since it waits, and not from inside the connection's signal.
    if (ircRoom && !room->isOpen()) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(room.get(), &chatclient::ChatRoom::openChanged, &form,
                                 [&form, once](bool open) {
                                     if (!open)
                                         return;
                                     QObject::disconnect(*once);
                                     QTimer::singleShot(0, &form, [&form] {
                                         form.chatCommands().AnnounceLoad();
                                     });
                                 });
    }
    if (console)
        std::fprintf(stderr, "quorvel: %s\n", musicFolderNote(form.File1).toUtf8().constData());
    form.show();

    std::unique_ptr<app::WindowKeeper> keeper;
    if (!options.console) {
        if (!chatWindow)
            chatWindow = std::make_unique<chatclient::ChatWindow>(client);
        const QRect frame = form.frameGeometry();
        chatWindow->move(frame.right() + 12, frame.top());
        if (!settings.failure().isEmpty())
            chatWindow->showNotice(settings.failure());
        chatWindow->show();
        keeper = std::make_unique<app::WindowKeeper>(form, *chatWindow);
    }
    return application.exec();
}

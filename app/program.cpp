#include "app/program.h"

#include "app/recordingoutput.h"

#include "chatclient/localroom.h"
#include "commands/indexedloudness.h"
#include "commands/indexedsongtags.h"
#include "library/settingskeys.h"
#include "library/settingsplace.h"
#include "library/statefile.h"
#include "player/audiooutput.h"
#include "stream/icecastuplink.h"

#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace app {

namespace {

// Time beyond the queued lines for the QUIT to go out and the server to close.
constexpr int kQuitGraceMs = 2000;

QString loginName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QByteArray user = qgetenv("USER");
    return user.isEmpty() ? QStringLiteral("user") : QString::fromLocal8Bit(user);
}

void printError(const QString& message) {
    std::fprintf(stderr, "quorvel: %s\n", message.toUtf8().constData());
}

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

} // namespace

void LeavingEnd::endNow() {
    keepState();
    leaveFirst();
    commands::ProcessEnd().endNow();
}

void LeavingEnd::endFailed() {
    keepState();
    leaveFirst();
    std::fflush(nullptr);
    ::_exit(1);
}

void LeavingEnd::keepState() {
    if (auto keep = std::exchange(lastState, {}))
        keep();
}

void LeavingEnd::leaveFirst() {
    underWay_ = true;
    if (auto leave = std::exchange(beforeEnd, {}))
        leave();
}

bool RunOnClose::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && run_)
        run_();
    return QObject::eventFilter(watched, event);
}

Program::Program(const Options& options, const library::SettingsPlace& settingsPlace)
    : options_(options),
      settings_(settingsPlace), passwords_{qEnvironmentVariable("CREDENTIALS_DIRECTORY"),
                                           qgetenv("QUORVEL_IRC_PASSWORD"),
                                           qgetenv("QUORVEL_LISTEN_PASSWORD")} {}

std::optional<int> Program::start() {
    if (const std::optional<int> status = buildChat())
        return status;
    if (const std::optional<int> status = buildPlayer())
        return status;
    buildWindow();
    connectEnding();
    // The front end is live before loading, so that lines typed during the start-up
    // announcement are carried out at once.
    startFrontEnd();
    connectTrouble();
    keepPlayState();
    connectMediaPanel();
    if (ircRoom_)
        connectIrcRoom();
    load();
    if (!options_.console)
        showChatWindow();
    return std::nullopt;
}

std::optional<int> Program::buildChat() {
    QString error;
    if (!resolveChatSetup(options_, settings_, loginName(), passwords_, chat_, error)) {
        printError(error);
        return 2;
    }
    if (chat_.irc) {
        auto irc = std::make_unique<chatclient::IrcRoom>(*std::exchange(chat_.irc, std::nullopt));
        ircRoom_ = irc.get();
        room_ = std::move(irc);
    } else {
        room_ = std::make_unique<chatclient::LocalRoom>();
    }
    client_ = std::make_unique<chatclient::ChatClient>(*room_, chat_.nick);
    return std::nullopt;
}

std::optional<int> Program::buildPlayer() {
    QString warning;
    std::unique_ptr<player::AudioOutput> output =
        player::createAudioOutput(options_.audio, &warning);
    if (!output) {
        printError(QStringLiteral("cannot use audio output: ") + warning);
        return 2;
    }
    if (!warning.isEmpty())
        printError(warning);
    // A recording is one file in one format, whatever the songs' rates and channels.
    if (options_.audio.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        output = std::make_unique<RecordingOutput>(std::move(output));
    // Listen along: set up at start, streaming once ".listen" says so. Made before the
    // player, which hands it the sound, so that it outlives it.
    listen_ = resolveListenSetup(options_, settings_, passwords_, listenProblem_);
    if (!listenProblem_.isEmpty())
        printError(QStringLiteral("listen along off: ") + listenProblem_);
    if (listen_) {
        broadcaster_ =
            std::make_unique<stream::Broadcaster>(listen_->server.kbps, [server = listen_->server] {
                return std::make_unique<stream::IcecastUplink>(server);
            });
        listenTap_ = std::make_unique<ListenTap>(*broadcaster_);
    }
    player_ = std::make_unique<player::SongPlayer>(std::move(output));
    player_->setStreamSink(listenTap_.get());
    return std::nullopt;
}

void Program::buildWindow() {
    // The songs' tags, kept in the cache folder, so that songs are found by what they are.
    tagIndex_ = std::make_unique<library::TagIndex>(library::TagIndex::defaultCacheFolder(),
                                                    commands::SongTagReader());
    // Every song's loudness, learnt in the background and kept beside the tags.
    loudnessIndex_ = std::make_unique<library::LoudnessIndex>(
        library::TagIndex::defaultCacheFolder(), commands::SongLoudnessReader());
    form_ = std::make_unique<Form2>(Form2Deps{*player_, settings_, end_, roomPort_,
                                              QStringLiteral(QUORVEL_DOWNLOAD_PAGE),
                                              tagIndex_.get(), loudnessIndex_.get()});
    // Asked within open(), on this thread, which alone reads the song list's folder.
    player_->setLoudnessSources(
        [this](const QString& path) {
            return commands::IndexedLoudness(*loudnessIndex_, form_->File1.folder(), path);
        },
        [index = loudnessIndex_.get()](const QString& path, const player::MeasuredLevel& measured,
                                       const QString& album) {
            index->learntAt(path, commands::LearntFacts(measured.level, measured.seconds, album));
        });
    form_->chatCommands().setListenAlong(
        {broadcaster_.get(), listen_ ? listen_->url : QString(), listenProblem_});
}

void Program::endAsExitDoes() {
    // A second one, or one while an end is under way (waiting for the room to let us go),
    // ends at once.
    if (std::exchange(ending_, true) || end_.underWay())
        commands::ProcessEnd().endNow();
    form_->chatCommands().AnnounceUnload();
    end_.endNow();
}

void Program::connectEnding() {
    QObject::connect(&terminationSignals_, &TerminationSignals::received,
                     [this] { endAsExitDoes(); });
}

void Program::startFrontEnd() {
    if (options_.console) {
        console_ = std::make_unique<chatclient::ConsoleFrontEnd>(*client_);
        console_->addCommand(QStringLiteral("player"), [this](const QString&) {
            console_->printStatus(player::statusLine(*player_));
        });
        // Ctrl-D on a terminal is the user leaving, as ".exit" is; the end of piped input
        // is not, since scripts and services feed the player a few lines and leave it playing.
        if (console_->inputIsTerminal()) {
            QObject::connect(console_.get(), &chatclient::ConsoleFrontEnd::inputEnded,
                             [this] { endAsExitDoes(); });
        }
        console_->start();
    } else if (ircRoom_) {
        // Shown at once, so that the state of the connection can be seen while it joins,
        // where it will stand beside the player window.
        chatWindow_ = std::make_unique<chatclient::ChatWindow>(*client_);
        const QRect frame = form_->frameGeometry();
        chatWindow_->move(frame.right() + 12, frame.top());
        chatWindow_->show();
    }
}

void Program::notice(const QString& message) {
    if (!message.isEmpty())
        printError(message);
    if (chatWindow_)
        chatWindow_->showNotice(message);
}

void Program::connectTrouble() {
    // A success after a failure is reported as "", which clears the window's notice.
    settings_.setFailureReport([this](const QString& message) { notice(message); });
    // The index works on without its file; the user is told once why it is not kept.
    QObject::connect(tagIndex_.get(), &library::TagIndex::trouble, form_.get(),
                     [this](const QString& message) { notice(message); });
}

void Program::keepPlayState() {
    const QString path = library::keptStatePath(options_.settings);
    if (!library::keepsState(
            library::readSetting(settings_, library::settingsKey("mp3dir", "resume")))) {
        QFile::remove(path); // nothing old comes back when it is turned on again
        return;
    }
    form_->chatCommands().KeepState(std::make_unique<library::StateFile>(path),
                                    [this](const QString& message) { notice(message); });
    end_.lastState = [this] { form_->chatCommands().KeepStateNow(); };
}

void Program::connectMediaPanel() {
    Form2& form = *form_;
    mediaPanel_ = std::make_unique<mpris::MprisService>(mpris::MprisDeps{
        *player_, [&form](const QString& command) { form.chatCommands().RunLocalCommand(command); },
        [&form] {
            form.showMainWindow();
            form.raise();
            form.activateWindow();
        },
        QStringLiteral(QUORVEL_APP_ID), [&form] { return form.chatCommands().shuffle(); },
        [&form] { return form.chatCommands().playlistRepeats(); },
        [&form] { return form.File1.folder(); },
        [&form](const QString& name) { form.chatCommands().PlaySong(name); },
        [this] { return commands::PlayingSongTags(*player_, form_->File1, tagIndex_.get()); }});
    form.chatCommands().setModeChangeHandler([this] { mediaPanel_->shownChanged(); });
    // The index may learn the open song's tags after it started (emitted on its thread).
    QObject::connect(tagIndex_.get(), &library::TagIndex::indexed, mediaPanel_.get(),
                     &mpris::MprisService::shownChanged);
    // Without a session bus the player runs as it always has.
    if (QString why; !mediaPanel_->registerOn(QDBusConnection::sessionBus(), &why))
        printError(QStringLiteral("media keys off: ") + why);
}

void Program::connectIrcRoom() {
    end_.beforeEnd = [this] {
        if (console_)
            console_->stopInput();
        chatclient::LeaveAndWait(*room_, chat_.exitDrainMs, chat_.exitDrainMs + kQuitGraceMs);
    };
    // A failure that retrying cannot mend: said, then on the console the end with status 1
    // (a service restarts or stops on it); with the window the user reads the reason there
    // and ends the program when done with it, closing the chat window.
    QObject::connect(room_.get(), &chatclient::ChatRoom::gaveUp, [this](const QString& reason) {
        if (console_) {
            // Said once: where the room's status line has just said it, only the end.
            printError(console_->printedLast(reason)
                           ? QStringLiteral("giving up on %1").arg(room_->roomName())
                           : reason);
            end_.endFailed();
            return;
        }
        if (chatWindow_) {
            chatWindow_->showNotice(reason);
            chatWindow_->installEventFilter(&endOnChatClose_);
        }
    });
    // An INVITE may still let us in after a refusal: then the window is the room's again.
    QObject::connect(room_.get(), &chatclient::ChatRoom::openChanged, [this](bool open) {
        if (open && chatWindow_) {
            chatWindow_->removeEventFilter(&endOnChatClose_);
            chatWindow_->showNotice(settings_.failure());
        }
    });
    ircRoom_->open();
    // The start-up announcement is meant for the channel: loading waits for it, bounded.
    if (!chatclient::WaitUntilOpen(*room_, chat_.startupWaitMs))
        emit room_->status(
            QStringLiteral("not in %1 yet: starting without it").arg(room_->roomName()));
}

void Program::load() {
    Form2& form = *form_;
    form.installEventFilter(&endOnClose_);
    // Said before the start announcement, whose waits run what is typed meanwhile: a
    // command that never returns (".pa") would otherwise hold the note back for good.
    if (options_.console)
        QObject::connect(&form, &Form2::folderListed, &form,
                         [&form] { printError(musicFolderNote(form.File1)); });
    form.Form_Load();
    // Loaded before the channel had us (refused until an INVITE, or slow to answer): the
    // start-up announcement, meant for the channel, is said once we are in. From the event
    // loop, since it waits, and not from inside the connection's signal.
    if (ircRoom_ && !room_->isOpen()) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(
            room_.get(), &chatclient::ChatRoom::openChanged, &form, [&form, once](bool open) {
                if (!open)
                    return;
                QObject::disconnect(*once);
                QTimer::singleShot(0, &form, [&form] {
                    form.chatCommands().AnnounceLoad();
                    form.chatCommands().PickUpKeptState();
                });
            });
    } else {
        form.chatCommands().PickUpKeptState();
    }
    form.show();
}

void Program::showChatWindow() {
    if (!chatWindow_)
        chatWindow_ = std::make_unique<chatclient::ChatWindow>(*client_);
    // Beside the player window, also after the window manager has moved it into place.
    beside_ = std::make_unique<PlaceBeside>(*chatWindow_, *form_);
    beside_->place();
    if (!settings_.failure().isEmpty())
        chatWindow_->showNotice(settings_.failure());
    // The local room is where a newcomer starts: in the empty entry line, what to type.
    if (!ircRoom_)
        chatWindow_->setEntryHint(QStringLiteral("try .play love, .pause, .help"));
    chatWindow_->show();
    keeper_ = std::make_unique<WindowKeeper>(*form_, *chatWindow_);
}

} // namespace app

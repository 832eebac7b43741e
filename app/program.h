#pragma once

#include "app/form2.h"
#include "app/listentap.h"
#include "app/options.h"
#include "app/placebeside.h"
#include "app/terminationsignals.h"
#include "app/windowkeeper.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/ircroom.h"
#include "commands/roomport.h"
#include "library/loudnessindex.h"
#include "library/settings.h"
#include "library/tagindex.h"
#include "mpris/mprisservice.h"
#include "player/songplayer.h"
#include "stream/broadcaster.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// The program's end: first whatever has to go out before it (the IRC room's queued lines
// and its QUIT, bounded), then the process ends at once.
class LeavingEnd : public commands::ProgramEnd {
  public:
    void endNow() override;
    // The same end after a failure that the user has been told of: status 1.
    void endFailed();
    std::function<void()> beforeEnd;
    // Writes what plays, for the next start.
    std::function<void()> lastState;
    // The end has begun (".exit", the exit area, a signal): it is only waiting for the room.
    bool underWay() const { return underWay_; }

  private:
    void keepState();
    void leaveFirst();
    bool underWay_ = false;
};

// Runs `run` when a watched object is closed.
class RunOnClose : public QObject {
  public:
    explicit RunOnClose(std::function<void()> run) : run_(std::move(run)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> run_;
};

// The running program: each subsystem built and wired in a step of its own, in the order
// the steps are called; the members are destroyed the other way round.
class Program {
  public:
    Program(const Options& options, const library::SettingsPlace& settingsPlace);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Builds everything and loads the window; an exit status when the program cannot run.
    std::optional<int> start();

  private:
    // The room (local, or an IRC channel) and the chat client signed on to it.
    std::optional<int> buildChat();
    // The audio output, listen along's stream, and the player that feeds both.
    std::optional<int> buildPlayer();
    // The tag index, the player window and the commands behind it.
    void buildWindow();
    // ".exit" by other means: Ctrl-D on a terminal, SIGTERM, SIGINT.
    void connectEnding();
    // The console, or the chat window shown early for an IRC room.
    void startFrontEnd();
    // Unsaved settings and an unkept tag index, told once.
    void connectTrouble();
    // What plays, kept for the next start and picked up after loading, unless the settings
    // turn that off.
    void keepPlayState();
    // Media keys and the desktop's media panel.
    void connectMediaPanel();
    // The IRC room's end, its failures, and the wait for the channel at start-up.
    void connectIrcRoom();
    // Loads the window (the start-up announcement) and shows it.
    void load();
    // Without the console: the chat window beside the player window.
    void showChatWindow();

    void endAsExitDoes();
    // Told on standard error and in the chat window, when there is one.
    void notice(const QString& message);

    const Options& options_;
    library::IniSettings settings_;
    ChatSetup chat_;
    PasswordSources passwords_;
    std::unique_ptr<chatclient::ChatRoom> room_;
    chatclient::IrcRoom* ircRoom_ = nullptr;
    std::unique_ptr<chatclient::ChatClient> client_;
    std::optional<ListenSetup> listen_;
    QString listenProblem_;
    std::unique_ptr<stream::Broadcaster> broadcaster_;
    std::unique_ptr<ListenTap> listenTap_;
    // Every song's loudness; outlives the player, which tells it what it measured.
    std::unique_ptr<library::LoudnessIndex> loudnessIndex_;
    std::unique_ptr<player::SongPlayer> player_;
    LeavingEnd end_;
    // The room as the commands and the window reach it: the chat client's windows.
    commands::HostlinkRoom roomPort_;
    std::unique_ptr<library::TagIndex> tagIndex_;
    std::unique_ptr<Form2> form_;
    bool ending_ = false;
    TerminationSignals terminationSignals_;
    std::unique_ptr<chatclient::ConsoleFrontEnd> console_;
    std::unique_ptr<chatclient::ChatWindow> chatWindow_;
    std::unique_ptr<mpris::MprisService> mediaPanel_;
    RunOnClose endOnChatClose_{[this] { endAsExitDoes(); }};
    // The player window has no close handler of its own: when the system closes it, the
    // program ends without an announcement, whatever other windows are open.
    RunOnClose endOnClose_{[] { commands::ProcessEnd().endNow(); }};
    std::unique_ptr<WindowKeeper> keeper_;
    std::unique_ptr<PlaceBeside> beside_;
};

} // namespace app

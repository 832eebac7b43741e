#pragma once

#include "commands/roomport.h"
#include "commands/writepacing.h"
#include "library/settings.h"
#include "library/songlist.h"
#include "library/loudnessindex.h"
#include "library/tagindex.h"
#include "player/mediaplayer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace stream {
class Broadcaster;
}

namespace library {
class StateStore;
}

namespace commands {

// Listen along, where the program has a stream server.
struct ListenAlong {
    stream::Broadcaster* broadcaster = nullptr; // null: not set up
    QString url;                                // the address posted in the room
    QString problem;                            // why not set up, when the settings are wrong
};

// "«¬» Quorvel Player ¬ "
QString ReplyPrefix();
QString CreditLine();
QString AdvertLine(const QString& downloadPageAddress);
// "«¬» loaded ¬ by NAME" and "«¬» unloaded ¬ by NAME", with the room's signed-on name.
QString LoadedLine(RoomPort& room);
QString UnloadedLine(RoomPort& room);

// The storage controls of the main window that the commands work with.
struct FormStore {
    QString Label1;           // the file name selected in File1, kept by a timer
    QString Label2;           // the last volume typed with ".vol"
    QStringList List1;        // the help list
    QStringList List2;        // matches of ".play" awaiting a choice
    QStringList List3;        // the room's members
    QStringList List4;        // members selected by ".x" or ".unx"
    QStringList RandFileList; // matches of ".ran"
    QString File;             // the song last chosen by ".ran"
    bool awaitingChoice = false;
};

// The 19 lines of the help list.
QStringList HelpLines();

// A command as its help shows it.
struct CommandHelp {
    QString word;  // ".play"
    QString usage; // ".play TEXT"
    QString help;  // what it does, one line
};
// Every command, in the order the help lists them.
QList<CommandHelp> CommandHelpList();
// The commands as the program's --help lists them, one "  USAGE  HELP" line each.
QString CommandUsageLines();
// The commands as the manual page lists them, a ".TP" entry each.
QString CommandManualEntries();

// Hides and shows the main window for ".min" and ".max".
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    // Hides the window; playback and commands go on.
    virtual void hideMainWindow() = 0;
    // Shows the window again.
    virtual void showMainWindow() = 0;
};

// Ends the program.
class ProgramEnd {
  public:
    virtual ~ProgramEnd() = default;
    // Ends the process at once: no handler that waits resumes. Tests may return.
    virtual void endNow() = 0;
};

// Flushes the standard streams and leaves the process with status 0.
class ProcessEnd : public ProgramEnd {
  public:
    void endNow() override;
};

struct CommandDeps {
    player::MediaPlayer& player;
    library::SongList& File1;
    library::Settings& settings;
    FormStore& form;
    ProgramEnd& end;
    // The room that the commands answer in and look at.
    RoomPort& room;
    QString downloadPageAddress;
    // Follows every listing of File1; songs whose names match nothing are looked for in its
    // tags. None: songs are found by their names only.
    library::TagIndex* tagIndex = nullptr;
    // Follows every listing of File1 and learns every song's loudness; the song to play next
    // is read ahead. None: songs are measured as they play.
    library::LoudnessIndex* loudnessIndex = nullptr;
};

// The chat command service: takes each chat line and runs the user's commands.
class ChatCommands {
  public:
    explicit ChatCommands(CommandDeps deps);
    ~ChatCommands();
    ChatCommands(const ChatCommands&) = delete;
    ChatCommands& operator=(const ChatCommands&) = delete;

    // Set once the main window exists; until then ".min" and ".max" only answer.
    void setWindowControl(WindowControl* window);
    // Set once at start: the stream that ".listen" starts, or why there is none. Its reports
    // are said in the room.
    void setListenAlong(ListenAlong listen);
    // Called after repeat or shuffle were switched.
    void setModeChangeHandler(std::function<void()> handler);
    // Whether passes play their songs in a random order.
    bool shuffle() const;
    // Whether a playlist starts over after its last song.
    bool playlistRepeats() const;
    // Plays the song of the music folder with this name (relative to the folder) and says
    // "playing [NAME]", or "[cannot play NAME]" when the player refuses it.
    void PlaySong(const QString& name);

    // The handler of the monitor's ChatMsg event.
    void Chat1_ChatMsg(const QString& Screen_Name, const QString& What_Said);
    // The same where the monitor tells who said the line when it arrived: the sender is
    // compared with the name signed on then, so that a rename between the line and its
    // reading (someone else taking the user's name, or the user taking a new one) changes
    // nothing; nobody signed on now still means nobody commands.
    void Chat1_ChatMsg(const QString& Screen_Name, const QString& What_Said,
                       const QString& Signed_On_Then);
    // Runs a command given on this desktop (the window's click areas, a media key, the
    // desktop's media panel) as the signed-on user's own line would run it, answers included.
    void RunLocalCommand(const QString& What_Said);

    void AnnounceLoad();
    void AnnounceCredits(int waitSeconds);
    void AnnounceUnload();
    // Selects a random song in File1, plays it and says so; never fails.
    void PlayRandomSong();
    // Sets the player's volume from the kept volume text, as ".vol" would, without a word.
    void ApplyKeptVolume();
    // Sets the player's loudness levelling from the settings file.
    void ApplyKeptLoudness();

    // Keeps what plays (the song and its place, the queue, the pass, the switches) in `store`
    // from PickUpKeptState() on; a failure or a kept state that is not used is told to
    // `report` in one line, and "" once writing works again. Set once at start.
    void KeepState(std::unique_ptr<library::StateStore> store,
                   std::function<void(const QString& message)> report, WritePacing pacing = {});
    // After the start-up announcement: takes up what was kept, as the event loop's next step.
    void PickUpKeptState();
    // Something outside the commands changed what plays (a click on the window).
    void NoteStateChange();
    // Writes what plays now, before the program ends.
    void KeepStateNow();

  private:
    struct Impl;
    Impl* d;
};

} // namespace commands

#pragma once

#include "app/clickarea.h"
#include "app/playerwatch.h"
#include "app/skinstyle.h"
#include "chatmonitor/chat.h"
#include "commands/chatcommands.h"
#include "library/settings.h"
#include "library/songlist.h"
#include "player/mediaplayer.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QLabel;
class QListView;

namespace app {

struct Form2Deps {
    player::MediaPlayer& player;
    library::Settings& settings;
    commands::ProgramEnd& end;
    commands::RoomPort& room; // where the commands and the click areas answer
    QString downloadPageAddress;
    // Follows the song list's listings; none: songs are found by their names only.
    library::TagIndex* tagIndex = nullptr;
    // Learns the songs' loudness; none: songs are measured as they play.
    library::LoudnessIndex* loudnessIndex = nullptr;
};

// One coordinate of a jump of the exit dance: a whole number of twips from 1 to
// extent - 200, picked by r (0 <= r < 1).
std::int64_t DancePosition(std::int64_t extentTwips, float r);

// The player's one window: the skinned, borderless, always-on-top player that the user
// sees, and the holder of the song list, the storage the chat commands work with, the
// two chat-room monitors and the two timers.
//
// Start-up: construct, call Form_Load(), then show(). The timers run after each change of
// the song list, not all the time.
class Form2 : public QWidget, public commands::WindowControl {
    Q_OBJECT
  public:
    explicit Form2(Form2Deps deps, QWidget* parent = nullptr);
    ~Form2() override;

    // Points the song list at the stored folder, pins the window on top, starts both
    // monitors, fills the help list, shows the count and announces the start; every
    // step that fails is skipped. The window stays hidden.
    void Form_Load();

    void Image1_Click(); // "adv"
    void Image2_Click(); // "Pause"
    void Image3_Click(); // "Random"
    void Image4_Click(); // "Stop"
    void Image5_Click(); // "Play"
    void Image6_Click(); // "exit"
    void Label1_Click();
    void Check1_Click();
    void Timer1_Timer();
    void Timer2_Timer();
    void Form_MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

    // Hides the window for ".min"; timers, monitors and the player go on.
    void hideMainWindow() override;
    // Shows the window again for ".max", still on top, where it was when hidden.
    void showMainWindow() override;

    library::SongList File1{library::SongList::Unlisted{}};
    commands::FormStore store;
    chatmonitor::Chat Chat1;
    chatmonitor::Chat Chat2;
    QTimer Timer1;
    QTimer Timer2;

    QListView* File1View = nullptr;
    QLabel* Label3 = nullptr;
    ClickArea* Image1 = nullptr;
    ClickArea* Image2 = nullptr;
    ClickArea* Image3 = nullptr;
    ClickArea* Image4 = nullptr;
    ClickArea* Image5 = nullptr;
    ClickArea* Image6 = nullptr;
    QCheckBox* Check1 = nullptr;
    // Over the painted knob, which has no other use: asks for the chat window.
    ClickArea* Knob = nullptr;

    commands::ChatCommands& chatCommands() { return commands_; }

  signals:
    // Loading has listed the music folder; the start announcement comes next.
    void folderListed();
    // The knob was clicked: the user wants the chat window (back).
    void chatWindowWanted();
    // ".min" hid the window.
    void mainWindowHidden();

  protected:
    // Hands the move to the window manager; false when it cannot take it.
    virtual bool startSystemMove();

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void PinOnTop();
    void BeginWindowDrag();
    void WindowDance();
    void buildControls();
    void syncSelectionToView(int index);
    // Runs both label timers now and for a moment after.
    void songListChanged();
    // The open song's row in the list, shown as playing; "" for none.
    void openSongChanged();

    PlayerWatch player_; // the list shows the open song
    library::Settings& settings_;
    commands::ProgramEnd& end_;
    commands::RoomPort& room_;
    commands::ChatCommands commands_;
    QImage skin_;
    QImage skin2x_; // made on the first paint on a scaled screen
    SkinStyle style_; // the controls, destroyed after it, let go of it first (~Form2)
    QPoint pressGlobal_;
    QPoint dragOffset_;
    QPoint hiddenAt_;
    bool hiddenByCommand_ = false;
    bool dragArmed_ = false; // pressed on the background; a move drags the window
    bool dragging_ = false;
    bool syncingSelection_ = false;
    QString openSong_; // its name in the list
    // A second of ticks after a change, so that one coming in steps is followed too.
    static constexpr int kLabelTicksAfterChange = 100;
    int ticksLeft_[2] = {0, 0};
};

} // namespace app

/*
 * Runs the Form2 window with simulated mouse clicks and real timer ticks against a fake player,
 * in-memory settings, a local chat room, and scripted waits and random numbers. The fixture merges
 * player calls and room lines into one log in the order they happened, and events() hands that log
 * out and empties it. A typical test calls startForm(), acts on a control, waits for a label timer
 * where the next step depends on it, and then compares events() with the expected sequence. Tests
 * that check loading itself call createForm() and Form_Load() instead, because startForm() throws
 * the start-up lines away.
 */
#include "app/form2.h"
#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "common/randompick.h"
#include "common/waits.h"
#include "desktop/desktop.h"
#include "library/memorysettings.h"
#include "library/memorystatestore.h"
#include "support/fakeplayer.h"
#include "support/scripted.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

// Counts the attempts to hand a move to the window manager, and has none.
class TestForm : public app::Form2 {
  public:
    using app::Form2::Form2;
    // Lets a test tell a press that asked for a window move from one that did not, even when the
    // position stays the same.
    int systemMoves = 0;

  protected:
    // Returning false leaves the moving to the form itself, so the drag test can measure the new
    // position without a window manager taking part.
    bool startSystemMove() override {
        ++systemMoves;
        return false;
    }
};

// Owns all that the form refers to. The form is made by the test, not by SetUp, so a test can
// change the settings or the song folder before the window reads them.
class Form2Test : public ::testing::Test {
  protected:
    // The client holds on to the room it is given, so the room is made first. The song folder is
    // stored in the settings here because Form_Load() looks it up later.
    void SetUp() override {
        desktop::ResetDesktop();
        room = std::make_unique<chatclient::LocalRoom>();
        client = std::make_unique<chatclient::ChatClient>(*room, QStringLiteral("Carl"));
        QObject::connect(client.get(), &chatclient::ChatClient::roomLine,
                         [this](const QString&, const QString& text) {
                             // Player calls are only recorded in a list, so those made before this
                             // line are moved to the log first. Without this, "stop, open, say"
                             // would come out with the spoken line ahead of the calls that
                             // preceded it.
                             takePlayerCalls();
                             log << QStringLiteral("say ") + text;
                         });
        ASSERT_TRUE(songs.isValid());
        makeSongs(songs.path(), {QStringLiteral("alpha.mp3"), QStringLiteral("bravo.mp3"),
                                 QStringLiteral("charlie.mp3")});
        settings.write(QStringLiteral("mp3dir"), QStringLiteral("dir"), songs.path());
    }

    // Takes the objects down in the reverse of their order of creation: the form first, then the
    // client, then the room the client refers to. The desktop is reset at both ends so that no
    // state passes from one test to the next.
    void TearDown() override {
        form.reset();
        client.reset();
        room.reset();
        desktop::ResetDesktop();
    }

    // The files are empty, which is enough because the list goes by names and the fake player
    // never decodes them. A failed assertion here leaves this helper, not the calling test.
    static void makeSongs(const QString& folder, const QStringList& names) {
        for (const QString& name : names) {
            QFile f(QDir(folder).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    // A second call builds the new form before the old one is destroyed, since the assignment
    // comes last. The dependencies are shared by both.
    void createForm() {
        form = std::make_unique<TestForm>(app::Form2Deps{player, settings, end, roomPort,
                                                         QStringLiteral("http://example.org/get")});
    }

    // Loads and shows the window as the program does, then forgets the start-up lines.
    void startForm() {
        createForm();
        form->Form_Load();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Moves playerSeen past the calls made while loading. Clearing the log alone would let
        // those calls turn up in the test's first events().
        takePlayerCalls();
        log.clear();
    }

    // Copies the calls added since the last look and leaves the player's own list whole. With
    // playerSeen at 2 and four calls recorded, calls 2 and 3 are appended and playerSeen becomes
    // 4.
    void takePlayerCalls() {
        for (qsizetype i = playerSeen; i < player.calls.size(); ++i)
            log << player.calls.at(i);
        playerSeen = player.calls.size();
    }

    // Player calls and room lines since the last look, in the order they happened.
    QStringList events() {
        // Calls made after the last room line are still waiting in the player's list, so they are
        // fetched before the log is copied.
        takePlayerCalls();
        QStringList out = log;
        log.clear();
        return out;
    }

    // Waits for the next timeout from now, not for one that has already passed. A timer that stays
    // asleep for five seconds fails the assertion.
    static void waitForTick(QTimer& timer) {
        QSignalSpy tick(&timer, &QTimer::timeout);
        ASSERT_TRUE(tick.wait(5000));
    }

    void clickSong(int row) {
        QListView* view = form->File1View;
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the view. The row has to be scrolled into sight, or the point falls outside.
        const QRect place = view->visualRect(form->File1.index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
    }

    static QString reply(const QString& text) { return commands::ReplyPrefix() + text; }
    QString songPath(const QString& name) const { return songs.path() + QLatin1Char('/') + name; }

    ScriptedTime time;
    // Declared after the time it points to, so it is destroyed first and the environment never
    // refers to a dead object. The random source and its scope below follow the same order.
    common::ScopedWaitEnvironment waits{&time, &time};
    ListedRandom random;
    common::ScopedRandomSource randomScope{&random};
    QTemporaryDir songs;
    std::unique_ptr<chatclient::LocalRoom> room;
    std::unique_ptr<chatclient::ChatClient> client;
    FakePlayer player;
    library::MemorySettings settings;
    RecordingEnd end;
    commands::HostlinkRoom roomPort;
    std::unique_ptr<TestForm> form;
    // Events not yet handed out by events(), oldest first.
    QStringList log;
    // Index of the first entry in player.calls that has not been copied to the log.
    qsizetype playerSeen = 0;
};

TEST_F(Form2Test, WindowIsABorderlessToolOfTheSkinSizeAndPinnedOnTopByLoading) {
    createForm();
    EXPECT_EQ(form->size(), QSize(252, 131));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quorvel"));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    // Qt::Tool is a value of several bits shared with other window types, not a single flag.
    // Testing it with a plain "and" would accept those too, so the hints are masked off and the
    // type is compared whole.
    EXPECT_EQ(form->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);

    form->Form_Load();
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // Loading pins the window but does not show it; showing is a separate step, as in startForm().
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(252, 131));
}

TEST_F(Form2Test, LoadingShowsTheStoredFolderFillsTheHelpListAndAnnounces) {
    createForm();
    form->Form_Load();

    EXPECT_EQ(form->File1.folder(), songs.path());
    EXPECT_EQ(form->Label3->text(), QStringLiteral("3"));
    EXPECT_EQ(form->store.List1, commands::HelpLines());
    ASSERT_EQ(form->store.List1.size(), 19);
    EXPECT_EQ(form->store.List1.first(), QString(33, QLatin1Char(' ')) +
                                             QStringLiteral("Mp\u00B3 Player Options") +
                                             QString(7, QLatin1Char(' ')));
    // The window was loaded without startForm(), so the two start-up lines are still in the log.
    EXPECT_EQ(events(),
              (QStringList{QStringLiteral("say ") + commands::CreditLine(),
                           QStringLiteral("say \u00AB\u00AC\u00BB loaded \u00AC by carl")}));
}

TEST_F(Form2Test, LoadingFallsBackOnTheCurrentFolder) {
    QTemporaryDir current;
    makeSongs(current.path(),
              {QStringLiteral("one.mp3"), QStringLiteral("two.MP3"), QStringLiteral("notes.txt")});
    const QString saved = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back at the end, before the
    // temporary folder is removed.
    ASSERT_TRUE(QDir::setCurrent(current.path()));

    struct Case {
        const char* name;
        QString stored;
    };
    for (const Case& c : {Case{"nothing stored", QString()},
                          Case{"missing folder", current.path() + QStringLiteral("/gone")}}) {
        SCOPED_TRACE(c.name);
        settings.write(QStringLiteral("mp3dir"), QStringLiteral("dir"), c.stored);
        createForm();
        form->Form_Load();
        // Compared as folders rather than as text, so a different spelling of the same path still
        // passes.
        EXPECT_EQ(QDir(form->File1.folder()), QDir(current.path()));
        // "one.mp3" and "two.MP3" count whatever the case of the extension, and "notes.txt" does
        // not, which gives 2.
        EXPECT_EQ(form->Label3->text(), QStringLiteral("2"));
        EXPECT_EQ(form->store.List1.size(), 19);
    }
    QDir::setCurrent(saved);
}

TEST_F(Form2Test, PlayStopsThenOpensTheSelectedSongAndSaysSo) {
    startForm();
    clickSong(1);
    // The selection reaches store.Label1 with a tick of Timer1, not with the click, so Play has to
    // wait for it to find the new song.
    waitForTick(form->Timer1);
    ASSERT_EQ(form->store.Label1, QStringLiteral("bravo.mp3"));

    QTest::mouseClick(form->Image5, Qt::LeftButton);
    EXPECT_EQ(events(),
              (QStringList{QStringLiteral("stop"),
                           QStringLiteral("open ") + songPath(QStringLiteral("bravo.mp3")),
                           QStringLiteral("say ") + reply(QStringLiteral("playing bravo.mp3"))}));
}

TEST_F(Form2Test, PlayWithNothingSelectedIsRefusedQuietly) {
    startForm();
    // With no song selected the path handed to the player is empty, and this makes the fake refuse
    // exactly that path. The expected "open " with nothing after it shows the attempt is still
    // made, while no line is said and the program goes on.
    player.refused << QString();
    waitForTick(form->Timer1);
    ASSERT_EQ(form->store.Label1, QString());

    QTest::mouseClick(form->Image5, Qt::LeftButton);
    EXPECT_EQ(events(), (QStringList{QStringLiteral("stop"), QStringLiteral("open ")}));
    EXPECT_EQ(end.ends, 0);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Form2Test, ButtonsSpeakAndActInTheirOrder) {
    struct Case {
        const char* name;
        // A pointer to member lets the table be built before the form exists; it is applied to the
        // live form in the loop below.
        app::ClickArea* TestForm::*area;
        QStringList expected;
    };
    const QString credit = QStringLiteral("say ") + commands::CreditLine();
    const std::vector<Case> cases{
        {"Stop speaks first",
         &TestForm::Image4,
         {QStringLiteral("say ") + reply(QStringLiteral("Stopped")), QStringLiteral("stop")}},
        {"Pause speaks after",
         &TestForm::Image2,
         {QStringLiteral("pause"), QStringLiteral("say ") + reply(QStringLiteral("Paused"))}},
        {"adv",
         &TestForm::Image1,
         {credit,
          QStringLiteral("say ") + commands::AdvertLine(QStringLiteral("http://example.org/get"))}},
    };
    startForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick((*form).*c.area, Qt::LeftButton);
        // events() also empties the log, so the next case starts from nothing.
        EXPECT_EQ(events(), c.expected);
    }
}

TEST_F(Form2Test, AdvWaitsAWholeSecondBetweenItsLines) {
    startForm();
    double creditAt = 0;
    // A second listener beside the fixture's, which notes the scripted clock at the moment the
    // credit line reaches the room.
    QObject::connect(client.get(), &chatclient::ChatClient::roomLine,
                     [&](const QString&, const QString& text) {
                         if (text == commands::CreditLine())
                             creditAt = time.now;
                     });
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    // The click returns after both lines have been said, so the difference spans the pause between
    // them. The bound is a lower one of half a second on the scripted clock.
    EXPECT_GE(time.now - creditAt, 0.5);
}

TEST_F(Form2Test, RandomMovesTheSelectionSoThatPlayTakesThatSong) {
    startForm();
    // A draw this close to 1 has to land on the last of the three songs, row 2, and not run past
    // the end of the list.
    random.values = {0.99f};
    QTest::mouseClick(form->Image3, Qt::LeftButton);
    const QStringList said = events();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_TRUE(said.first().startsWith(QStringLiteral("open ")));
    EXPECT_TRUE(said.last().startsWith(QStringLiteral("say ")));
    EXPECT_EQ(form->File1.selectedName(), QStringLiteral("charlie.mp3"));
    EXPECT_EQ(form->File1View->currentIndex().row(), 2);

    // The row was moved by the program and not by a click, yet it takes the same way to Play:
    // through store.Label1 at the next tick.
    waitForTick(form->Timer1);
    QTest::mouseClick(form->Image5, Qt::LeftButton);
    EXPECT_TRUE(
        events().contains(QStringLiteral("open ") + songPath(QStringLiteral("charlie.mp3"))));
}

TEST_F(Form2Test, LabelsFollowTheSongListWithinOneTick) {
    startForm();
    clickSong(2);
    EXPECT_EQ(form->File1.selectedIndex(), 2);
    waitForTick(form->Timer1);
    EXPECT_EQ(form->store.Label1, QStringLiteral("charlie.mp3"));

    QTemporaryDir other;
    makeSongs(other.path(), {QStringLiteral("x.mp3"), QStringLiteral("y.mp3"),
                             QStringLiteral("z.mp3"), QStringLiteral("w.mp3")});
    ASSERT_TRUE(form->File1.setFolder(other.path()));
    waitForTick(form->Timer2);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("4"));
    waitForTick(form->Timer1);
    // The new folder starts without a selection, so the name of the song chosen in the old one
    // must not linger.
    EXPECT_EQ(form->store.Label1, QString());

    makeSongs(other.path(), {QStringLiteral("v.mp3")});
    // The added file is so far on disk alone; refresh() reads the folder again, and the count goes
    // from 4 to 5.
    form->File1.refresh();
    waitForTick(form->Timer2);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("5"));
}

// With nothing changing the label timers sleep; a change wakes them.
TEST_F(Form2Test, LabelTimersSleepWhileNothingChanges) {
    startForm();
    const QDeadlineTimer limit(10000);
    // qWait() keeps the event loop running, so the timers can tick and find nothing to do. The
    // limit keeps a timer that never sleeps from hanging the test.
    while ((form->Timer1.isActive() || form->Timer2.isActive()) && !limit.hasExpired())
        QTest::qWait(50);
    EXPECT_FALSE(form->Timer1.isActive());
    EXPECT_FALSE(form->Timer2.isActive());
    clickSong(0);
    // Checked straight after the click, before the event loop waits again: the change itself has
    // to start the timer.
    EXPECT_TRUE(form->Timer1.isActive());
    waitForTick(form->Timer1);
    EXPECT_EQ(form->store.Label1, QStringLiteral("alpha.mp3"));
}

TEST_F(Form2Test, MuteBoxSetsAndClearsMuteAndIgnoresTheChatCommands) {
    startForm();
    EXPECT_EQ(form->Check1->checkState(), Qt::Unchecked);
    form->chatCommands().Chat1_ChatMsg(QStringLiteral("Carl"), QStringLiteral(".mute"));
    EXPECT_EQ(form->Check1->checkState(), Qt::Unchecked);
    // Throws away what the chat command logged, so that the comparison at the end sees the box's
    // own calls.
    events();

    const QPoint box = form->Check1->rect().center();
    QTest::mouseClick(form->Check1, Qt::LeftButton, {}, box);
    EXPECT_EQ(form->Check1->checkState(), Qt::Checked);
    EXPECT_TRUE(player.muted);
    QTest::mouseClick(form->Check1, Qt::LeftButton, {}, box);
    EXPECT_EQ(form->Check1->checkState(), Qt::Unchecked);
    EXPECT_FALSE(player.muted);
    // The box acts on the player without saying anything in the room, so no "say" entry stands
    // between the two calls.
    EXPECT_EQ(events(), (QStringList{QStringLiteral("mute 1"), QStringLiteral("mute 0")}));
}

// The list's slim scroll bar has no arrows: its handle runs from end to end, and a click
// beside the handle turns a page.
TEST_F(Form2Test, SongListScrollBarHandleRunsTheWholeBar) {
    // Gives song00.mp3 to song29.mp3. With the three songs from SetUp the list holds 33 rows,
    // enough to need scrolling.
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many << QStringLiteral("song%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
    makeSongs(songs.path(), many);
    startForm();
    QScrollBar* bar = form->File1View->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->width(), 8);
    // The option is filled in by hand because the scroll bar's own initStyleOption() is protected.
    // The style then answers with the rectangle it would use for the handle at the present value.
    const auto handle = [bar] {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.pageStep = bar->pageStep();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                            QStyle::SC_ScrollBarSlider, bar);
    };
    // With an arrow button at the top, the handle would start below it and not at 0.
    EXPECT_EQ(handle().top(), 0);
    EXPECT_GE(handle().height(), 14);
    // The point is in the middle of the 8 pixel width and just above the lower end, well clear of
    // the handle at the top. The value therefore goes from 0 to one page step.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(4, bar->height() - 2));
    EXPECT_EQ(bar->value(), bar->pageStep());
    bar->setValue(bar->maximum());
    // QRect::bottom() is the last row inside the rectangle, so a handle that touches the end of
    // the bar gives height minus 1.
    EXPECT_EQ(handle().bottom(), bar->height() - 1);
}

TEST_F(Form2Test, OnlyTheBareBackgroundDragsTheWindow) {
    startForm();
    // Presses on the target, moves by (30, 20) and returns how far the window went. The result is
    // (0, 0) when the press did not start a drag.
    const auto dragFrom = [&](QWidget* target, QPoint at) {
        const QPoint start = form->pos();
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        // Worked out before the window can move. Once it has moved, the same local point would map
        // to another place on the screen.
        const QPoint global = target->mapToGlobal(at) + QPoint(30, 20);
        QMouseEvent move(QEvent::MouseMove, form->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        // The move is sent straight to the form even when a control was pressed. A window that
        // stays put thus shows that the form did not take the press for its own, not merely that
        // the control kept the move to itself.
        QApplication::sendEvent(form.get(), &move);
        // Off the pressed control, so that no click area fires.
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(global));
        return form->pos() - start;
    };

    const std::vector<std::pair<const char*, QWidget*>> controls{
        {"File1", form->File1View->viewport()},
        {"Label3", form->Label3},
        {"Check1", form->Check1},
        {"Image1", form->Image1},
        {"Image2", form->Image2},
        {"Image3", form->Image3},
        {"Image4", form->Image4},
        {"Image5", form->Image5},
        {"Image6", form->Image6},
        {"Knob", form->Knob}};
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dragFrom(control, control->rect().center()), QPoint(0, 0));
    }
    // The controls must not even ask for a system move, which an unchanged position alone would
    // not show.
    EXPECT_EQ(form->systemMoves, 0);
    EXPECT_EQ(form->Check1->checkState(), Qt::Unchecked);
    EXPECT_EQ(events(), QStringList());

    for (const QPoint bare : {QPoint(240, 118), QPoint(2, 2), QPoint(100, 100)}) {
        SCOPED_TRACE(bare.x());
        // Guards the premise: if a control were later laid over this point, the drag would test
        // that control and not the background.
        ASSERT_EQ(form->childAt(bare), nullptr);
        EXPECT_EQ(dragFrom(form.get(), bare), QPoint(30, 20));
    }
    // One attempt for each of the three bare points, made before the form falls back on moving
    // itself.
    EXPECT_EQ(form->systemMoves, 3);
}

// The song list shows which song is open: its row in the skin's accent colour, and no other.
TEST_F(Form2Test, TheListShowsTheOpenSong) {
    startForm();
    // Finds the rows drawn in the accent colour by counting pixels in a picture of the list, so it
    // tests what is painted and not what the model reports.
    const auto accentRows = [&] {
        QListView* view = form->File1View;
        const QImage shot = view->viewport()->grab().toImage();
        QList<int> rows;
        for (int row = 0; row < form->File1.count(); ++row) {
            // A row partly out of sight is cut to the picture, so that no pixel outside the image
            // is read.
            const QRect place = view->visualRect(form->File1.index(row, 0)) &
                                QRect(QPoint(0, 0), shot.size() / shot.devicePixelRatio());
            int lit = 0;
            for (int y = place.top(); y <= place.bottom(); ++y)
                for (int x = place.left(); x <= place.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // Strong blue with weak red counts as accent. White also has strong blue, but
                    // its red of 255 rules it out.
                    lit += c.blue() > 200 && c.red() < 150 ? 1 : 0;
                }
            // Text in the accent colour, not a selected row's accent background.
            if (lit > 5 && lit < place.width() * place.height() / 2)
                rows << row;
        }
        return rows;
    };
    EXPECT_EQ(accentRows(), QList<int>());
    form->chatCommands().RunLocalCommand(QStringLiteral(".play charlie"));
    QCoreApplication::processEvents();
    EXPECT_EQ(accentRows(), QList<int>{2});
    form->chatCommands().RunLocalCommand(QStringLiteral(".play alpha"));
    form->File1.setSelectedIndex(1); // the open song need not be the selected one
    QCoreApplication::processEvents();
    EXPECT_EQ(accentRows(), QList<int>{0});
}

// A quick click on the background is no drag: handed to the window manager at the press, a
// move would follow the pointer after the release until the next click (openbox does so).
TEST_F(Form2Test, AClickOnTheBackgroundMovesNothing) {
    startForm();
    const QPoint start = form->pos();
    for (const QPoint bare : {QPoint(240, 118), QPoint(2, 2)}) {
        SCOPED_TRACE(bare.x());
        QTest::mousePress(form.get(), Qt::LeftButton, {}, bare);
        QTest::mouseRelease(form.get(), Qt::LeftButton, {}, bare);
        // The pointer goes on without a button.
        const QPoint global = form->mapToGlobal(bare) + QPoint(40, 30);
        // Neither the button nor the held buttons are set, as when the pointer passes over after a
        // release. The form must not treat it as the rest of a drag.
        QMouseEvent move(QEvent::MouseMove, form->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &move);
    }
    EXPECT_EQ(form->systemMoves, 0);
    EXPECT_EQ(form->pos(), start);
}

// The window is a picture with controls on it: a dark system theme (with larger text, too)
// changes none of its pixels, neither in a window made under it nor in one that sees it arrive.
TEST_F(Form2Test, TheWindowKeepsTheSkinsColoursUnderADarkTheme) {
    startForm();
    clickSong(1); // a selected row too
    // The reference picture. The two later ones are taken with the same row selected, so a
    // difference can come from the theme alone.
    const QImage light = form->grab().toImage();
    const QPalette before = QApplication::palette();
    QPalette dark;
    // Sets the active, inactive and disabled groups alike, so the theme's colours apply whichever
    // state a control is drawn in.
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        const auto g = QPalette::ColorGroup(group);
        dark.setColor(g, QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(g, QPalette::WindowText, Qt::white);
        dark.setColor(g, QPalette::Base, QColor(0x10, 0x10, 0x10));
        dark.setColor(g, QPalette::Text, Qt::white);
        dark.setColor(g, QPalette::Button, QColor(0x30, 0x30, 0x30));
        dark.setColor(g, QPalette::ButtonText, Qt::white);
        dark.setColor(g, QPalette::Highlight, QColor(0xff, 0x80, 0x00));
        dark.setColor(g, QPalette::HighlightedText, Qt::white);
    }
    QApplication::setPalette(dark);
    const QFont usualFont = QApplication::font();
    QFont themeFont = usualFont; // a theme with larger text too
    themeFont.setPointSizeF(usualFont.pointSizeF() * 1.5);
    QApplication::setFont(themeFont);
    QCoreApplication::processEvents();
    const QImage changed = form->grab().toImage();
    // The window is destroyed first, so the next one is built from scratch with the dark palette
    // and large font already in force.
    form.reset();
    startForm();
    clickSong(1);
    const QImage madeDark = form->grab().toImage();
    // Palette and font belong to the whole application, so they are put back before the checks and
    // later tests get the usual ones.
    QApplication::setPalette(before);
    QApplication::setFont(usualFont);
    EXPECT_TRUE(changed == light) << "the running window took the theme's colours";
    EXPECT_TRUE(madeDark == light) << "a window made under the theme took its colours";
}

TEST_F(Form2Test, ExitAnnouncesDancesWithinTheScreenAndEnds) {
    startForm();
    QScreen* screen = form->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->geometry();
    // Twips per pixel: an inch has 1440 twips, so a screen of 96 dots per inch gives 15.
    const double perPixel = 1440.0 / screen->logicalDotsPerInch();
    // Holds both ends of the range, 0 and the largest float below 1, so the window is sent to the
    // extreme corners as well as to places between.
    random.values = {0.0f, 0.99999994f, 0.5f, 0.25f, 0.99999994f, 0.0f, 0.7f};

    std::vector<QPoint> places;
    // The position is noted whenever the scripted time pumps events, which catches the places the
    // window passes through and not just the last.
    time.onPump = [&] { places.push_back(form->pos()); };
    // Called directly and not by a mouse click, because the end of the program is an exception
    // here and Qt does not support exceptions thrown through its event handling.
    EXPECT_THROW(form->Image6_Click(), ProgramEnded);
    // The callback holds a reference to the local list of places, so it is removed once the dance
    // is over.
    time.onPump = nullptr;

    EXPECT_EQ(end.ends, 1);
    EXPECT_EQ(random.reseeds, 70);
    const QStringList said = events();
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said.at(0), QStringLiteral("say ") + commands::CreditLine());
    EXPECT_EQ(said.at(1), QStringLiteral("say \u00AB\u00AC\u00BB unloaded \u00AC by carl"));

    ASSERT_FALSE(places.empty());
    std::set<std::pair<int, int>> seen;
    for (const QPoint p : places) {
        const double xTwips = (p.x() - area.left()) * perPixel;
        const double yTwips = (p.y() - area.top()) * perPixel;
        seen.insert({p.x(), p.y()});
        EXPECT_GE(xTwips, 0);
        // The limit is the screen's width in twips less 200, plus one pixel for rounding. At 1920
        // pixels and 15 twips each that is 28800 - 200 + 15 = 28615.
        EXPECT_LE(xTwips, area.width() * perPixel - 200 + perPixel);
        EXPECT_GE(yTwips, 0);
        EXPECT_LE(yTwips, area.height() * perPixel - 200 + perPixel);
    }
    // Staying inside the screen would also hold for a window that never moved, so at least three
    // different places are required.
    EXPECT_GE(seen.size(), 3u);
}

// The results fit (extent - 200) * r + 1 with the fraction cut off: 28600 * 0.5 + 1 = 14301. For
// an extent of 100000000 and r just below 1, the product falls about 6 short of 99999800, giving
// 99999795. A float cannot hold that number, as its steps are 8 wide there, so this case catches
// arithmetic done in single precision.
TEST(DancePosition, StaysWithinOneAndTheExtentLessTwoHundred) {
    struct Case {
        std::int64_t extent;
        float r;
        std::int64_t expected;
    };
    const float justBelowOne = 0.99999994f;
    for (const Case& c :
         {Case{28800, 0.0f, 1}, Case{28800, 0.5f, 14301}, Case{28800, justBelowOne, 28600},
          Case{16200, justBelowOne, 16000}, Case{40000, justBelowOne, 39800},
          Case{100000000, justBelowOne, 99999795}, Case{100000000, 0.0f, 1}}) {
        SCOPED_TRACE(c.extent);
        EXPECT_EQ(app::DancePosition(c.extent, c.r), c.expected);
    }
}

using library::KeptState;

// What the window's Play area and mute box change is kept, without a command.
TEST_F(Form2Test, WhatTheAreasChangeIsKept) {
    startForm();
    auto owned = std::make_unique<library::MemoryStateStore>();
    // Ownership passes to the chat commands below; this reference is kept to look into the store
    // while the form lives.
    library::MemoryStateStore& store = *owned;
    form->chatCommands().KeepState(std::move(owned), nullptr, commands::WritePacing{5, 10000});
    form->chatCommands().PickUpKeptState();
    QCoreApplication::processEvents();

    clickSong(1);
    waitForTick(form->Timer1);
    // Written a moment after the change: well before the clock's write of a song that plays.
    const auto keptSoon = [&store](const std::function<bool(const KeptState&)>& holds) {
        // Polls for up to two seconds. qWait() runs the event loop in between, without which a
        // delayed write could not happen.
        QDeadlineTimer deadline(2000);
        while (!holds(store.kept()) && !deadline.hasExpired())
            QTest::qWait(5);
        // Asks once more after the loop, so a write that arrives with the last wait still counts.
        return holds(store.kept());
    };
    QTest::mouseClick(form->Image5, Qt::LeftButton);
    // The song is kept by its name alone, without the folder.
    EXPECT_TRUE(keptSoon([](const KeptState& s) { return s.song == QLatin1String("bravo.mp3"); }));
    const QPoint box = form->Check1->rect().center();
    QTest::mouseClick(form->Check1, Qt::LeftButton, {}, box);
    EXPECT_TRUE(keptSoon([](const KeptState& s) { return s.mute; }));
}

} // namespace

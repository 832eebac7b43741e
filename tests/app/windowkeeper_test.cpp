/*
 * Checks that the player window and the chat window do not leave the user without a window:
 * closing or hiding one brings the other back if it was out of sight. The fixture shows both
 * windows and joins them with a keeper; the tests then close the chat window, click the knob or
 * give the form typed commands, and look at visibility and position. The last test needs no
 * windows and checks the placement arithmetic alone.
 */
#include "app/form2.h"
#include "app/placebeside.h"
#include "app/windowkeeper.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/localroom.h"
#include "desktop/desktop.h"
#include "library/memorysettings.h"
#include "support/fakeplayer.h"
#include "support/scripted.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The player window and the chat window as the program shows them, with the keeper.
class WindowKeeperTest : public ::testing::Test {
  protected:
    // The order follows the references: the chat window is built on the client, and the keeper on
    // both windows. The wait at the end makes sure the player window is really on screen before a
    // test moves or clicks it.
    void SetUp() override {
        desktop::ResetDesktop();
        client = std::make_unique<chatclient::ChatClient>(room, QStringLiteral("Carl"));
        form = std::make_unique<app::Form2>(app::Form2Deps{
            player, settings, end, roomPort, QStringLiteral("http://example.org/get")});
        form->Form_Load();
        form->show();
        chat = std::make_unique<chatclient::ChatWindow>(*client);
        chat->show();
        keeper = std::make_unique<app::WindowKeeper>(*form, *chat);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Takes things down in reverse, so nothing outlives what it was built on. Doing it here, not
    // in the destructor, lets the desktop reset come after the windows are gone.
    void TearDown() override {
        keeper.reset();
        chat.reset();
        form.reset();
        client.reset();
        desktop::ResetDesktop();
    }

    // Hands the line straight to the form's command handler as Carl's, without sending it through
    // the room.
    void type(const char* line) {
        form->chatCommands().Chat1_ChatMsg(QStringLiteral("Carl"), QString::fromUtf8(line));
    }

    ScriptedTime time;
    // Holds pointers to the scripted time, which must therefore be declared before it and be
    // destroyed after it.
    common::ScopedWaitEnvironment waits{&time, &time};
    chatclient::LocalRoom room;
    std::unique_ptr<chatclient::ChatClient> client;
    FakePlayer player;
    library::MemorySettings settings;
    RecordingEnd end;
    commands::HostlinkRoom roomPort;
    std::unique_ptr<app::Form2> form;
    std::unique_ptr<chatclient::ChatWindow> chat;
    std::unique_ptr<app::WindowKeeper> keeper;
};

TEST_F(WindowKeeperTest, ClosingTheChatWindowShowsAHiddenPlayerWindowWhereItWas) {
    // A position unlike any default shows that the window returns to its old place, not just to
    // some place.
    form->move(321, 123);
    type(".min");
    ASSERT_FALSE(form->isVisible());
    EXPECT_TRUE(chat->close());
    EXPECT_FALSE(chat->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pos(), QPoint(321, 123));
}

TEST_F(WindowKeeperTest, ClosingTheChatWindowLeavesAVisiblePlayerWindowAlone) {
    chat->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(chat->isVisible());
}

TEST_F(WindowKeeperTest, TheKnobOpensTheChatWindowAgainAndDragsNothing) {
    chat->close();
    const QPoint before = form->pos();
    // The click point is in the knob's own coordinates. Since the form can be dragged, its
    // position is compared afterwards to show that the click was not taken as a drag.
    QTest::mouseClick(form->Knob, Qt::LeftButton, {}, form->Knob->rect().center());
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(form->pos(), before);
    // The six click areas and the drag surface keep their places.
    for (QWidget* area :
         {form->Image1, form->Image2, form->Image3, form->Image4, form->Image5, form->Image6})
        EXPECT_FALSE(area->geometry().intersects(form->Knob->geometry()));
    // A null result means no child widget covers this point, so a mouse press there reaches the
    // form itself.
    EXPECT_EQ(form->childAt(QPoint(100, 100)), nullptr);
}

// With the chat window already closed, hiding the player would leave nothing visible.
TEST_F(WindowKeeperTest, HidingThePlayerWindowBringsBackAClosedChatWindow) {
    chat->close();
    type(".min");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(chat->isVisible());
}

TEST_F(WindowKeeperTest, MinThenMaxShowsThePlayerWindowWhereTheUserLeftIt) {
    form->move(400, 250);
    type(".min");
    // Whatever the platform does with a hidden window's place meanwhile.
    form->move(0, 0);
    type(".max");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pos(), QPoint(400, 250));
    // A second .max meets a window that is already visible and must not move it.
    type(".max");
    EXPECT_EQ(form->pos(), QPoint(400, 250));
}

} // namespace

namespace {

// The chat window's place beside the player window: right of it where the screen has room,
// else left of it, and on the screen in any case.
TEST(BesidePlace, RightElseLeftAndAlwaysOnTheScreen) {
    const QRect screen(0, 0, 1024, 768);
    const QSize chat(360, 300);
    // The expected places imply a gap of 12. First case: 100 + 252 + 12 = 364, and 364 + 360 fits
    // in 1024. Second: 964 + 360 does not fit, so left, 700 - 12 - 360 = 328. Third: the height
    // limits y to 768 - 300 = 468. Fourth: the right overflows and the left would be -72, so x
    // becomes 1024 - 360 = 664, overlapping the player.
    const struct {
        const char* name;
        QRect player;
        QPoint expected;
    } cases[] = {
        {"room on the right", QRect(100, 200, 252, 131), QPoint(364, 200)},
        {"no room on the right", QRect(700, 50, 252, 131), QPoint(328, 50)},
        {"low on the screen", QRect(100, 700, 252, 131), QPoint(364, 468)},
        {"no room on either side", QRect(300, 0, 600, 131), QPoint(664, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::besidePlace(c.player, chat, screen), c.expected);
    }
}

} // namespace

/*
 * Covers how the link finds the chat client's windows by walking class names and captions, and how
 * it types into a room. FakeClient builds the client's window tree on the shared desktop and
 * records what each room is told. The walk follows stacking order, so tests raise windows to
 * decide which one is met first.
 */
#include "hostlink/hostlink.h"

#include "desktop/ansi.h"
#include "fakeclient.h"

#include <gtest/gtest.h>

using namespace desktop;
using testing_support::FakeClient;

namespace {

class ChatWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetDesktop(); }
    void TearDown() override { ResetDesktop(); }
};

TEST_F(ChatWindowTest, NothingIsFoundWithoutTheClient) {
    EXPECT_EQ(hostlink::LocateChatWindow(), 0u);
    EXPECT_EQ(hostlink::SignedOnName(), QString());
    EXPECT_EQ(hostlink::LocateMemberInfoWindow(), 0u);
    // With no room to write to, the call must simply return.
    hostlink::SendChatLine(QStringLiteral("hello"));
}

TEST_F(ChatWindowTest, ChildWindowsOutsideTheMdiAreaAreNotSearched) {
    // Without the area, a search from handle 0 would reach these top-level windows.
    const DWORD pid = CreateProcessSpace();
    // The frame exists but has no MDI area, and the other window is top-level rather than a child
    // of it.
    CreateWindowA("AOL Frame25", "Client", 0, pid);
    CreateWindowA("AOL Child", "Welcome, Bob!", 0, pid);
    EXPECT_EQ(hostlink::LocateChatWindow(), 0u);
    EXPECT_EQ(hostlink::SignedOnName(), QString());
}

// Each run leaves out one class of control that a window needs to pass as a chat room.
class MissingControlTest : public ChatWindowTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingControlTest, RoomLackingAControlIsPassedOver) {
    FakeClient client;
    std::vector<const char*> classes;
    for (const char* cls : FakeClient::kRoomClasses) {
        if (qstrcmp(cls, GetParam()) != 0)
            classes.push_back(cls);
    }
    auto full = client.addRoom();
    auto lacking = client.addRoom(classes);
    // Puts the incomplete room first in the walk; otherwise the full one would be found without
    // the other ever being examined.
    BringWindowToTop(lacking->window);

    EXPECT_EQ(hostlink::LocateChatWindow(), full->window);
    hostlink::SendChatLine(QStringLiteral("hi"));
    EXPECT_EQ(full->said, QList<QByteArray>{"hi"});
}

INSTANTIATE_TEST_SUITE_P(EachControl, MissingControlTest,
                         ::testing::Values("RICHCNTL", "_AOL_Listbox", "_AOL_Icon", "_AOL_Static"));

// No room is remembered between calls: every line looks up the window again, so raising another
// room redirects the next line.
TEST_F(ChatWindowTest, WithTwoRoomsLinesGoToTheFirstInTheWalk) {
    FakeClient client;
    auto older = client.addRoom();
    auto newer = client.addRoom();

    hostlink::SendChatLine(QStringLiteral("one"));
    BringWindowToTop(newer->window);
    hostlink::SendChatLine(QStringLiteral("two"));

    EXPECT_EQ(older->said, QList<QByteArray>{"one"});
    EXPECT_EQ(newer->said, QList<QByteArray>{"two"});
}

TEST_F(ChatWindowTest, SendChatLineReplacesUnfinishedTextAndSendsInTheCodePage) {
    FakeClient client;
    auto room = client.addRoom();
    // Text the user had begun to type; it must not end up joined to the line that is sent.
    room->entryText = "half-typed";
    const QString line = QStringLiteral("«¬» Quorvel Player ¬ [Zoë – €]");

    hostlink::SendChatLine(line);

    // Exactly one line arrives, so the half-typed text was not sent on its own either.
    ASSERT_EQ(room->said.size(), 1);
    EXPECT_EQ(room->said[0], toAnsi(line));
    EXPECT_EQ(fromAnsi(room->said[0]), line);
}

TEST_F(ChatWindowTest, RoomWithoutAnEntryBoxGetsNothing) {
    FakeClient client;
    auto room = client.addRoom({"RICHCNTL", "_AOL_Listbox", "_AOL_Icon", "_AOL_Static"});
    // The entry box is not among the controls that identify a room, so the room is found and the
    // line is still lost.
    ASSERT_EQ(hostlink::LocateChatWindow(), room->window);
    hostlink::SendChatLine(QStringLiteral("lost"));
    EXPECT_TRUE(room->said.isEmpty());
}

TEST_F(ChatWindowTest, WindowCaptionDecodesTheCodePage) {
    FakeClient client;
    // These bytes are not valid UTF-8 and are therefore read as Windows-1252.
    const HWND child = client.addChild("Caf\xE9 \x80");
    EXPECT_EQ(hostlink::WindowCaption(child), QStringLiteral("Café €"));
    EXPECT_EQ(hostlink::WindowCaption(client.addChild("")), QString());
    EXPECT_EQ(hostlink::WindowCaption(0), QString());
}

// Captions are added in this order and none is raised, so the first matching one decides.
struct CaptionCase {
    std::vector<const char*> captions; // in walk order
    const char* name;
};

class SignedOnNameTest : public ChatWindowTest,
                         public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(SignedOnNameTest, ReadsTheFirstWelcomeCaption) {
    FakeClient client;
    // An ordinary room is present as well, and its caption must not be taken for a welcome.
    client.addRoom();
    for (const char* caption : GetParam().captions)
        client.addChild(caption);
    EXPECT_EQ(hostlink::SignedOnName(), QString::fromUtf8(GetParam().name));
}

// The name runs from behind "Welcome, " to the first exclamation mark, or to the end if there is
// none. The prefix is compared exactly: a small w or a missing space is no match, and the walk
// goes on to the next caption.
INSTANTIATE_TEST_SUITE_P(
    Captions, SignedOnNameTest,
    ::testing::Values(CaptionCase{{"Welcome, Bob!"}, "Bob"}, CaptionCase{{"Welcome, !"}, ""},
                      CaptionCase{{"welcome, Bob!"}, ""},
                      CaptionCase{{"welcome, Bob!", "Welcome, Ann!"}, "Ann"},
                      CaptionCase{{"Lobby", "Welcome, Ann!", "Welcome, Bob!"}, "Ann"},
                      CaptionCase{{"Welcome, Bob! Enjoy!"}, "Bob"},
                      CaptionCase{{"Welcome, Bob"}, "Bob"}, CaptionCase{{"Welcome,Bob!"}, ""},
                      CaptionCase{{"Welcome, Zo\xEB!"}, "Zoë"}, CaptionCase{{}, ""}));

TEST_F(ChatWindowTest, ClientClosedLeavesNothingToFind) {
    {
        FakeClient client;
        auto room = client.addRoom();
        client.addChild("Welcome, Bob!");
        ASSERT_EQ(hostlink::SignedOnName(), QStringLiteral("Bob"));
        // Closing the frame takes the room and the welcome window with it, while the FakeClient
        // object is still alive.
        DestroyWindow(client.frame());
    }
    EXPECT_EQ(hostlink::SignedOnName(), QString());
    EXPECT_EQ(hostlink::LocateChatWindow(), 0u);
    hostlink::SendChatLine(QStringLiteral("nobody hears"));
}

} // namespace

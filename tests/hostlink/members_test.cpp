/*
 * Tests the host link's member functions against a FakeClient: counting and collecting names,
 * finding the info window, and toggling a member's ignore box by index or by name. Each test
 * starts on a reset desktop with one room and a welcome window that supplies the signed-on name,
 * Bob. The calls under test go through window messages and process memory, and the results are
 * read back from the Room the client shares with the fixture. Closing an info window is posted, so
 * tests drain the event queue before checking that it is gone.
 */
#include "hostlink/hostlink.h"

#include "fakeclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace desktop;
using testing_support::FakeClient;

namespace {

class MembersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset has to come before the client, whose constructor already creates windows on
        // the desktop.
        ResetDesktop();
        client = std::make_unique<FakeClient>();
        room = client->addRoom();
        client->addChild("Welcome, Bob!");
    }
    void TearDown() override {
        // Let the posted close of the info window reach the client before it goes.
        drain();
        // Checked after every test, so a path that returns early without closing its process
        // handle fails here, whatever else the test looked at.
        EXPECT_EQ(OpenProcessHandleCount(), 0);
        ResetDesktop();
    }

    void addMembers(std::initializer_list<const char*> names) {
        for (const char* name : names)
            client->addMember(*room, QString::fromUtf8(name));
    }
    FakeClient::Member& member(int index) { return room->memberList[std::size_t(index)]; }

    // Several rounds are run because handling one event may post another.
    static void drain() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::unique_ptr<FakeClient> client;
    std::shared_ptr<FakeClient::Room> room;
};

TEST_F(MembersTest, CountsTheRoomsMembers) {
    addMembers({"Bob", "Ann", "Cy"});
    EXPECT_EQ(hostlink::ChatMemberCount(), 3);
    DestroyWindow(room->window);
    EXPECT_EQ(hostlink::ChatMemberCount(), 0);
}

// Names are appended, so "kept" stays in front. With false only the exact "Bob" is left out, while
// "bob" and "BOB" stay; with true it is listed too.
TEST_F(MembersTest, CollectLeavesOutExactlyTheSignedOnName) {
    addMembers({"ann", "Bob", "bob", "BOB", "Cy"});
    QStringList others{QStringLiteral("kept")};
    hostlink::CollectChatMembers(others, false);
    EXPECT_EQ(others, QStringList({"kept", "ann", "bob", "BOB", "Cy"}));

    QStringList everyone;
    hostlink::CollectChatMembers(everyone, true);
    EXPECT_EQ(everyone, QStringList({"ann", "Bob", "bob", "BOB", "Cy"}));
}

// The first name has exactly 16 characters and stays whole; the second has 17 and loses its final
// 7. The empty name still takes a place in the list.
TEST_F(MembersTest, NamesAreCutToSixteenCharactersAndDecoded) {
    addMembers({"ExactlySixteen16", "SeventeenLetters7", "Zoë", ""});
    QStringList names;
    hostlink::CollectChatMembers(names, true);
    EXPECT_EQ(names, QStringList({"ExactlySixteen16", "SeventeenLetters", "Zoë", ""}));
}

// A failed read must not drop the row or end the loop: Cy after it still has to be listed.
TEST_F(MembersTest, UnreadableNameIsListedEmpty) {
    addMembers({"Ann"});
    client->addUnreadableMember(*room);
    addMembers({"Cy"});
    QStringList names;
    hostlink::CollectChatMembers(names, false);
    EXPECT_EQ(names, QStringList({"Ann", "", "Cy"}));
}

// The list keeps its old content, and toggling by name stops before any double click because no
// name can be compared.
TEST_F(MembersTest, NothingIsReadFromAProcessThatCannotBeOpened) {
    addMembers({"Ann", "Cy"});
    SetProcessOpenable(client->processId(), false);
    QStringList names{QStringLiteral("old")};
    hostlink::CollectChatMembers(names, true);
    EXPECT_EQ(names, QStringList{"old"});

    hostlink::ToggleIgnoreNamed(QStringLiteral("Ann"));
    EXPECT_EQ(room->doubleClicks, 0);
}

TEST_F(MembersTest, EmptyRoomOrNoRoomAppendsNothing) {
    QStringList names;
    hostlink::CollectChatMembers(names, true);
    EXPECT_TRUE(names.isEmpty());
    addMembers({"Ann"});
    DestroyWindow(room->window);
    hostlink::CollectChatMembers(names, true);
    EXPECT_TRUE(names.isEmpty());
}

// Four of the five controls are not enough; the same window is found once the second icon is
// added.
TEST_F(MembersTest, InfoWindowNeedsAllFiveControls) {
    const HWND lacking = client->addChild("Almost");
    CreateWindowA("_AOL_Static", "", lacking, client->processId());
    CreateWindowA("_AOL_Glyph", "", lacking, client->processId());
    CreateWindowA("_AOL_Checkbox", "", lacking, client->processId());
    CreateWindowA("_AOL_Icon", "", lacking, client->processId());
    EXPECT_EQ(hostlink::LocateMemberInfoWindow(), 0u);

    CreateWindowA("_AOL_Icon", "", lacking, client->processId());
    EXPECT_EQ(hostlink::LocateMemberInfoWindow(), lacking);
}

// Runs each toggle test from both starting states, since a toggle has to clear a set box as well
// as set a clear one.
class ToggleTest : public MembersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ToggleTest, FlipsTheBoxOnceAndClosesTheInfoWindow) {
    const bool ignored = GetParam();
    addMembers({"Ann", "Bob", "Cy"});
    member(2).ignored = ignored;

    hostlink::ToggleIgnoreAt(2);

    EXPECT_EQ(member(2).ignored, !ignored);
    EXPECT_EQ(member(2).clicks, 1);
    EXPECT_EQ(member(0).clicks + member(1).clicks, 0);
    drain();
    EXPECT_EQ(hostlink::LocateMemberInfoWindow(), 0u);
}

TEST_P(ToggleTest, ClickThatShowsLateIsNotRepeated) {
    const bool ignored = GetParam();
    addMembers({"Ann"});
    member(0).ignored = ignored;
    // The flag flips 300 ms after the click. The checks follow the call directly, so it must keep
    // processing events that long and must not click again, which would undo the first click.
    room->clickDelayMs = 300;

    hostlink::ToggleIgnoreAt(0);

    EXPECT_EQ(member(0).ignored, !ignored);
    EXPECT_EQ(member(0).clicks, 1);
}

INSTANTIATE_TEST_SUITE_P(StartingState, ToggleTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ignored" : "NotIgnored"; });

TEST_F(MembersTest, IndexAtOrBeyondTheCountDoesNothing) {
    addMembers({"Ann", "Cy"});
    // With two members, 2 is the first index past the end and 3 lies beyond it; -1 covers a
    // negative index.
    for (int index : {2, 3, -1}) {
        hostlink::ToggleIgnoreAt(index);
        drain();
        EXPECT_EQ(room->doubleClicks, 0) << index;
        EXPECT_EQ(hostlink::LocateMemberInfoWindow(), 0u) << index;
    }
}

TEST_F(MembersTest, InfoWindowThatNeverOpensEndsTheWait) {
    addMembers({"Ann"});
    room->infoWindowOpens = false;
    QElapsedTimer elapsed;
    elapsed.start();

    hostlink::ToggleIgnoreAt(0);

    EXPECT_EQ(room->doubleClicks, 1);
    // The double click went out, so the call has to wait the full time for a window before it
    // gives up.
    EXPECT_GE(elapsed.elapsed(), hostlink::kInfoWindowWaitMs);
    EXPECT_FALSE(member(0).ignored);
}

TEST_F(MembersTest, BoxThatNeverRegistersIsClickedTwiceAndClosed) {
    addMembers({"Ann"});
    // A negative delay counts clicks but never flips the box: one retry is expected, then the
    // window is closed all the same.
    room->clickDelayMs = -1;

    hostlink::ToggleIgnoreAt(0);

    EXPECT_EQ(member(0).clicks, 2);
    EXPECT_FALSE(member(0).ignored);
    drain();
    EXPECT_EQ(hostlink::LocateMemberInfoWindow(), 0u);
}

TEST_F(MembersTest, InfoWindowLeftOpenIsNotTakenForTheSelectedMember) {
    addMembers({"Ann", "Cy"});
    // This window already passes for an info window and its box ignores clicks, so taking it for
    // Cy's would leave Cy unchanged. It must also be gone afterwards.
    const HWND leftOver = client->addInfoWindow(true);
    ASSERT_EQ(hostlink::LocateMemberInfoWindow(), leftOver);

    hostlink::ToggleIgnoreAt(1);

    EXPECT_TRUE(member(1).ignored);
    drain();
    EXPECT_FALSE(IsWindow(leftOver));
    EXPECT_EQ(hostlink::LocateMemberInfoWindow(), 0u);
}

struct NamedCase {
    const char* asked;
    int toggled; // index in Ann, Bob (signed on), bob, BOB, Cy; -1 for none
};

class ToggleNamedTest : public MembersTest, public ::testing::WithParamInterface<NamedCase> {};

// Asking for "Bob" or "BOB" gives index 2: index 1 is the signed-on name and is skipped, and "bob"
// is the next match ignoring case. "An" shows that a prefix is no match, and the empty name
// matches nobody.
TEST_P(ToggleNamedTest, TogglesTheFirstOtherMemberOfThatNameIgnoringCase) {
    addMembers({"Ann", "Bob", "bob", "BOB", "Cy"});

    hostlink::ToggleIgnoreNamed(QString::fromUtf8(GetParam().asked));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(member(i).ignored, i == GetParam().toggled) << i;
        EXPECT_EQ(member(i).clicks, i == GetParam().toggled ? 1 : 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ToggleNamedTest,
                         ::testing::Values(NamedCase{"ANN", 0}, NamedCase{"cy", 4},
                                           NamedCase{"Bob", 2}, NamedCase{"BOB", 2},
                                           NamedCase{"Dee", -1}, NamedCase{"An", -1},
                                           NamedCase{"", -1}));

// The only match ignoring case is the signed-on user, so not even the list is double-clicked.
TEST_F(MembersTest, OwnNameIsNeverToggled) {
    addMembers({"Ann", "Bob"});
    hostlink::ToggleIgnoreNamed(QStringLiteral("bob"));
    EXPECT_EQ(room->doubleClicks, 0);
    EXPECT_FALSE(member(1).ignored);
}

} // namespace

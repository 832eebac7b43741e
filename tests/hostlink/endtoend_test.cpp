/*
 * Runs the host link and the chat monitor against the chat client itself instead of a fake, joined
 * only through the simulated desktop. Speech travels from the local room into the client's window,
 * where the monitor picks it up and emits ChatMsg; SendChatLine goes the other way. Member names
 * are read out of the client's process memory, which limits them to 16 bytes. Much of this is
 * delivered by the event loop, so tests pump events before they check results.
 */
#include "hostlink/hostlink.h"

#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "chatmonitor/chat.h"
#include "common/waits.h"
#include "fakeclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace desktop;

namespace {

// Clears what earlier tests left on the desktop before the client lays out its windows.
struct CleanDesktop {
    CleanDesktop() { ResetDesktop(); }
};

class WithChatClient : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so the client is still alive while remaining events
    // are handled. Every test thereby also checks that no process handle was left open.
    ~WithChatClient() override {
        drain();
        EXPECT_EQ(OpenProcessHandleCount(), 0);
    }

    static void drain() {
        // Handling one event can queue another, so a single pass might not be enough.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Members are built in order of declaration: the desktop must be reset before the client
    // creates its windows, and the room must exist before the client refers to it.
    CleanDesktop clean;
    chatclient::LocalRoom room;
    chatclient::ChatClient client{room, QStringLiteral("Bob")};
};

TEST_F(WithChatClient, FindsTheRoomAndTheSignedOnUser) {
    EXPECT_EQ(hostlink::LocateChatWindow(), client.chatWindow());
    EXPECT_EQ(hostlink::SignedOnName(), QStringLiteral("Bob"));
    client.signOff();
    EXPECT_EQ(hostlink::SignedOnName(), QString());
}

TEST_F(WithChatClient, MonitorHearsOthersAndTheUsersOwnLines) {
    chatmonitor::Chat chat;
    std::vector<QStringList> heard;
    QObject::connect(&chat, &chatmonitor::Chat::ChatMsg,
                     [&](const QString& name, const QString& said) {
                         heard.push_back({name, said});
                     });
    // Said before the monitor starts, so it must not appear among the lines heard.
    room.say(QStringLiteral("Ann"), QStringLiteral("before start"));
    chat.start();

    room.say(QStringLiteral("Ann"), QStringLiteral(".play love"));
    hostlink::SendChatLine(QStringLiteral("«¬» Quorvel Player ¬ [Zoë]"));

    const QDeadlineTimer limit(10000);
    // Ends as soon as both lines are in; the ten-second limit turns a lost line into a failed
    // comparison instead of a hang.
    while (heard.size() < 2 && !limit.hasExpired())
        common::waitEnvironment().pump->pumpOnce(0.01);
    const std::vector<QStringList> expected{{"Ann", ".play love"},
                                            {"Bob", "«¬» Quorvel Player ¬ [Zoë]"}};
    EXPECT_EQ(heard, expected);
}

TEST_F(WithChatClient, CollectsMembersAndTogglesTheirIgnore) {
    for (const char* name : {"Ann", "SeventeenLetters7", "Zoë"})
        room.join(QString::fromUtf8(name));
    QStringList members;
    hostlink::CollectChatMembers(members, false);
    // "SeventeenLetters7" is 17 bytes long and loses its last one. Bob, the signed-on user, is
    // left out here but included in the count of four below.
    EXPECT_EQ(members, QStringList({"Ann", "SeventeenLetters", "Zoë"}));
    EXPECT_EQ(hostlink::ChatMemberCount(), 4);

    // Names match without regard to case, beyond ASCII too, and a second call takes the ignore
    // back.
    hostlink::ToggleIgnoreNamed(QStringLiteral("ZOË"));
    EXPECT_TRUE(client.isIgnored(QStringLiteral("Zoë")));
    hostlink::ToggleIgnoreNamed(QStringLiteral("zoë"));
    EXPECT_FALSE(client.isIgnored(QStringLiteral("Zoë")));
    // The user's own entry is never toggled.
    hostlink::ToggleIgnoreNamed(QStringLiteral("bob"));
    EXPECT_FALSE(client.isIgnored(QStringLiteral("Bob")));
    drain();
    // Toggling works through a member's info window, and none may stay open afterwards.
    EXPECT_TRUE(client.infoWindows().isEmpty());
}

TEST_F(WithChatClient, ClientThatRefusesOrNeverOpensChangesNothing) {
    room.join(QStringLiteral("Ann"));
    // Without access to the client's memory no names can be read, so the list stays empty and the
    // toggle finds nobody.
    client.setProcessOpenable(false);
    QStringList members;
    hostlink::CollectChatMembers(members, true);
    EXPECT_TRUE(members.isEmpty());
    hostlink::ToggleIgnoreNamed(QStringLiteral("Ann"));

    client.setProcessOpenable(true);
    // The names can be read again, but the info window never appears; the call has to give up
    // waiting and return.
    client.setInfoWindowEnabled(false);
    hostlink::ToggleIgnoreNamed(QStringLiteral("Ann"));
    EXPECT_FALSE(client.isIgnored(QStringLiteral("Ann")));
}

// Names in the client's memory are UTF-8 and read 16 bytes at most: the cut falls between
// characters, never inside one.
TEST_F(WithChatClient, ReadsMemberNamesInAnyScriptCutAtWholeCharacters) {
    const struct {
        const char* name;
        const char* read;
    } cases[] = {{"Дмитрий", "Дмитрий"}, // 14 bytes
                 {"Ωmega", "Ωmega"},
                 {"雨の日さん", "雨の日さん"},             // 15 bytes
                 {"Александровна", "Александ"},            // 26 bytes, cut after 16
                 {"abcdefghijklmn日本", "abcdefghijklmn"}, // "日" would end at byte 17
                 {"🎵🎵🎵🎵🎸", "🎵🎵🎵🎵"},
                 {"abcdefghijklmnoΩ", "abcdefghijklmno"}}; // "Ω" takes bytes 16 and 17
    for (const auto& c : cases)
        room.join(QString::fromUtf8(c.name));
    QStringList members;
    hostlink::CollectChatMembers(members, false);
    QStringList expected;
    for (const auto& c : cases)
        expected << QString::fromUtf8(c.read);
    // Bob is missing from the expected names because he is the signed-on user.
    EXPECT_EQ(members, expected);

    // The search uses the cut name, eight letters of two bytes each, yet the client ignores the
    // member under the full name.
    hostlink::ToggleIgnoreNamed(QStringLiteral("АЛЕКСАНД"));
    EXPECT_EQ(client.ignoredMembers(), QStringList{QStringLiteral("Александровна")});
}

TEST_F(WithChatClient, KnowsTheUsersOwnLongNameAfterTheCut) {
    client.signOn(QStringLiteral("Александровна"));
    room.join(QStringLiteral("Алексей"));
    QStringList members;
    hostlink::CollectChatMembers(members, false);
    // Bob is now just another member. The user's own name is stored cut to "Александ", so it has
    // to be cut the same way before comparing, or the user would be listed as a stranger.
    EXPECT_EQ(members, (QStringList{QStringLiteral("Bob"), QStringLiteral("Алексей")}));
    hostlink::ToggleIgnoreNamed(QStringLiteral("Александ"));
    EXPECT_TRUE(client.ignoredMembers().isEmpty());
}

TEST_F(WithChatClient, MonitorReadsEveryScriptAndCutsOverlongLinesBetweenCharacters) {
    chatmonitor::Chat chat;
    std::vector<QStringList> heard;
    QObject::connect(&chat, &chatmonitor::Chat::ChatMsg,
                     [&](const QString& name, const QString& said) {
                         heard.push_back({name, said});
                     });
    chat.start();
    // The longest line the monitor reads is 65535 bytes, which falls inside a "Д".
    const QString overlong(40000, QChar(0x0414));
    room.say(QStringLiteral("Дмитрий"), QStringLiteral(".play 雨の日 🎸"));
    room.say(QStringLiteral("Ωmega"), overlong);
    hostlink::SendChatLine(QStringLiteral("«¬» Quorvel Player ¬ [Дождь]"));

    const QDeadlineTimer limit(10000);
    while (heard.size() < 3 && !limit.hasExpired())
        common::waitEnvironment().pump->pumpOnce(0.01);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], (QStringList{"Дмитрий", ".play 雨の日 🎸"}));
    EXPECT_EQ(heard[1].at(0), QStringLiteral("Ωmega"));
    // The name, colon and tab take 8 bytes, leaving 65527. That holds 32763 whole letters, and the
    // odd byte left over, half a letter, is dropped.
    const qsizetype kept = (0xFFFF - QByteArray("Ωmega:\t").size()) / 2;
    EXPECT_EQ(heard[1].at(1), overlong.left(kept));
    // The overlong line does not disturb the one after it.
    EXPECT_EQ(heard[2], (QStringList{"Bob", "«¬» Quorvel Player ¬ [Дождь]"}));
}

} // namespace

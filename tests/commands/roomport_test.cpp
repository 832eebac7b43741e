// The commands reach the room only through the port they are handed.
#include "recordedroom.h"

namespace {

// Names are compared exactly, so "carl" gets no answer where "Carl" does. The row with both names
// empty stays silent too: while nobody is signed on, an empty sender does not count as the
// signed-on user.
TEST_F(RecordedRoomTest, OnlyTheSignedOnNameCommandsAndAnswersComeBackThroughThePort) {
    const struct {
        const char* signedOn;
        const char* sender;
        const char* line;
        QStringList said;
    } cases[] = {
        {"Carl", "Carl", ".mute", {"muted"}},
        {"Carl", "carl", ".mute", {}},
        {"Carl", "Ann", ".mute", {}},
        {"", "", ".mute", {}},
        {"Carl", "Carl", "mute", {}},
        {"Carl", "Carl", ".help pause", {".pause - pauses the song"}},
    };
    for (const auto& c : cases) {
        room.signedOn = QString::fromUtf8(c.signedOn);
        commands->Chat1_ChatMsg(QString::fromUtf8(c.sender), QString::fromUtf8(c.line));
        QStringList expected;
        for (const QString& text : c.said)
            expected << reply(text);
        EXPECT_EQ(said(), expected) << c.sender << " " << c.line;
    }
}

TEST_F(RecordedRoomTest, IgnoringFlipsThePortsMembersAndTheAnnouncementsNameItsUser) {
    room.others = {QStringLiteral("Bob"), QStringLiteral("Bobby"), QStringLiteral("Ann")};
    // The text matches without regard to case and as part of a name, so BOB flips Bob and Bobby
    // but leaves Ann alone.
    type(QStringLiteral(".x BOB"));
    EXPECT_EQ(room.toggled, QStringList({"Bob", "Bobby"}));
    EXPECT_EQ(said(), QStringList({reply("[X]'ed Bob"), reply("[X]'ed Bobby")}));
    // Changed after the commands were built: the port is asked for the name at the announcement,
    // which puts it in lower case.
    room.signedOn = QStringLiteral("CarlOS");
    commands->AnnounceLoad();
    EXPECT_EQ(said(), QStringList({commands::CreditLine(), "«¬» loaded ¬ by carlos"}));
}

} // namespace

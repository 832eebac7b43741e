/*
 * Types ".x" and ".unx" with a piece of a name and checks which room members the client then
 * ignores. The text is looked for anywhere in a name, in either case, and each member found is
 * toggled with one reply. SetUp fills the room with four members and throws away what was said
 * until then. The pauses between toggles run on the fixture's clock, which lets a test start a
 * second command in the middle of the first.
 */
#include "commandfixture.h"

namespace {

class IgnoreTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        for (const char* name : {"Bob", "Bonnie", "Jimbo", "Ann"})
            room->join(QString::fromUtf8(name));
        said();
    }
};

TEST_F(IgnoreTest, TogglesEveryMatchingMemberInListOrder) {
    QList<double> times;
    QObject::connect(client.get(), &chatclient::ChatClient::roomLine,
                     [&](const QString&, const QString&) { times << time.now; });
    // "bo" begins Bob and Bonnie and ends Jimbo; Ann does not hold it.
    type(QStringLiteral(".x bo"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("[X]'ed Bob")),
                                   reply(QStringLiteral("[X]'ed Bonnie")),
                                   reply(QStringLiteral("[X]'ed Jimbo"))}));
    EXPECT_EQ(
        client->ignoredMembers(),
        QStringList({QStringLiteral("Bob"), QStringLiteral("Bonnie"), QStringLiteral("Jimbo")}));
    EXPECT_FALSE(client->isIgnored(QStringLiteral("Ann")));
    ASSERT_EQ(times.size(), 3);
    // At least 0.5 passes on the clock between two toggles. The nested run further down depends on
    // this pause.
    EXPECT_GE(times[1] - times[0], 0.5);
    EXPECT_TRUE(client->infoWindows().isEmpty());
}

TEST_F(IgnoreTest, UnxTogglesBackWithItsOwnReply) {
    type(QStringLiteral(".x BOB"));
    type(QStringLiteral(".unx bob"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("[X]'ed Bob")),
                                   reply(QStringLiteral("un[X]'ed Bob"))}));
    EXPECT_FALSE(client->isIgnored(QStringLiteral("Bob")));
}

TEST_F(IgnoreTest, NeverSelectsTheSignedOnUser) {
    type(QStringLiteral(".x carl"));
    type(QStringLiteral(".x zzz"));
    EXPECT_TRUE(said().isEmpty());
    EXPECT_TRUE(client->ignoredMembers().isEmpty());
}

// With the blank typed, the text is empty and so part of any name. The 4 are the members joined in
// SetUp; the signed-on user is not among them.
TEST_F(IgnoreTest, EmptyTextSelectsEveryOtherMember) {
    type(QStringLiteral(".x "));
    EXPECT_EQ(said().size(), 4);
    EXPECT_EQ(client->ignoredMembers().size(), 4);
}

TEST_F(IgnoreTest, SecondBlankIsPartOfTheText) {
    room->join(QStringLiteral("Mr bobby"));
    // The text is " bob" with its blank, which "Mr bobby" holds and "Bob" does not.
    type(QStringLiteral(".x  bob"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[X]'ed Mr bobby"))});
}

TEST_F(IgnoreTest, WordAloneDoesNothing) {
    type(QStringLiteral(".x"));
    type(QStringLiteral(".unx"));
    EXPECT_TRUE(said().isEmpty());
    EXPECT_TRUE(client->ignoredMembers().isEmpty());
}

TEST_F(IgnoreTest, LongNamesAreSelectedByTheirFirstSixteenCharacters) {
    room->join(QStringLiteral("Abcdefghijklmnopqrst"));
    // The name has 20 letters and the text is its first 16. The reply shows the shortened name,
    // yet the client ignores the member under the full one.
    type(QStringLiteral(".x abcdefghijklmnop"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("[X]'ed Abcdefghijklmnop"))});
    EXPECT_TRUE(client->isIgnored(QStringLiteral("Abcdefghijklmnopqrst")));
}

TEST_F(IgnoreTest, NestedRunDoesNotDisturbTheOuterSelection) {
    // Falls into the pause after the outer run's first toggle. If both runs shared one selection,
    // the outer one would lose Bonnie and Jimbo here.
    time.at(time.now + 0.5, [this] { type(QStringLiteral(".x ann")); });
    type(QStringLiteral(".x bo"));
    QStringList ignored = client->ignoredMembers();
    // Sorted because Ann is toggled between the others, and this test is about who is ignored, not
    // in which order.
    ignored.sort();
    EXPECT_EQ(ignored, QStringList({QStringLiteral("Ann"), QStringLiteral("Bob"),
                                    QStringLiteral("Bonnie"), QStringLiteral("Jimbo")}));
    EXPECT_EQ(said().size(), 4);
}

// A run toggles only the members it selects now: Ann, gone since the first run, is not
// toggled back by the second.
TEST_F(IgnoreTest, AnEarlierRunsSelectionDoesNotCarryOver) {
    type(QStringLiteral(".x ann"));
    room->part(QStringLiteral("Ann"));
    type(QStringLiteral(".x bonnie"));
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("[X]'ed Ann")),
                                   reply(QStringLiteral("[X]'ed Bonnie"))}));
    // Ann is still ignored after leaving the room, so toggling her again would have shown as a
    // missing name here.
    EXPECT_EQ(client->ignoredMembers(),
              QStringList({QStringLiteral("Ann"), QStringLiteral("Bonnie")}));
}

TEST_F(IgnoreTest, UnreadableClientSelectsNobody) {
    // The same text selects three members in the first test, so the silence here comes from the
    // client that cannot be read.
    client->setProcessOpenable(false);
    type(QStringLiteral(".x bo"));
    EXPECT_TRUE(said().isEmpty());
    EXPECT_TRUE(client->ignoredMembers().isEmpty());
}

} // namespace

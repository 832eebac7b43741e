#include "commandfixture.h"

namespace {

// reply is the text without the player's prefix, which the test adds. call is the player's record
// of the call, argument included, so ".rep" must set a play count of 0 and ".xrep" a count of 1.
struct SimpleCase {
    const char* line;
    const char* reply;
    const char* call;
};

class SimpleCommandTest : public CommandTest, public ::testing::WithParamInterface<SimpleCase> {};

// Each command's reply and player call.
TEST_P(SimpleCommandTest, RepliesAndActsInOrder) {
    const SimpleCase& c = GetParam();
    type(QString::fromUtf8(c.line));
    EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(c.reply))});
    // Comparing the whole list also rules out a second call, not only a wrong one.
    EXPECT_EQ(player.calls, QStringList{QString::fromUtf8(c.call)});
}

INSTANTIATE_TEST_SUITE_P(Commands, SimpleCommandTest,
                         ::testing::Values(SimpleCase{".pause", "Paused", "pause"},
                                           SimpleCase{".resume", "Resumed", "play"},
                                           SimpleCase{".stop", "Stopped", "stop"},
                                           SimpleCase{".mute", "muted", "mute 1"},
                                           SimpleCase{".xmute", "unmuted", "mute 0"},
                                           SimpleCase{".rep", "repeat now enabled", "playcount 0"},
                                           SimpleCase{".xrep", "repeat now disabled",
                                                      "playcount 1"}));

// The reply and the call are interleaved as the user would see them.
TEST_F(CommandTest, StopSpeaksBeforeStoppingPauseAfterPausing) {
    QStringList log;
    QObject::connect(client.get(), &chatclient::ChatClient::roomLine,
                     [&](const QString&, const QString& text) {
                         // Notes how many player calls had been made at the moment the line
                         // appears. "Stopped" comes with 0, so the stop follows it; "Paused" comes
                         // with 2, the stop and the pause, so the pause is already done.
                         log << text + QStringLiteral(" @") + QString::number(player.calls.size());
                     });
    type(QStringLiteral(".stop"));
    type(QStringLiteral(".pause"));
    // "@n" is the number of player calls made when the line appeared.
    EXPECT_EQ(log, QStringList(
                       {reply(QStringLiteral("Stopped @0")), reply(QStringLiteral("Paused @2"))}));
}

// shown is the text after ".vol " as typed, and volume is what the player receives. A row with
// accepted false leaves both unused.
struct VolumeCase {
    const char* line;
    bool accepted;
    int volume;
    const char* shown;
};

class VolumeTest : public CommandTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, SetsVolumeLabelAndStoredText) {
    const VolumeCase& c = GetParam();
    type(QString::fromUtf8(c.line));
    if (c.accepted) {
        EXPECT_EQ(said(), QStringList{reply(
                              QStringLiteral("Volume at %1%").arg(QString::fromUtf8(c.shown)))});
        EXPECT_EQ(player.calls, QStringList{QStringLiteral("volume %1").arg(c.volume)});
        // The label and the setting keep the typed text, not the parsed number: "050" stays "050",
        // and the second space of ".vol  7" stays in " 7".
        EXPECT_EQ(form.Label2, QString::fromUtf8(c.shown));
        EXPECT_EQ(settings.read(QStringLiteral("mp3dir"), QStringLiteral("vol")),
                  QString::fromUtf8(c.shown));
    } else {
        EXPECT_EQ(said(), QStringList{reply(QStringLiteral("Invalid Property Assignment"))});
        EXPECT_TRUE(player.calls.isEmpty());
        EXPECT_TRUE(form.Label2.isEmpty());
        // A refused value must leave no trace: nothing sent to the player, shown in the label or
        // written to the settings.
        EXPECT_TRUE(settings.writes.isEmpty());
    }
}

// The player's value is (typed - 100) * 25, so 50 gives -1250, and 50.5 gives -1237.5, rounded to
// -1238. Only the upper end is limited: -5 is accepted as -2625, while 100.5 is refused. Text that
// is not wholly a finite number is refused too.
INSTANTIATE_TEST_SUITE_P(
    Values, VolumeTest,
    ::testing::Values(
        VolumeCase{".vol 100", true, 0, "100"}, VolumeCase{".vol 50", true, -1250, "50"},
        VolumeCase{".vol 0", true, -2500, "0"}, VolumeCase{".vol 50.5", true, -1238, "50.5"},
        VolumeCase{".vol 050", true, -1250, "050"}, VolumeCase{".vol -5", true, -2625, "-5"},
        VolumeCase{".vol  7", true, -2325, " 7"}, VolumeCase{".vol 101", false, 0, ""},
        VolumeCase{".vol 100.5", false, 0, ""}, VolumeCase{".vol loud", false, 0, ""},
        VolumeCase{".vol ", false, 0, ""}, VolumeCase{".vol nan", false, 0, ""},
        VolumeCase{".vol inf", false, 0, ""}, VolumeCase{".vol 5x", false, 0, ""}));

// Without the space there is no value to judge, so the command stays silent; ".vol " with an empty
// value is answered as invalid.
TEST_F(CommandTest, VolumeAloneDoesNothing) {
    type(QStringLiteral(".vol"));
    EXPECT_TRUE(said().isEmpty());
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(CommandTest, HugeNegativeVolumeDoesNotOverflow) {
    type(QStringLiteral(".vol -1e300"));
    ASSERT_EQ(player.calls.size(), 1);
    // Converting a double outside the range of int is undefined in C++, so the result has to be
    // limited first; here it ends at the smallest int.
    EXPECT_EQ(player.vol, std::numeric_limits<int>::min());
}

TEST_F(CommandTest, VolumeQueryShowsTheStoredText) {
    // Asked before any volume is stored, so the reply has nothing between "vol: " and the percent
    // sign.
    type(QStringLiteral(".vol?"));
    type(QStringLiteral(".vol 50"));
    type(QStringLiteral(".vol?"));
    EXPECT_EQ(said(),
              QStringList({reply(QStringLiteral("vol: %")), reply(QStringLiteral("Volume at 50%")),
                           reply(QStringLiteral("vol: 50%"))}));
}

TEST_F(CommandTest, NestedVolumeFinishesFirstSoTheOuterValueWins) {
    time.now = 1000.6; // the zero-second wait then pumps until the next whole second
    // Falls inside the outer command's wait, which lasts until 1001. The inner ".vol 20" completes
    // there with -2000, and the outer one then sets (80 - 100) * 25 = -500. This holds only while
    // the outer command sets its values after the wait.
    time.at(1000.7, [this] { type(QStringLiteral(".vol 20")); });
    type(QStringLiteral(".vol 80"));
    EXPECT_EQ(player.vol, -500);
    EXPECT_EQ(form.Label2, QStringLiteral("80"));
    EXPECT_EQ(settings.read(QStringLiteral("mp3dir"), QStringLiteral("vol")), QStringLiteral("80"));
}

struct LengthCase {
    double duration;
    const char* shown;
};

class LengthTest : public CommandTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, RoundsHalvesToEven) {
    player.durationValue = GetParam().duration;
    type(QStringLiteral(".length"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("total time: ") +
                                        QString::fromUtf8(GetParam().shown))});
}

// 59.5 and 60.5 both round to 60, the even neighbour, and give "01:00". 215.72 becomes 216 s, or 3
// min 36 s. Minutes do not turn into hours, so 7507 s is "125:07", and a negative duration counts
// as zero.
INSTANTIATE_TEST_SUITE_P(Durations, LengthTest,
                         ::testing::Values(LengthCase{0, "00:00"}, LengthCase{59.4, "00:59"},
                                           LengthCase{59.5, "01:00"}, LengthCase{60.5, "01:00"},
                                           LengthCase{215.72, "03:36"}, LengthCase{7507, "125:07"},
                                           LengthCase{-3, "00:00"}));

struct BalanceCase {
    int balance;
    const char* shown;
};

class BalanceTest : public CommandTest, public ::testing::WithParamInterface<BalanceCase> {};

TEST_P(BalanceTest, ZerosBecomeCenter) {
    player.balanceValue = GetParam().balance;
    type(QStringLiteral(".bal?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("balance: ") +
                                        QString::fromUtf8(GetParam().shown))});
}

// The replacement works on the digits of the text, not on the value: 500 has two zeros and so gets
// "center" twice after the 5, and the minus sign of -1000 is kept.
INSTANTIATE_TEST_SUITE_P(Balances, BalanceTest,
                         ::testing::Values(BalanceCase{0, "center"},
                                           BalanceCase{500, "5centercenter"},
                                           BalanceCase{-1000, "-1centercentercenter"}));

TEST_F(CommandTest, BandwidthIsAWholeNumber) {
    player.bandwidthValue = 128000;
    type(QStringLiteral(".bw?"));
    EXPECT_EQ(said(), QStringList{reply(QStringLiteral("bandwith: 128000"))});
}

TEST_F(CommandTest, MinAndMaxHideAndShowTheWindow) {
    type(QStringLiteral(".min"));
    EXPECT_FALSE(window.visible);
    type(QStringLiteral(".max"));
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(said(), QStringList({reply(QStringLiteral("minimized")),
                                   reply(QStringLiteral("maximized"))}));
    EXPECT_TRUE(player.calls.isEmpty());
}

TEST_F(CommandTest, MinAndMaxOnlyAnswerBeforeTheWindowExists) {
    // The commands must accept a null window control: both still reply, and there is no window to
    // change.
    commands->setWindowControl(nullptr);
    type(QStringLiteral(".min"));
    type(QStringLiteral(".max"));
    EXPECT_EQ(said().size(), 2);
}

} // namespace

// ".play", ".q" and ".pl" offer what they found alike.
#include "recordedroom.h"

#include <cmath>

namespace {

struct OfferCase {
    const char* word;
    const char* head;
    const char* first;  // the first name offered
    const char* picked; // said for "WORD 1" while the offer is open
    const char* after;  // said for "WORD 1" after ".cancel": a search for "1"
};

class OfferTest : public RecordedRoomTest, public ::testing::WithParamInterface<OfferCase> {
  protected:
    void SetUp() override {
        RecordedRoomTest::SetUp();
        addSongs({"Delta Blues.mp3", "Delta Dawn.mp3", "delta one.m3u", "delta two.m3u"});
        room.clock = &time.now;
    }

    QString word() const { return QString::fromUtf8(GetParam().word); }
};

TEST_P(OfferTest, ListsOneNameASecondThenPromptsWithTheCancelHint) {
    const double start = time.now;
    type(word() + QStringLiteral(" delta"));
    EXPECT_EQ(said(), (QStringList{reply(QString::fromUtf8(GetParam().head)),
                                   QStringLiteral("«¬» [0) %1]").arg(GetParam().first),
                                   QStringLiteral("«¬» [1) %1]")
                                       .arg(GetParam().first)
                                       .replace("Blues", "Dawn")
                                       .replace("one", "two"),
                                   reply("[type ''" + word() + "'' and 0 - 1 or ''.cancel'']")}));
    // Each offered name and the prompt in a whole second of the clock after the line before.
    ASSERT_EQ(room.times.size(), 4);
    EXPECT_LT(room.times[1] - start, 1);
    for (int i : {2, 3})
        EXPECT_GT(std::floor(room.times[i]), std::floor(room.times[i - 1])) << i;
    type(word() + QStringLiteral(" 1"));
    EXPECT_EQ(said().value(0), reply(QString::fromUtf8(GetParam().picked)));
}

TEST_P(OfferTest, CancelDropsTheOfferSoThatALateNumberPicksNothing) {
    type(word() + QStringLiteral(" delta"));
    said();
    type(QStringLiteral(".cancel"));
    EXPECT_EQ(said(), QStringList{reply("[multiple strings cancelled]")});
    type(word() + QStringLiteral(" 1"));
    EXPECT_EQ(said(), QStringList{reply(QString::fromUtf8(GetParam().after))});
    type(QStringLiteral(".cancel"));
    EXPECT_EQ(said(), QStringList{}) << "nothing left to cancel";
    EXPECT_TRUE(player.calls.filter("open").isEmpty()) << player.calls.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Words, OfferTest,
    ::testing::Values(OfferCase{".play", "[multiple strings found]", "Delta Blues.mp3",
                                "playing [Delta Dawn]", "[no strings found]"},
                      OfferCase{".q", "[multiple strings found]", "Delta Blues.mp3",
                                "queued [Delta Dawn] (1 in queue)", "[no strings found]"},
                      OfferCase{".pl", "[multiple playlists found]", "delta one.m3u",
                                "playlist [delta two.m3u]", "[no playlists found]"}),
    [](const ::testing::TestParamInfo<OfferCase>& info) {
        return std::string(info.param.word + 1);
    });

} // namespace

namespace {

// ".q" and ".pl" take a number from the moment their listing begins; once the offer is
// picked or dropped there, the listing has nothing left to offer and stops.
struct InterruptCase {
    const char* word;
    const char* typed;    // typed while the first name is being listed
    const char* answered; // what that line says
};

class OfferInterruptTest : public RecordedRoomTest,
                           public ::testing::WithParamInterface<InterruptCase> {
  protected:
    void SetUp() override {
        RecordedRoomTest::SetUp();
        addSongs({"Delta Blues.mp3", "Delta Dawn.mp3", "Delta Dusk.mp3", "delta one.m3u",
                  "delta two.m3u", "delta three.m3u"});
    }
};

TEST_P(OfferInterruptTest, ListingStopsOnceItsOfferIsPickedOrDropped) {
    const QString word = QString::fromUtf8(GetParam().word);
    bool typed = false;
    time.onPump = [&] {
        if (!typed && room.lines.size() == 2) {
            typed = true;
            type(QString::fromUtf8(GetParam().typed).replace("WORD", word));
        }
    };
    type(word + QStringLiteral(" delta"));
    time.onPump = nullptr;
    ASSERT_TRUE(typed);
    const QStringList lines = said();
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("«¬» [0) "))) << lines.at(1).toStdString();
    EXPECT_EQ(lines.at(2), reply(QString::fromUtf8(GetParam().answered)));
    // What the pick goes on to say (the song that starts) may follow; no offered name does.
    for (qsizetype i = 3; i < lines.size(); ++i) {
        EXPECT_FALSE(lines.at(i).startsWith(QStringLiteral("«¬» ["))) << lines.at(i).toStdString();
        EXPECT_FALSE(lines.at(i).contains(QStringLiteral("''.cancel''"))) << lines.at(i).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, OfferInterruptTest,
    ::testing::Values(
        InterruptCase{".q", ".cancel", "[multiple strings cancelled]"},
        InterruptCase{".q", "WORD 1", "queued [Delta Dawn] (1 in queue)"},
        InterruptCase{".pl", ".cancel", "[multiple strings cancelled]"},
        InterruptCase{".pl", "WORD 1", "playlist [delta three.m3u]"}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) {
        return std::string(info.param.word + 1) +
               (std::string(info.param.typed) == ".cancel" ? "Cancel" : "Pick");
    });

} // namespace

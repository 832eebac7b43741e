/*
 * Runs ".listen", ".listen?" and ".xlisten" against a real Broadcaster whose server is replaced by
 * StandInUplink. The broadcaster works on its own thread and its reports are posted to the test's
 * thread, so a test has to let events run, or wait for a status, before it looks at the answers.
 * Without useStream() the commands have no broadcaster at all, which is the case of a user who set
 * nothing up.
 */
#include "commandfixture.h"

#include "stream/broadcaster.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// A stream server that takes everything, or refuses the login.
class StandInUplink : public stream::Uplink {
  public:
    explicit StandInUplink(bool refuse) : refuse_(refuse) {}
    // The reason is filled in for a refusal alone, and its text turns up in the room's answer. The
    // stop flag can be ignored because nothing here waits.
    Opened open(QString* why, const std::atomic<bool>&) override {
        if (refuse_)
            *why = QStringLiteral("wrong password");
        return refuse_ ? Opened::Refused : Opened::Ok;
    }
    bool send(const unsigned char*, std::size_t, QString*) override { return true; }
    bool setTitle(const QString&) override { return true; }
    void close() override {}
    int listeners() override { return 2; }

  private:
    bool refuse_;
};

class ListenCommandTest : public CommandTest {
  protected:
    void useStream(bool refuse) {
        // The flag is captured by value, since the function makes its uplinks after useStream()
        // has returned. The 160 is the rate that ".listen?" reports in kbps.
        broadcaster = std::make_unique<stream::Broadcaster>(
            160, [refuse] { return std::make_unique<StandInUplink>(refuse); });
        commands->setListenAlong({broadcaster.get(), QStringLiteral("http://radio.example/q"), {}});
    }
    void TearDown() override {
        // The commands were given a bare pointer to the broadcaster, so the base class is taken
        // down while it still exists.
        CommandTest::TearDown();
        broadcaster.reset();
    }
    // Lets the stream's report, posted from its thread, be said.
    QStringList saidAfterReports(int ms) {
        // Waits in steps of 10 ms, so 500 means 50 rounds. Sleeping alone would not do, as posted
        // reports arrive during processEvents().
        for (int i = 0; i < ms / 10; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        return said();
    }

    std::unique_ptr<stream::Broadcaster> broadcaster;
};

// Without a stream server nothing streams: ".listen" says how to set one up, or what is
// wrong with the settings; the other two say it is off.
TEST_F(ListenCommandTest, WithoutAServerItSaysHowToSetItUp) {
    type(".listen");
    const QStringList hint = said();
    ASSERT_EQ(hint.size(), 1);
    EXPECT_TRUE(hint[0].startsWith(reply("listen along is not set up: put server=icecast://")));
    EXPECT_TRUE(hint[0].contains("[listen]"));
    type(".xlisten");
    type(".listen?");
    EXPECT_EQ(said(), (QStringList{reply("listen along is off"), reply("listen along: off")}));

    // The third field carries the complaint about the settings, which ".listen" then repeats in
    // place of the hint.
    commands->setListenAlong(
        {nullptr, {}, QStringLiteral("[listen] bitrate: \"9\" is not 64 to 320 (kbps)")});
    type(".listen");
    EXPECT_EQ(said(), QStringList{reply("listen along cannot start: [listen] bitrate: \"9\" is not "
                                        "64 to 320 (kbps)")});
}

TEST_F(ListenCommandTest, StartsTellsAndStops) {
    useStream(false);
    type(".listen");
    EXPECT_EQ(said(), QStringList{reply("listen along: http://radio.example/q")});
    // The count is negative until the uplink has been asked. This waits up to 300 * 10 ms, 3
    // seconds, since the next answer must contain the 2 listeners.
    for (int i = 0; i < 300 && broadcaster->status().listeners < 0; ++i)
        QThread::msleep(10);
    type(".listen?");
    EXPECT_EQ(said(),
              QStringList{
                  reply("listen along: http://radio.example/q, connected, 160 kbps, 2 listeners")});
    type(".xlisten");
    EXPECT_EQ(said(), QStringList{reply("listen along stopped")});
    EXPECT_FALSE(broadcaster->running());
}

// A refusal is said in the room once, from the stream's thread; ".listen" tries once more.
TEST_F(ListenCommandTest, ARefusalIsSaidInTheRoom) {
    useStream(true);
    type(".listen");
    // The whole list is compared after half a second, so a refusal reported twice would fail here.
    EXPECT_EQ(saidAfterReports(500), (QStringList{reply("listen along: http://radio.example/q"),
                                                  reply("listen along: refused: wrong password")}));
    type(".listen?");
    EXPECT_EQ(said(), QStringList{reply("listen along: http://radio.example/q, refused (wrong "
                                        "password), 160 kbps")});
    type(".listen");
    EXPECT_EQ(saidAfterReports(500), (QStringList{reply("listen along: http://radio.example/q"),
                                                  reply("listen along: refused: wrong password")}));
}

} // namespace

#include "commandfixture.h"

#include "stream/broadcaster.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// A stream server that takes everything, or refuses the login; it opens the mount once let
// through, and counts the listeners it is told to.
struct StandInServer {
    bool refuse = false;
    std::atomic<bool> letThrough{true};
    std::atomic<int> listeners{2};
    std::atomic<bool> holdCount{false}; // the count is not answered until stopped
};

class StandInUplink : public stream::Uplink {
  public:
    explicit StandInUplink(std::shared_ptr<StandInServer> server) : server_(std::move(server)) {}
    Opened open(QString* why, const std::atomic<bool>& cancel) override {
        while (!server_->letThrough.load() && !cancel.load())
            QThread::msleep(5);
        if (server_->refuse)
            *why = QStringLiteral("wrong password");
        return server_->refuse ? Opened::Refused : Opened::Ok;
    }
    bool send(const unsigned char*, std::size_t, QString*) override { return true; }
    bool setTitle(const QString&, const std::atomic<bool>&) override { return true; }
    void close() override {}
    int listeners(const std::atomic<bool>& cancel) override {
        while (server_->holdCount.load() && !cancel.load())
            QThread::msleep(5);
        return server_->listeners.load();
    }
    void abandon() override {}

  private:
    std::shared_ptr<StandInServer> server_;
};

class ListenCommandTest : public CommandTest {
  protected:
    void useStream(bool refuse, stream::EncodingLibraries libraries = {}) {
        server->refuse = refuse;
        broadcaster = std::make_unique<stream::Broadcaster>(
            160, [s = server] { return std::make_unique<StandInUplink>(s); },
            stream::BroadcastTimings{}, libraries);
        commands->setListenAlong({broadcaster.get(), QStringLiteral("http://radio.example/q"), {}});
    }
    void TearDown() override {
        CommandTest::TearDown();
        broadcaster.reset();
    }
    // Lets the stream's report, posted from its thread, be said.
    QStringList saidAfterReports(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        return said();
    }

    std::shared_ptr<StandInServer> server = std::make_shared<StandInServer>();
    stream::LameLibrary missingLame{std::chrono::milliseconds(0),
                                    QStringLiteral("quorvel-no-such-lame.so")};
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

// The address is posted once the server has the mount, so that whoever opens it at once hears
// the stream; ".listen?" then tells the link and the count.
TEST_F(ListenCommandTest, StartsTellsAndStops) {
    useStream(false);
    server->letThrough = false;
    type(".listen");
    EXPECT_EQ(saidAfterReports(300), QStringList{}) << "posted before the server has the mount";
    server->letThrough = true;
    EXPECT_EQ(saidAfterReports(300), QStringList{reply("listen along: http://radio.example/q")});
    for (int i = 0; i < 300 && broadcaster->status().listeners < 0; ++i)
        QThread::msleep(10);
    type(".listen?");
    EXPECT_EQ(said(),
              QStringList{
                  reply("listen along: http://radio.example/q, connected, 160 kbps, 2 listeners")});
    // Asked again on the air, it is posted again; it is not posted twice by itself.
    type(".listen");
    EXPECT_EQ(saidAfterReports(300), QStringList{reply("listen along: http://radio.example/q")});
    type(".xlisten");
    EXPECT_EQ(said(), QStringList{reply("listen along stopped")});
    EXPECT_FALSE(broadcaster->running());
}

// ".listen?" counts who listens when it is asked, not at the stream's last look.
TEST_F(ListenCommandTest, TheCountIsTheServersNow) {
    useStream(false);
    type(".listen");
    ASSERT_EQ(saidAfterReports(300), QStringList{reply("listen along: http://radio.example/q")});
    server->listeners = 1;
    type(".listen?");
    EXPECT_EQ(said(),
              QStringList{
                  reply("listen along: http://radio.example/q, connected, 160 kbps, 1 listener")});
    server->listeners = 5;
    type(".listen?");
    EXPECT_EQ(said(),
              QStringList{
                  reply("listen along: http://radio.example/q, connected, 160 kbps, 5 listeners")});
}

// ".listen?" waits for the count with the room's lines carried out meanwhile: an ".xlisten"
// said then stops the stream, and ".listen?" then says it is off.
TEST_F(ListenCommandTest, StoppedWhileCountingItIsOff) {
    useStream(false);
    type(".listen");
    ASSERT_EQ(saidAfterReports(300), QStringList{reply("listen along: http://radio.example/q")});
    server->holdCount = true;
    bool stopped = false;
    time.onPump = [&] {
        if (!std::exchange(stopped, true))
            type(".xlisten");
    };
    type(".listen?");
    time.onPump = nullptr;
    EXPECT_EQ(said(), (QStringList{reply("listen along stopped"), reply("listen along: off")}));
}

// A refusal is said in the room once, from the stream's thread, and the address is not
// posted; ".listen" tries once more.
TEST_F(ListenCommandTest, ARefusalIsSaidInTheRoom) {
    useStream(true);
    type(".listen");
    EXPECT_EQ(saidAfterReports(500), (QStringList{reply("listen along: refused: wrong password")}));
    type(".listen?");
    EXPECT_EQ(said(), QStringList{reply("listen along: http://radio.example/q, refused (wrong "
                                        "password), 160 kbps")});
    type(".listen");
    EXPECT_EQ(saidAfterReports(500), (QStringList{reply("listen along: refused: wrong password")}));
}

// An encoder that cannot be loaded (a broken installation) is said in the room once with its
// reason, and ".listen?" shows it; ".listen" tries once more.
TEST_F(ListenCommandTest, AnEncoderThatCannotBeLoadedIsSaidInTheRoom) {
    useStream(false, {missingLame, stream::SoxrLibrary::shared()});
    const QString why =
        QStringLiteral("the MP3 encoder cannot be loaded: quorvel-no-such-lame.so: cannot open "
                       "shared object file: No such file or directory");
    type(".listen");
    EXPECT_EQ(saidAfterReports(500), QStringList{reply("listen along cannot start: " + why)});
    type(".listen?");
    EXPECT_EQ(said(), QStringList{reply("listen along: http://radio.example/q, cannot start (" +
                                        why + "), 160 kbps")});
    type(".listen");
    EXPECT_EQ(saidAfterReports(500), QStringList{reply("listen along cannot start: " + why)});
}

} // namespace

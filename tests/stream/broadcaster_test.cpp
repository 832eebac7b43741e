#include "stream/broadcaster.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using stream::BroadcastStatus;
using stream::Uplink;

// What the sender did to a server that answers as told.
struct ServerLog {
    std::mutex mutex;
    int opens = 0;
    std::size_t bytes = 0;
    QStringList titles;
    Uplink::Opened answer = Uplink::Opened::Ok;
    bool dropNextSend = false;
};

class FakeUplink : public Uplink {
  public:
    explicit FakeUplink(ServerLog& log) : log_(log) {}
    Opened open(QString* why, const std::atomic<bool>&) override {
        std::lock_guard lock(log_.mutex);
        ++log_.opens;
        if (log_.answer != Opened::Ok)
            *why = log_.answer == Opened::Refused ? QStringLiteral("wrong password")
                                                  : QStringLiteral("connection refused");
        return log_.answer;
    }
    bool send(const unsigned char*, std::size_t bytes, QString* why) override {
        std::lock_guard lock(log_.mutex);
        if (std::exchange(log_.dropNextSend, false)) {
            *why = QStringLiteral("the server went away");
            return false;
        }
        log_.bytes += bytes;
        return true;
    }
    bool setTitle(const QString& title) override {
        std::lock_guard lock(log_.mutex);
        log_.titles << title;
        return true;
    }
    void close() override {}
    int listeners() override { return 4; }

  private:
    ServerLog& log_;
};

stream::BroadcastTimings quick() {
    stream::BroadcastTimings t;
    t.retryMin = 50ms;
    t.retryMax = 200ms;
    t.listenerLook = 50ms;
    return t;
}

template <typename Check> bool waitFor(Check check, std::chrono::milliseconds limit = 3000ms) {
    for (const auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
        if (check())
            return true;
    }
    return check();
}

class BroadcasterTest : public ::testing::Test {
  protected:
    ServerLog log;
    stream::Broadcaster broadcaster{128, [this] { return std::make_unique<FakeUplink>(log); },
                                    quick()};
    std::mutex reportMutex;
    QStringList reports;

    void SetUp() override {
        broadcaster.setReport([this](const QString& line) {
            std::lock_guard lock(reportMutex);
            reports << line;
        });
    }
    std::size_t bytes() {
        std::lock_guard lock(log.mutex);
        return log.bytes;
    }
    int opens() {
        std::lock_guard lock(log.mutex);
        return log.opens;
    }
};

// With nothing playing the stream still flows, as silence, at its bit rate; the title of
// the song that played before the start is sent at once; the server's count is kept.
TEST_F(BroadcasterTest, SilenceFlowsAtTheBitRateWhileNothingPlays) {
    broadcaster.songStarted(QStringLiteral("Ann - Love"));
    broadcaster.start();
    ASSERT_TRUE(waitFor([&] { return broadcaster.status().listeners == 4; }));
    const std::size_t before = bytes();
    std::this_thread::sleep_for(1000ms);
    const std::size_t second = bytes() - before;
    EXPECT_NEAR(double(second), 16000.0, 3000.0);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.titles, QStringList{QStringLiteral("Ann - Love")});
    EXPECT_EQ(broadcaster.status().link, BroadcastStatus::Link::Connected);
    EXPECT_EQ(broadcaster.status().kbps, 128);
}

// A refusal is a setting to mend: said once with its reason, and not tried again.
TEST_F(BroadcasterTest, ARefusalIsSaidOnceAndNotRetried) {
    log.answer = Uplink::Opened::Refused;
    broadcaster.start();
    ASSERT_TRUE(
        waitFor([&] { return broadcaster.status().link == BroadcastStatus::Link::Refused; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(broadcaster.status().reason, QStringLiteral("wrong password"));
    std::lock_guard lock(reportMutex);
    EXPECT_EQ(reports, QStringList{QStringLiteral("listen along: refused: wrong password")});
}

// A server that is not there is tried again with growing waits; once it answers, the stream
// is back with the song's title sent again.
TEST_F(BroadcasterTest, ALostServerIsRetriedAndTheTitleSentAgain) {
    broadcaster.start();
    broadcaster.songStarted(QStringLiteral("Song A"));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(log.mutex);
        return log.titles.size() == 1 && log.bytes > 0;
    }));
    {
        std::lock_guard lock(log.mutex);
        log.answer = Uplink::Opened::Lost;
        log.dropNextSend = true;
    }
    ASSERT_TRUE(
        waitFor([&] { return broadcaster.status().link == BroadcastStatus::Link::Reconnecting; }));
    EXPECT_EQ(broadcaster.status().reason, QStringLiteral("the server went away"));
    std::this_thread::sleep_for(700ms);
    // Waits of 50, 100, 200, 200 … ms (±20%) give a handful of tries, not one per tick.
    EXPECT_GE(opens(), 3);
    EXPECT_LE(opens(), 8);
    {
        std::lock_guard lock(log.mutex);
        log.answer = Uplink::Opened::Ok;
    }
    ASSERT_TRUE(
        waitFor([&] { return broadcaster.status().link == BroadcastStatus::Link::Connected; }));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(log.mutex);
        return log.titles.size() == 2;
    }));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.titles.last(), QStringLiteral("Song A"));
}

// The player's writes never wait, also when the sender takes nothing for a while: what
// piles up is bounded.
TEST_F(BroadcasterTest, WritesNeverWait) {
    log.answer = Uplink::Opened::Lost;
    broadcaster.start();
    std::vector<std::int16_t> chunk(2 * 48000 / 50);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 50 * 60; ++i) // a minute of sound at once
        broadcaster.write(chunk.data(), chunk.size() / 2, 48000, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    broadcaster.stop();
    EXPECT_FALSE(broadcaster.running());
    EXPECT_EQ(broadcaster.status().link, BroadcastStatus::Link::Off);
}

} // namespace

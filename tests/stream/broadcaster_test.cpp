#include "stream/broadcaster.h"
#include "support/qtprinters.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using stream::BroadcastStatus;
using stream::Uplink;

// What the sender did to a server that answers as told.
struct ServerLog {
    std::mutex mutex;
    std::condition_variable abandoned;
    int opens = 0;
    std::size_t bytes = 0;
    QStringList titles;
    Uplink::Opened answer = Uplink::Opened::Ok;
    bool dropNextSend = false;
    int listeners = 4;
    // A call stuck in a library that heeds no cancel flag, until the link is abandoned.
    bool hangOpen = false;
    bool hangTitle = false;
    std::chrono::milliseconds slowOpen{0}; // a login that takes this long, then succeeds
    bool wasAbandoned = false;
    int callsUnderWay = 0;

    void hang(std::unique_lock<std::mutex>& lock) {
        ++callsUnderWay;
        abandoned.wait(lock, [this] { return wasAbandoned; });
        --callsUnderWay;
    }
};

class FakeUplink : public Uplink {
  public:
    // The log outlives a link left to end by itself.
    explicit FakeUplink(std::shared_ptr<ServerLog> log) : keep_(log), log_(*log) {}
    Opened open(QString* why, const std::atomic<bool>&) override {
        std::unique_lock lock(log_.mutex);
        ++log_.opens;
        if (log_.slowOpen.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(log_.slowOpen);
            return Opened::Ok;
        }
        if (log_.hangOpen) {
            log_.hang(lock);
            *why = QStringLiteral("cut");
            return Opened::Lost;
        }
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
    bool setTitle(const QString& title, const std::atomic<bool>&) override {
        std::unique_lock lock(log_.mutex);
        log_.titles << title;
        if (log_.hangTitle)
            log_.hang(lock);
        return true;
    }
    void close() override {}
    int listeners(const std::atomic<bool>&) override {
        std::lock_guard lock(log_.mutex);
        return log_.listeners;
    }
    void abandon() override {
        std::lock_guard lock(log_.mutex);
        log_.wasAbandoned = true;
        log_.abandoned.notify_all();
    }

  private:
    std::shared_ptr<ServerLog> keep_;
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
    std::shared_ptr<ServerLog> logged = std::make_shared<ServerLog>();
    ServerLog& log = *logged;
    stream::Broadcaster broadcaster{128, [this] { return std::make_unique<FakeUplink>(logged); },
                                    quick()};
    std::mutex reportMutex;
    QStringList reports;
    QList<stream::BroadcastNews> news;

    void SetUp() override {
        broadcaster.setReport([this](stream::BroadcastNews kind, const QString& line) {
            std::lock_guard lock(reportMutex);
            reports << line;
            news << kind;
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
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.titles.last(), QStringLiteral("Song A"));
    }
    // On the air is said once, when the server first has the mount; the loss and the return
    // once each.
    std::lock_guard lock(reportMutex);
    EXPECT_EQ(reports, (QStringList{QStringLiteral("listen along: on the air"),
                                    QStringLiteral("listen along: the server went away; trying again"),
                                    QStringLiteral("listen along: back on the air")}));
    using News = stream::BroadcastNews;
    EXPECT_EQ(news, (QList<News>{News::OnAir, News::Lost, News::Back}));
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

// The player's sound piles up while the server takes long to let us in: the oldest goes, but
// a song's start among it still reaches the server's title.
TEST(BroadcasterQueue, ASongStartedWhileTheSoundPiledUpIsTitled) {
    auto log = std::make_shared<ServerLog>();
    log->slowOpen = 1500ms;
    stream::Broadcaster broadcaster(128, [log] { return std::make_unique<FakeUplink>(log); },
                                    quick());
    broadcaster.songStarted(QStringLiteral("Song A"));
    broadcaster.start();
    std::this_thread::sleep_for(100ms); // the sender is logging in
    std::vector<std::int16_t> second(2 * 44100);
    broadcaster.songStarted(QStringLiteral("Song B"));
    for (int i = 0; i < 4; ++i) // more than the queue holds
        broadcaster.write(second.data(), 44100, 44100, 2);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(log->mutex);
        return !log->titles.isEmpty();
    }));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->titles.last(), QStringLiteral("Song B"));
}

// A count asked for is the server's count at that moment, not the last look's.
TEST(BroadcasterCount, AnAskedCountIsTheServersNow) {
    auto log = std::make_shared<ServerLog>();
    stream::BroadcastTimings timings = quick();
    timings.listenerLook = std::chrono::hours(1);
    stream::Broadcaster broadcaster(128, [log] { return std::make_unique<FakeUplink>(log); },
                                    timings);
    broadcaster.start();
    ASSERT_TRUE(waitFor([&] { return broadcaster.status().listeners == 4; }));
    {
        std::lock_guard lock(log->mutex);
        log->listeners = 7;
    }
    const int asked = broadcaster.askListeners();
    ASSERT_TRUE(waitFor([&] { return broadcaster.status().listenersAsked >= asked; }));
    EXPECT_EQ(broadcaster.status().listeners, 7);
}

// A server that holds the sender or the titles' thread in a call that heeds no cancel flag:
// the sound and the count go on while only a title hangs, stop() returns within its short bound, the link is
// abandoned (its sockets shut down) and its threads end by themselves after it; the next
// start() is a link of its own.
TEST(BroadcasterStop, IsNeverHeldUpByTheServer) {
    const struct {
        const char* what;
        bool hangOpen;
        bool hangTitle;
    } cases[] = {{"stuck logging in", true, false}, {"stuck setting the title", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<ServerLog>();
        log->hangOpen = c.hangOpen;
        log->hangTitle = c.hangTitle;
        const auto bytes = [&] {
            std::lock_guard lock(log->mutex);
            return log->bytes;
        };
        stream::Broadcaster broadcaster(
            128, [log] { return std::make_unique<FakeUplink>(log); }, quick());
        broadcaster.songStarted(QStringLiteral("Ann - Love"));
        broadcaster.start();
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(log->mutex);
            return log->callsUnderWay == 1;
        }));
        if (c.hangTitle) {
            const std::size_t before = bytes();
            std::this_thread::sleep_for(500ms);
            EXPECT_GT(bytes() - before, std::size_t(5000)) << "the sound stopped with the title";
            const int asked = broadcaster.askListeners();
            EXPECT_TRUE(waitFor([&] { return broadcaster.status().listenersAsked >= asked; }, 500ms))
                << "the count waits for the title";
        }
        const auto began = std::chrono::steady_clock::now();
        broadcaster.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
        EXPECT_FALSE(broadcaster.running());
        EXPECT_EQ(broadcaster.status().link, BroadcastStatus::Link::Off);
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard lock(log->mutex);
            return log->wasAbandoned && log->callsUnderWay == 0;
        }));

        {
            std::lock_guard lock(log->mutex);
            log->hangOpen = log->hangTitle = false;
        }
        broadcaster.start();
        EXPECT_TRUE(
            waitFor([&] { return broadcaster.status().link == BroadcastStatus::Link::Connected; }));
        broadcaster.stop();
    }
}

// Whether a file of this name is mapped into the process.
bool mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// As waitFor, with the application's events handled meanwhile: a library is let go by them.
template <typename Check> bool waitWithEvents(Check check) {
    return waitFor([&] {
        QCoreApplication::processEvents();
        return check();
    });
}

// The encoder's libraries are loaded when a stream starts, not before, held while it runs and
// let go once it has stopped; a stream started again loads them again and is heard again,
// also at another rate.
TEST(BroadcasterLibraries, AreLoadedOnlyWhileAStreamRuns) {
    const bool sharedLoaded =
        stream::LameLibrary::shared().isLoaded() || stream::SoxrLibrary::shared().isLoaded();
    if (!sharedLoaded) {
        EXPECT_FALSE(mapped("libmp3lame.so"));
        EXPECT_FALSE(mapped("libsoxr.so"));
    }
    stream::LameLibrary lame(0ms);
    stream::SoxrLibrary soxr(0ms);
    auto log = std::make_shared<ServerLog>();
    stream::Broadcaster broadcaster(128, [log] { return std::make_unique<FakeUplink>(log); },
                                    quick(), {lame, soxr});
    const auto bytes = [&] {
        std::lock_guard lock(log->mutex);
        return log->bytes;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_FALSE(lame.isLoaded());
        EXPECT_FALSE(soxr.isLoaded());
        const std::size_t before = bytes();
        broadcaster.start();
        std::vector<std::int16_t> second(2 * 48000, 1000);
        broadcaster.write(second.data(), 48000, 48000, 2);
        ASSERT_TRUE(waitFor([&] { return bytes() > before + 8000; }));
        EXPECT_EQ(broadcaster.status().link, BroadcastStatus::Link::Connected);
        EXPECT_TRUE(lame.isLoaded());
        EXPECT_TRUE(soxr.isLoaded());
        EXPECT_TRUE(mapped("libmp3lame.so"));
        EXPECT_TRUE(mapped("libsoxr.so"));
        broadcaster.stop();
        EXPECT_TRUE(waitWithEvents([&] { return !lame.isLoaded() && !soxr.isLoaded(); }));
        if (!sharedLoaded) {
            EXPECT_FALSE(mapped("libmp3lame.so"));
#ifndef QUORVEL_SOXR_STAYS_MAPPED
            EXPECT_FALSE(mapped("libsoxr.so"));
#endif
        }
    }
}

// Without one of its libraries the stream cannot start: said once with the reason, shown by
// the status, the server never asked; a stop and a start with the library back are on the air.
TEST(BroadcasterLibraries, OneThatCannotBeLoadedIsSaidAndNothingIsSent) {
    const struct {
        const char* lamePath;
        const char* soxrPath;
        const char* said;
    } cases[] = {
        {"quorvel-no-such-lame.so", "",
         "the MP3 encoder cannot be loaded: quorvel-no-such-lame.so"},
        {"", "quorvel-no-such-soxr.so", "the resampler cannot be loaded: quorvel-no-such-soxr.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        stream::LameLibrary lame(0ms, QString::fromLatin1(c.lamePath));
        stream::SoxrLibrary soxr(0ms, QString::fromLatin1(c.soxrPath));
        auto log = std::make_shared<ServerLog>();
        std::mutex reportMutex;
        QStringList reports;
        QList<stream::BroadcastNews> news;
        {
            stream::Broadcaster broadcaster(
                128, [log] { return std::make_unique<FakeUplink>(log); }, quick(), {lame, soxr});
            broadcaster.setReport([&](stream::BroadcastNews kind, const QString& line) {
                std::lock_guard lock(reportMutex);
                reports << line;
                news << kind;
            });
            broadcaster.start();
            ASSERT_TRUE(waitFor(
                [&] { return broadcaster.status().link == BroadcastStatus::Link::Unable; }));
            EXPECT_TRUE(broadcaster.status().reason.startsWith(QLatin1String(c.said)))
                << broadcaster.status().reason.toStdString();
            std::vector<std::int16_t> second(2 * 22050, 1000);
            broadcaster.write(second.data(), 22050, 22050, 2);
            std::this_thread::sleep_for(300ms);
            {
                std::lock_guard lock(log->mutex);
                EXPECT_EQ(log->opens, 0);
                EXPECT_EQ(log->bytes, 0u);
            }
            broadcaster.stop();
            {
                std::lock_guard lock(reportMutex);
                ASSERT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
                EXPECT_TRUE(reports[0].startsWith(QStringLiteral("listen along cannot start: ") +
                                                  QLatin1String(c.said)))
                    << reports[0].toStdString();
                EXPECT_EQ(news, QList<stream::BroadcastNews>{stream::BroadcastNews::Unable});
            }
            broadcaster.setReport(nullptr);
        }
        stream::Broadcaster mended(
            128, [log] { return std::make_unique<FakeUplink>(log); }, quick());
        mended.start();
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard lock(log->mutex);
            return log->bytes > 0;
        }));
    }
}

} // namespace

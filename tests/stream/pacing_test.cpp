#include "common/reconnectpolicy.h"
#include "stream/listenbuffer.h"
#include "stream/sendpacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

using namespace std::chrono_literals;
using stream::SendPacer;

constexpr long kRate = 44100;
constexpr std::int64_t kChunk = 1152;

// Sends whole chunks as a sender loop does at `now`; the frames sent.
std::int64_t sendDue(SendPacer& pacer, SendPacer::Time now) {
    std::int64_t sent = 0;
    for (std::int64_t due = pacer.due(now); due >= kChunk; due -= kChunk) {
        pacer.sent(kChunk);
        sent += kChunk;
    }
    return sent;
}

// Woken on time (with a little lateness), the sender keeps the stream's audio time with the
// clock over hours: never more than a chunk and the lateness apart.
TEST(SendPacer, KeepsWithTheClockOverHours) {
    SendPacer pacer(kRate, 500ms);
    SendPacer::Time now = 5h; // any start
    pacer.start(now);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> lateUs(0, 3000);
    std::int64_t sent = 0;
    const SendPacer::Time end = now + 3h;
    while (now < end) {
        now = std::max(now, pacer.dueAt(kChunk)) + std::chrono::microseconds(lateUs(random));
        sent += sendDue(pacer, now);
        const double audio = double(sent) / kRate;
        const double clock = std::chrono::duration<double>(now - 5h).count();
        ASSERT_LT(std::abs(audio - clock), 0.1) << "after " << clock << " s";
    }
    EXPECT_EQ(pacer.skipped(), 0);
}

// A sender held up for seconds (a slow server, a stall) does not catch up in a burst: at most
// the slack's worth goes out, the rest of that time is skipped, and from then on the pace is
// the clock's again.
TEST(SendPacer, AHoldUpDoesNotBurst) {
    for (const auto holdUp : {600ms, 6000ms, 60000ms}) {
        SendPacer pacer(kRate, 500ms);
        pacer.start(0s);
        SendPacer::Time now = 0s;
        for (; now < 10s; now += 20ms)
            sendDue(pacer, now);
        now += holdUp;
        const std::int64_t burst = sendDue(pacer, now);
        EXPECT_LE(burst, kRate / 2) << holdUp.count() << " ms";
        EXPECT_GE(burst, kRate / 2 - kChunk) << holdUp.count() << " ms";
        std::int64_t after = 0;
        for (const SendPacer::Time then = now + 10s; now < then; now += 20ms)
            after += sendDue(pacer, now);
        EXPECT_NEAR(double(after), 10.0 * kRate, double(kChunk)) << holdUp.count() << " ms";
    }
}

// The retry waits after a lost server: from 1 s doubling up to 60 s, and small again once
// a link has held.
TEST(Backoff, GrowsFromOneSecondToAMinute) {
    common::ReconnectPolicy backoff(1000, 60000, 10000);
    std::vector<int> waits;
    qint64 now = 0;
    for (int i = 0; i < 9; ++i) {
        waits.push_back(backoff.linkLost(now, 0.5)); // jitter 0.5: the plain wait
        now += waits.back();
    }
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    for (int i = 0; i < 50; ++i) {
        const int wait = backoff.linkLost(now, i / 49.0);
        EXPECT_LE(wait, 60000);
        EXPECT_GE(wait, 48000);
    }
    backoff.linkUp(now);
    EXPECT_EQ(backoff.linkLost(now + 5000, 0.5), 60000) << "a link of 5 s did not hold";
    backoff.linkUp(now + 10000);
    EXPECT_EQ(backoff.linkLost(now + 30000, 0.5), 1000);
}

std::vector<std::int16_t> frames(std::size_t n, std::int16_t value) {
    return std::vector<std::int16_t>(n * 2, value);
}

// The buffer gives silence until a little is held, then the sound in order, silence again
// when it runs dry (a pause), and drops the oldest when too much piles up.
TEST(ListenBuffer, PrimesGivesSilenceWhenDryAndBoundsTheLag) {
    stream::ListenBuffer buffer(100, 400);
    std::vector<std::int16_t> out(2 * 50);

    const auto a = frames(60, 1);
    buffer.push(a.data(), 60);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 0)) << "not primed yet";

    const auto b = frames(60, 2);
    buffer.push(b.data(), 60);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 1));
    buffer.take(out.data(), 50); // 10 of a, 40 of b
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2 * 10], 2);
    buffer.take(out.data(), 50); // 20 of b, then dry
    EXPECT_EQ(out[2 * 19], 2);
    EXPECT_EQ(out[2 * 20], 0);
    EXPECT_EQ(buffer.held(), 0u);
    EXPECT_EQ(buffer.silent(), 80u);

    const auto c = frames(50, 3);
    buffer.push(c.data(), 50);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 0)) << "after running dry it primes again";

    const auto d = frames(400, 4);
    buffer.push(d.data(), 400);
    EXPECT_EQ(buffer.held(), 100u);
    EXPECT_EQ(buffer.dropped(), 350u);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 4)) << "the newest is kept";
}

} // namespace

namespace {

// A song cut short by the owner (another song, a seek): listeners lose its held rest, and the
// next song's sound goes out as soon as it comes, without priming again.
TEST(ListenBuffer, ACutDropsWhatIsHeldAndTheNextSoundFlowsAtOnce) {
    stream::ListenBuffer buffer(100, 400);
    std::vector<std::int16_t> out(2 * 50);
    const auto old = frames(300, 1);
    buffer.push(old.data(), 300);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 1));

    buffer.cut();
    EXPECT_EQ(buffer.held(), 0u);
    EXPECT_EQ(buffer.dropped(), 250u);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 0)) << "nothing of the old song after the cut";
    const auto next = frames(30, 2);
    buffer.push(next.data(), 30);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out[0], 2) << "the next song without priming";
    EXPECT_EQ(out[2 * 30], 0);

    // Once the next song has flowed, running dry primes again as before.
    const auto later = frames(50, 3);
    buffer.push(later.data(), 50);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 3));
    buffer.take(out.data(), 50);
    buffer.push(later.data(), 50);
    buffer.take(out.data(), 50);
    EXPECT_EQ(out, frames(50, 0)) << "primes again";
}

} // namespace

#include "player/pacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <optional>
#include <vector>

using player::Pacer;
using namespace std::chrono_literals;

namespace {

constexpr long kRate = 1000; // a frame a millisecond keeps the table readable

// One step of a writer: at `at` (ms from the start) it writes `frames`, pauses or resumes,
// and expects to be held until `holdUntil` (ms), or not at all.
struct Step {
    enum Kind { Write, Pause, Resume } kind;
    int at;
    int frames;
    std::optional<int> holdUntil;
};

struct Case {
    const char* name;
    int leadMs;
    std::vector<Step> steps;
    int heardAtMs; // when everything written has been heard
};

Pacer::Time ms(int n) {
    return Pacer::Time{} + std::chrono::milliseconds(n);
}

TEST(Pacer, HoldsTheWriterAsACardWould) {
    const Case cases[] = {
        {"without a lead every write waits for its own sound",
         0,
         {{Step::Write, 0, 20, 20}, {Step::Write, 20, 20, 40}, {Step::Write, 41, 20, 60}},
         60},
        {"a lead lets the first writes through, then holds until half of it is left",
         200,
         {{Step::Write, 0, 100, {}}, {Step::Write, 0, 100, {}}, {Step::Write, 0, 100, 200},
          {Step::Write, 200, 100, {}}, {Step::Write, 200, 100, 400}},
         500},
        {"after the writer fell behind, what it writes is heard from then on: no burst",
         0,
         {{Step::Write, 0, 100, 100}, {Step::Write, 1000, 100, 1100}},
         1100},
        {"a pause keeps what was not yet heard, and a resume plays it first",
         200,
         {{Step::Write, 0, 150, {}}, {Step::Pause, 50, 0, {}}, {Step::Resume, 5000, 0, {}},
          {Step::Write, 5000, 100, {}}, {Step::Write, 5000, 50, 5150}},
         5250},
        {"a write while paused carries on from where the pause was",
         0,
         {{Step::Write, 0, 100, 100}, {Step::Pause, 100, 0, {}}, {Step::Write, 900, 50, 950}},
         950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pacer pacer{std::chrono::milliseconds(c.leadMs)};
        pacer.restartAt(kRate, ms(0));
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::Write: {
                const std::optional<Pacer::Time> hold = pacer.consumeAt(s.frames, ms(s.at));
                EXPECT_EQ(hold, s.holdUntil ? std::optional(ms(*s.holdUntil)) : std::nullopt)
                    << "write at " << s.at;
                break;
            }
            case Step::Pause:
                pacer.pauseAt(ms(s.at));
                break;
            case Step::Resume:
                pacer.resumeAt(ms(s.at));
                break;
            }
        }
        EXPECT_EQ(pacer.heardAt(), ms(c.heardAtMs));
    }
}

TEST(Pacer, ARestartForgetsWhatWasHeld) {
    Pacer pacer{200ms};
    pacer.restartAt(kRate, ms(0));
    pacer.consumeAt(180, ms(0));
    pacer.restartAt(kRate, ms(10));
    EXPECT_EQ(pacer.heardAt(), ms(10));
    EXPECT_EQ(pacer.consumeAt(100, ms(10)), std::nullopt);
}

} // namespace

namespace {

// A command for the player must not wait for the sound it has written to be due.
TEST(Pacer, AnInterruptEndsTheSleepAtOnce) {
    Pacer pacer;
    pacer.restart(kRate);
    std::atomic<bool> woke{false};
    std::thread writer([&] {
        pacer.consume(60 * kRate); // a minute's sleep
        woke = true;
    });
    std::this_thread::sleep_for(50ms);
    pacer.interrupt();
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!woke && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(woke);
    writer.join(); // a pacer that ignores the interrupt holds this a minute

}

} // namespace

/*
 * Tests the two blocking waits against a simulated clock that counts seconds since midnight and
 * advances only when the event pump runs. A wait rounds its start to a whole second, adds the
 * requested seconds and pumps until the clock gets there, across midnight if need be.
 * ScopedWaitEnvironment installs the clock and pump for one test; the last test uses the default
 * environment and real time.
 */
#include "common/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace common;

namespace {

// A clock that only moves when the pump runs.
class FakeClock : public DayClock {
  public:
    explicit FakeClock(double start) : now(start) {}
    double secondsSinceMidnight() override { return now; }
    double now;
};

// Moves the clock by a fixed step per pass and records the longest block each pass was allowed.
class SteppingPump : public EventPump {
  public:
    SteppingPump(FakeClock& clock, double step) : clock_(clock), step_(step) {}
    void pumpOnce(double maxBlockSeconds) override {
        ++passes;
        blocks.push_back(maxBlockSeconds);
        clock_.now += step_;
        // Seconds since midnight stay below 86400, so the fake clock must wrap as a real one does.
        if (clock_.now >= 86400.0)
            clock_.now -= 86400.0;
    }
    int passes = 0;
    std::vector<double> blocks;

  private:
    FakeClock& clock_;
    double step_;
};

struct WaitCase {
    const char* name;
    bool pumpFirst;
    double startClock;
    int seconds;
    double expectedEnd; // clock value when the wait returns
    bool expectPump;
};

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, EndsAtRoundedStartPlusSeconds) {
    const WaitCase& c = GetParam();
    FakeClock clock(c.startClock);
    SteppingPump pump(clock, 0.1);
    // Holds pointers to the clock and pump, so both are declared before it and outlive it.
    ScopedWaitEnvironment env(&clock, &pump);
    if (c.pumpFirst)
        WaitPumpFirst(c.seconds);
    else
        WaitCheckFirst(c.seconds);
    EXPECT_EQ(pump.passes > 0, c.expectPump);
    // The pump steps 0.1 s, so the wait returns at the first step at or past its end.
    EXPECT_GE(clock.now + 1e-9, c.expectedEnd);
    EXPECT_LT(clock.now, c.expectedEnd + 0.1 + 1e-9);
}

// Halves round to the even second: 100.5 becomes 100, already past, so a zero wait returns without
// pumping, while 101.5 becomes 102 and has to wait. Across midnight, 86399.2 rounds to 86399, and
// two more seconds make 86401, which is 1.0 on the next day.
INSTANTIATE_TEST_SUITE_P(
    Rounding, WaitTest,
    ::testing::Values(
        WaitCase{"PumpFirstOneSecondRoundsUp", true, 100.7, 1, 102.0, true},
        WaitCase{"PumpFirstOneSecondRoundsDown", true, 100.2, 1, 101.0, true},
        WaitCase{"PumpFirstZeroStillPumps", true, 100.2, 0, 100.3, true},
        WaitCase{"PumpFirstZeroRoundedUpWaitsForNextSecond", true, 100.6, 0, 101.0, true},
        WaitCase{"CheckFirstZeroBelowHalfReturnsAtOnce", false, 100.4, 0, 100.4, false},
        WaitCase{"CheckFirstZeroHalfOnEvenReturnsAtOnce", false, 100.5, 0, 100.5, false},
        WaitCase{"CheckFirstZeroHalfOnOddWaits", false, 101.5, 0, 102.0, true},
        WaitCase{"CheckFirstOneSecondFromHalf", false, 200.5, 1, 201.0, true},
        WaitCase{"CheckFirstFourSeconds", false, 10.0, 4, 14.0, true},
        WaitCase{"AcrossMidnight", false, 86399.2, 2, 1.0, true},
        WaitCase{"StartRoundsUpToEndOfDay", true, 86399.7, 1, 1.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wait, AcrossMidnightEndsOnTheNextDay) {
    FakeClock clock(86399.9);
    SteppingPump pump(clock, 0.25);
    ScopedWaitEnvironment env(&clock, &pump);
    WaitPumpFirst(3);
    // Start rounds to 86400; the wait ends at 3.0 on the new day, not a day later.
    EXPECT_GE(clock.now, 3.0 - 1e-9);
    EXPECT_LT(clock.now, 3.3);
}

TEST(Wait, PassesBlockNoLongerThanTheTimeLeft) {
    FakeClock clock(50.0);
    SteppingPump pump(clock, 0.5);
    ScopedWaitEnvironment env(&clock, &pump);
    WaitCheckFirst(2);
    ASSERT_FALSE(pump.blocks.empty());
    // The start is exactly 50, so the first pass may block for the full two seconds.
    EXPECT_DOUBLE_EQ(pump.blocks.front(), 2.0);
    for (double b : pump.blocks)
        EXPECT_LE(b, 2.0);
}

TEST(Wait, NestedWaitsBothEnd) {
    FakeClock clock(10.0);
    int nested = 0;
    class NestingPump : public EventPump {
      public:
        NestingPump(FakeClock& c, int& n) : c_(c), n_(n) {}
        void pumpOnce(double) override {
            c_.now += 0.1;
            // Only the first pass nests. It starts at 10.1, so the inner wait ends at 11.0 and the
            // outer one goes on to 12.0, both using this same pump.
            if (n_++ == 0)
                WaitCheckFirst(1); // a handler that waits itself
        }
        FakeClock& c_;
        int& n_;
    } pump(clock, nested);
    ScopedWaitEnvironment env(&clock, &pump);
    WaitPumpFirst(2);
    EXPECT_GE(clock.now, 12.0 - 1e-9);
    EXPECT_LT(clock.now, 12.2);
}

TEST(Wait, RealPumpHandlesTimersDuringTheWait) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    WaitPumpFirst(1);
    EXPECT_GT(ticks, 0);
    // The shortest such wait is about half a second; 400 ms leaves room for timer inaccuracy.
    EXPECT_GT(elapsed.elapsed(), 400); // a one-second wait lasts 0.5 to 1.5 s
}

} // namespace

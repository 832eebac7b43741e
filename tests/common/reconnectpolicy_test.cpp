// The wait before the next attempt after a lost link, shared by the chat link and listen along.

#include "common/reconnectpolicy.h"

#include <gtest/gtest.h>

using namespace common;

namespace {

TEST(ReconnectDelay, GrowsWithJitterUpToMax) {
    EXPECT_EQ(reconnectDelayMs(0, 1000, 60000, 0.5), 1000);
    EXPECT_EQ(reconnectDelayMs(1, 1000, 60000, 0.5), 2000);
    EXPECT_EQ(reconnectDelayMs(5, 1000, 60000, 0.5), 32000);
    EXPECT_EQ(reconnectDelayMs(6, 1000, 60000, 0.5), 60000);
    EXPECT_EQ(reconnectDelayMs(1000, 1000, 60000, 1.0), 60000);
    EXPECT_EQ(reconnectDelayMs(0, 1000, 60000, 0.0), 800);
    EXPECT_EQ(reconnectDelayMs(0, 1000, 60000, 1.0), 1200);
    EXPECT_EQ(reconnectDelayMs(2, 0, -5, 0.5), 1);
}

TEST(ReconnectPolicy, DoublesAndResetsOnlyAfterAStableLink) {
    ReconnectPolicy p(1000, 8000, 60000);
    EXPECT_EQ(p.linkLost(0, 0.5), 1000);
    EXPECT_EQ(p.linkLost(100, 0.5), 2000);
    // Joined, dropped right after: no reset, the wait keeps growing.
    p.linkUp(200);
    EXPECT_EQ(p.linkLost(300, 0.5), 4000);
    p.linkUp(400);
    EXPECT_EQ(p.linkLost(500, 0.5), 8000);
    EXPECT_EQ(p.linkLost(600, 0.5), 8000); // capped
    // A link that held a minute starts small again.
    p.linkUp(1000);
    EXPECT_EQ(p.linkLost(61000, 0.5), 1000);
    // Jitter moves it at most 20 % and never above the maximum.
    EXPECT_EQ(p.linkLost(61001, 0.0), 1600);
    EXPECT_EQ(ReconnectPolicy(1000, 8000, 0).linkLost(0, 1.0), 1200);
}

} // namespace

/*
 * Pins down how a random draw becomes a pick: RandomOneTo yields whole numbers from 1 to n, and
 * RandomIndex yields 0 to count minus one. A source with a fixed draw, installed while a
 * ScopedRandomSource is alive, makes exact results testable. The closing tests install no source
 * and draw repeatedly instead.
 */
#include "common/randompick.h"

#include <gtest/gtest.h>

#include <set>

using namespace common;

namespace {

class ScriptedRandom : public RandomSource {
  public:
    explicit ScriptedRandom(float value) : value_(value) {}
    void reseedFromClock() override { ++reseeds; }
    float next() override { return value_; }
    int reseeds = 0;

  private:
    float value_;
};

struct PickCase {
    double n;
    float draw;
    double expected;
};

class RandomOneToTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(RandomOneToTest, ScalesTheDraw) {
    ScriptedRandom source(GetParam().draw);
    ScopedRandomSource scope(&source);
    EXPECT_EQ(RandomOneTo(GetParam().n), GetParam().expected);
    // One pick reseeds the source exactly once.
    EXPECT_EQ(source.reseeds, 1);
}

// A draw of 0.34 with n = 3 gives 1.02, cut to 1 and raised by one to 2. With n = 0 the product is
// 0, so the result is still 1.
INSTANTIATE_TEST_SUITE_P(Draws, RandomOneToTest,
                         ::testing::Values(PickCase{1, 0.0f, 1}, PickCase{1, 0.99999994f, 1},
                                           PickCase{0, 0.7f, 1}, PickCase{3, 0.0f, 1},
                                           PickCase{3, 0.34f, 2}, PickCase{3, 0.99999994f, 3},
                                           PickCase{40000, 0.99999994f, 40000}));

TEST(RandomOneTo, TextArgumentsUseTheirLeadingNumber) {
    ScriptedRandom source(0.5f);
    ScopedRandomSource scope(&source);
    // The leading 4 times 0.5 is 2, plus one is 3; text without a number counts as 0 and gives 1.
    EXPECT_EQ(RandomOneTo(QStringLiteral("4 songs")), 3);
    EXPECT_EQ(RandomOneTo(QStringLiteral("none")), 1);
    EXPECT_EQ(RandomOneTo(QString()), 1);
}

TEST(RandomOneTo, SystemSourceStaysInRangeAndReachesEveryValue) {
    std::set<double> seen;
    for (int i = 0; i < 600; ++i) {
        const double v = RandomOneTo(3);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(RandomIndex, CoversZeroToCountMinusOne) {
    std::set<std::int64_t> seen;
    for (int i = 0; i < 400; ++i) {
        const std::int64_t v = RandomIndex(2);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 1);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 2u);
    // A count of zero also returns 0, so the result alone cannot tell an empty list from its first
    // entry.
    EXPECT_EQ(RandomIndex(0), 0);
}

} // namespace

// The value axes and event marks the History window and the report share.
#include "ValueScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using history::MarkGroup;
using history::RoundScale;
using history::ValueScale;

// 1, 2 or 5 times a power of ten.
bool OneTwoFive(double step) {
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-12));
    for (const double m : {1.0, 2.0, 5.0})
        if (std::abs(mantissa - m) < 1e-9)
            return true;
    return false;
}

TEST(ValueScale, RoundBoundsOnOneTwoFiveStepsThatHoldEveryValue) {
    struct Row {
        const char* name;
        std::optional<double> min, max;
        double minSpan;
        double low, high, step; // what the axis shows
    };
    const Row rows[] = {
        // A steady line is not magnified into noise: no 5759..5761 axis.
        {"steady rate", 5760, 5760, 1000, 5000, 6500, 500},
        {"steady margin", 9.6, 9.6, 3, 8, 12, 1},
        // The placeholder 0.0 and a real margin: no ticks at -1/3/7/11.
        {"margin with a zero", 0.0, 12.5, 3, 0, 15, 5},
        {"rate from zero", 0, 2880, 1000, 0, 3000, 1000},
        {"steady zero stays above zero", 0, 0, 3, 0, 3, 1},
        {"negative values", -3.5, 2, 1, -4, 2, 2},
        {"nothing to show", std::nullopt, std::nullopt, 3, 0, 1, 0.2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ValueScale s = RoundScale(row.min, row.max, row.minSpan);
        EXPECT_DOUBLE_EQ(s.low, row.low);
        EXPECT_DOUBLE_EQ(s.high, row.high);
        EXPECT_DOUBLE_EQ(s.step, row.step);
        EXPECT_TRUE(OneTwoFive(s.step)) << s.step;
        ASSERT_GE(s.ticks.size(), 2u);
        EXPECT_LE(s.ticks.size(), 6u);
        EXPECT_DOUBLE_EQ(s.ticks.front(), s.low);
        EXPECT_DOUBLE_EQ(s.ticks.back(), s.high);
        for (const double t : s.ticks)
            EXPECT_NEAR(std::remainder(t, s.step), 0, 1e-9 * s.step) << t;
        if (row.min) {
            EXPECT_LE(s.low, *row.min);
            EXPECT_GE(s.high, *row.max);
            EXPECT_GE(s.high - s.low, row.minSpan);
        }
    }
}

TEST(ValueScale, TicksAreTextWithoutHalfValuesOfAWholeStep) {
    EXPECT_EQ(RoundScale(5760, 5760, 1000).decimals, 0);
    EXPECT_EQ(RoundScale(9.6, 9.6, 3).decimals, 0);
    EXPECT_EQ(RoundScale(9.6, 9.9, 0.5).decimals, 1);
}

// Events closer together than a few pixels share one mark, which says how
// many it stands for and whether any went wrong; zoomed in, each has its own.
TEST(GroupMarks, DenseEventsShareAMarkUntilZoomedIn) {
    const std::vector<record::Event> events = {
        {0, "dropped", ""},       {1'000, "reconnected", ""}, {2'000, "dsl_down", ""},
        {3'500, "dsl_up", ""},    {100'000, "connected", ""}, {101'000, "connected", ""},
        {900'000, "dsl_up", ""},
    };
    struct Row {
        const char* name;
        history::TimeRange range;
        double widthPx;
        std::vector<std::pair<std::size_t, bool>> groups; // count, fault
    };
    const Row rows[] = {
        // 1 s a pixel: events within 4 s chain into one mark.
        {"a quarter hour", {0, 1'000'000}, 1000, {{4, true}, {2, false}, {1, false}}},
        // 10 ms a pixel: every event on its own.
        {"ten seconds", {0, 10'000}, 1000, {{1, true}, {1, false}, {1, true}, {1, false}}},
        {"nothing in range", {200'000, 300'000}, 1000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<MarkGroup> groups = history::GroupMarks(events, row.range, row.widthPx);
        std::vector<std::pair<std::size_t, bool>> seen;
        for (const MarkGroup& g : groups) {
            seen.emplace_back(g.Count(), g.fault);
            EXPECT_EQ(g.timeMs, events[g.first].timeMs);
        }
        EXPECT_EQ(seen, row.groups);
    }
    // Events all along the range, closer than a mark's width: marks all
    // along it too, not one at its start.
    std::vector<record::Event> steady;
    for (std::int64_t t = 0; t < 1'000'000; t += 1'000)
        steady.push_back({t, "dsl_down", ""});
    const std::vector<MarkGroup> groups = history::GroupMarks(steady, {0, 1'000'000}, 100);
    ASSERT_FALSE(groups.empty());
    EXPECT_GE(groups.size(), 20u);
    EXPECT_GT(groups.back().timeMs, 900'000);
}

} // namespace

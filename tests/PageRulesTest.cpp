// The pages' rules that need no widgets: the Ethernet words and the trend
// geometry. Built against Qt Core only.
#include "DiagLogic.h"
#include "TrendGeometry.h"
#include "UnitReading.h"
#include "UnitStatus.h"

#include <gtest/gtest.h>

namespace {

// The graph area of both trend pages: 346 x 142 dialog units.
constexpr int kW = 519;
constexpr int kH = 231;

} // namespace

// Each row gives the five raw fields and the words expected back. A down link reads "N/A" for rate
// and duplex, whatever speed and duplex hold. LFF that is not enabled reads "n/a" for status. Only
// exact strings are recognized: "1 " or "01" give "?", and so does an unknown code such as speed
// "2".
TEST(EthTranslation, Table) {
    struct Case {
        const char *link, *speed, *duplex, *enabled, *active;
        const char *linkWord, *rate, *dup, *lff, *status;
    };
    const Case cases[] = {
        {"1", "1", "0", "1", "0", "Up", "100", "Half", "Yes", "Ok"},
        {"1", "0", "1", "1", "1", "Up", "10", "Full", "Yes", "Local link down"},
        {"0", "1", "1", "1", "2", "Down", "N/A", "N/A", "Yes", "Remote link down"},
        {"0", "?", "?", "1", "3", "Down", "N/A", "N/A", "Yes", "?"},
        {"1", "2", "1", "0", "2", "Up", "?", "Full", "No", "n/a"},
        {"?", "1", "0", "?", "0", "?", "100", "Half", "?", "?"},
        {"1 ", "1", "1", "1", "0", "?", "100", "Full", "Yes", "Ok"},
        {"01", "1 ", "01", "01", "0", "?", "?", "?", "?", "?"},
        {"1", "1", "1", "1", "01", "Up", "100", "Full", "Yes", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + "|" + c.speed + "|" + c.duplex + "|" + c.enabled + "|" +
                     c.active);
        UnitStatus s;
        s.ethLinkStatus = c.link;
        s.ethSpeed = c.speed;
        s.ethDuplex = c.duplex;
        s.lffEnabled = c.enabled;
        s.lffActive = c.active;
        // Goes through ReadUnit before TranslateEth, so both steps are covered.
        const EthWords w = TranslateEth(ReadUnit(s));
        EXPECT_EQ(w.linkState, c.linkWord);
        EXPECT_EQ(w.dataRate, c.rate);
        EXPECT_EQ(w.duplex, c.dup);
        EXPECT_EQ(w.lffEnabled, c.lff);
        EXPECT_EQ(w.lffStatus, c.status);
    }
}

TEST(TrendGeometry, CalcPoints) {
    using trend::CalcPoints;
    // No samples give no points.
    EXPECT_TRUE(CalcPoints({}, {}, kW, kH).empty());

    // Points are placed in a 300-slot window, with the newest sample in slot 299. For a width of
    // 519 that is int(299 × 519 / 300) = 517.
    const float xScale = 300.0f / kW;
    const auto one = CalcPoints({0}, {25}, kW, kH);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x(), int(299 / double(xScale)));

    // With 299 samples the oldest sits in slot 1, at int(519 / 300) = 1.
    const auto full = CalcPoints(trend::Indexes(299), std::vector<float>(299, 25), kW, kH);
    EXPECT_EQ(full.front().x(), int(1 / double(xScale)));
    EXPECT_EQ(full.back().x(), int(299 / double(xScale)));
    EXPECT_LT(full.back().x(), kW);

    // 35, 10 and -15 on the SNM scale: the top edge, the middle grid line, the bottom edge.
    const auto levels = CalcPoints({0, 1, 2}, trend::SnmLevels({35, 10, -15}), kW, kH);
    EXPECT_EQ(levels[0].y(), 0);
    EXPECT_EQ(levels[1].y(), trend::SnmGridY(kH)[4]);
    EXPECT_EQ(levels[2].y(), kH);
    // Out of scale: not clamped.
    EXPECT_LT(CalcPoints({0}, trend::SnmLevels({40}), kW, kH)[0].y(), 0);
}

TEST(TrendGeometry, GridAndLevels) {
    // Nine vertical lines about 52 pixels apart.
    EXPECT_EQ(trend::VerticalGridX(kW),
              (std::vector<int>{51, 103, 155, 207, 259, 311, 363, 415, 467}));
    EXPECT_EQ(trend::SnmGridY(kH), (std::vector<int>{207, 184, 161, 138, 115, 92, 69, 46, 23}));
    EXPECT_EQ(trend::EthGridY(kH), (std::vector<int>{207, 161, 115, 69, 23}));
    // Ethernet codes 0, 1 and 2 map to 35, 45 and 55. LFF codes 0 to 3 step down from 25 by 10.
    EXPECT_EQ(trend::EthLevels({1, 0, 2}), (std::vector<float>{45, 35, 55}));
    EXPECT_EQ(trend::LffLevels({0, 1, 2, 3}), (std::vector<float>{25, 15, 5, -5}));
    EXPECT_EQ(trend::SnmLevels({-3, 12}), (std::vector<float>{12, 27}));
    // Each level lies on its grid line.
    const auto eth = trend::CalcPoints({0, 1}, trend::EthLevels({1, 0}), kW, kH);
    // Ethernet 1 (45) lies on the top Ethernet line at y 23, and Ethernet 0 (35) on the one below
    // at y 69.
    EXPECT_EQ(eth[0].y(), trend::EthGridY(kH)[4]);
    EXPECT_EQ(eth[1].y(), trend::EthGridY(kH)[3]);
    const auto lff = trend::CalcPoints({0, 1, 2}, trend::LffLevels({0, 1, 2}), kW, kH);
    // LFF 0 (25) lies on the middle line at y 115.
    EXPECT_EQ(lff[0].y(), trend::EthGridY(kH)[2]);
    EXPECT_EQ(lff[1].y(), trend::EthGridY(kH)[1]);
    EXPECT_EQ(lff[2].y(), trend::EthGridY(kH)[0]);
}

TEST(TrendGeometry, SampleRateItems) {
    // Each combo text maps to seconds per sample. Text that is not recognized, such as "sec",
    // gives 0.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"1 sec", 1},  {"5 sec", 5},   {"10 sec", 10}, {"30 sec", 30},
        {"1 min", 60}, {"5 min", 300}, {"sec", 0}};
    for (const auto& [item, divisor] : cases)
        EXPECT_EQ(trend::SampleRateDivisor(item), divisor) << item;
}

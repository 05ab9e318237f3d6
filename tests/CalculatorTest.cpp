/*
 * Checks the cable model and the plot arithmetic without any widgets. The zcable tests cover its
 * fixed tables, the rate and reach curves, their round trip, and what out-of-range indices do. The
 * CalcCurve tests sample a curve into pixel points on the same 333 by 200 area at 70, 10 that the
 * page test's plot uses. The calcgraph tests cover axis labels, grid and tick positions, and zoom
 * steps. Float results are compared as rounded whole-number strings through Shown.
 */
#include "CalcGraph.h"
#include "zcable.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// %.0f rounds to the nearest whole number, so 62.58 compares as "63".
std::string Shown(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(value));
    return buffer;
}

} // namespace

TEST(CableModel, FreshModelAndNames) {
    zcable m;
    EXPECT_EQ(m.GetCableCount(), 6);
    EXPECT_EQ(m.Cable(), 0);
    EXPECT_EQ(m.Environment(), 0);
    EXPECT_EQ(m.Mode(), 0);
    // A fresh model starts on cable 0, whose axis is 10 km.
    EXPECT_EQ(m.GetAxisMaxKm(), 10.0f);
    EXPECT_EQ(m.GetOptionCount(), 3);
    EXPECT_STREQ(m.GetCableName(5), "PE 1.40mm~AWG15");
    EXPECT_STREQ(m.GetCableName(0), "PE 0.35mm~AWG27");
    // An index past the six cables yields null, while a negative index throws.
    EXPECT_EQ(m.GetCableName(6), nullptr);
    EXPECT_THROW(m.GetCableName(-1), std::invalid_argument);
    EXPECT_STREQ(zcable::GetEnvironmentName(2), "Medium noise");
    // An environment index past the three options gives "NoNoise", and a mode out of range gives
    // "Normal".
    EXPECT_STREQ(zcable::GetEnvironmentName(3), "NoNoise");
    EXPECT_STREQ(zcable::GetModeName(1), "High speed");
    EXPECT_STREQ(zcable::GetModeName(7), "Normal");
    EXPECT_EQ(m.GetMaxDataRate(), 15304.0f);
    const float axis[] = {10, 10, 20, 20, 30, 70};
    for (int i = 0; i < 6; ++i) {
        m.SetCable(i);
        EXPECT_EQ(m.GetAxisMaxKm(), axis[i]);
        EXPECT_EQ(m.Cables()[std::size_t(i)].id, i);
    }
    // SetCable accepts 6 without complaint; the later lookups that need the cable then throw.
    m.SetCable(6);
    EXPECT_THROW(m.GetAxisMaxKm(), std::invalid_argument);
    EXPECT_THROW(m.GetDataRate(100), std::invalid_argument);
    EXPECT_THROW(m.GetReach(100), std::invalid_argument);
}

// CopySettings takes the cable and environment from the source but keeps the target's own mode;
// copying from itself changes nothing.
TEST(CableModel, CopySettingsLeavesTheMode) {
    zcable source = zcable::For(4, 2);
    source.SetMode(1);
    zcable target;
    target.SetMode(2);
    target.CopySettings(source);
    EXPECT_EQ(target.Cable(), 4);
    EXPECT_EQ(target.Environment(), 2);
    EXPECT_EQ(target.Mode(), 2);
    target.CopySettings(target);
    EXPECT_EQ(target.Cable(), 4);
}

// Mode plays no part in either curve: both results are the same after SetMode(2).
TEST(CableModel, ModeChangesNoResult) {
    zcable m = zcable::For(2, 1);
    const float rate = m.GetDataRate(5000);
    const float reach = m.GetReach(3000);
    m.SetMode(2);
    EXPECT_EQ(m.GetDataRate(5000), rate);
    EXPECT_EQ(m.GetReach(3000), reach);
}

TEST(ReachCurves, DataRateAndReachAsShown) {
    struct Case {
        int cable;
        const char* what;
        float input;
        const char* shown;
    };
    // Cable 0 gives 15304 up to 758 m, including 0 m, and 0 from 6846 m on. Reach stops at 758 for
    // rates at or above the maximum and is 6846 for zero or negative rates.
    const Case cases[] = {
        {0, "rate", 758, "15304"},  {0, "rate", 759, "15293"},   {0, "rate", 1000, "12917"},
        {0, "rate", 3000, "3810"},  {0, "rate", 6845, "63"},     {0, "rate", 6846, "0"},
        {0, "rate", 50000, "0"},    {0, "rate", 0, "15304"},     {0, "reach", 15304, "758"},
        {0, "reach", 20000, "758"}, {0, "reach", 0, "6846"},     {0, "reach", -5, "6846"},
        {0, "reach", 1, "6845"},    {0, "reach", 2000, "3874"},  {0, "reach", 10000, "1396"},
        {5, "rate", 40000, "1475"}, {5, "reach", 1000, "45451"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + Shown(c.input));
        zcable m = zcable::For(c.cable, 0);
        const float value =
            std::string(c.what) == "rate" ? m.GetDataRate(c.input) : m.GetReach(c.input);
        EXPECT_EQ(Shown(value), c.shown);
    }
    // The figures behind the two that differ from the printed examples.
    zcable m0 = zcable::For(0, 0);
    EXPECT_NEAR(m0.GetDataRate(6845), 62.58, 0.01);
    zcable m5 = zcable::For(5, 0);
    // 45451 is the last whole metre on cable 5 that still gives 1000 kbit/s, so it is the reach.
    EXPECT_LT(m5.GetDataRate(45452), 1000.0f);
    EXPECT_GE(m5.GetDataRate(45451), 1000.0f);
}

// For each cable and environment, the rate one metre past the full-rate length is just under
// 15304, the rate one metre before the zero-rate length is at most 130, and no length in between
// gives a negative rate.
TEST(ReachCurves, EveryPolynomialStaysWithinItsJoins) {
    zcable m;
    for (int cable = 0; cable < 6; ++cable) {
        for (int env = 0; env < 3; ++env) {
            SCOPED_TRACE(cable * 10 + env);
            m.SetCable(cable);
            m.SetEnvironment(env);
            const auto& c = m.Cables()[std::size_t(cable)];
            // The lengths are truncated to whole metres so that the loop can step one metre at a
            // time.
            const int full = static_cast<int>(c.fullRateLength[env]);
            const int zero = static_cast<int>(c.zeroRateLength[env]);
            const float first = m.GetDataRate(float(full + 1));
            EXPECT_GE(first, 15280.0f);
            EXPECT_LE(first, 15303.0f);
            const float last = m.GetDataRate(float(zero - 1));
            EXPECT_GE(last, 0.0f);
            EXPECT_LE(last, 130.0f);
            for (int x = full; x <= zero; ++x)
                ASSERT_GE(m.GetDataRate(float(x)), 0.0f) << "at " << x;
        }
    }
}

// Reach is a whole number of metres: the longest length whose rate still meets the request, since
// one more metre falls short of it.
TEST(ReachCurves, ReachNeverOverstatesTheRate) {
    zcable m;
    for (int cable : {0, 3, 5}) {
        for (int env = 0; env < 3; ++env) {
            m.SetCable(cable);
            m.SetEnvironment(env);
            for (float v : {1.0f, 64.0f, 500.0f, 2048.0f, 5760.0f, 10000.0f, 15303.0f}) {
                const float reach = m.GetReach(v);
                SCOPED_TRACE(std::to_string(cable) + "/" + std::to_string(env) + " " + Shown(v));
                EXPECT_EQ(reach, float(int(reach)));
                if (reach > 0) {
                    EXPECT_GE(m.GetDataRate(reach), v);
                    EXPECT_LT(m.GetDataRate(reach + 1), v);
                }
            }
        }
    }
}

namespace {

// Sampled curve points and, kept apart from them, the points of the marker cross.
struct Curve {
    std::vector<QPoint> points, marker;
};

// W and H default to the page plot's 333 by 200 pixels at 70, 10; x0..x1 is the distance range in
// metres and y0..y1 the rate range in kbit/s.
Curve Sample(zcable& m, float x0, float x1, float y0, float y1, float length, float rate,
             int W = 333, int H = 200) {
    Curve c;
    m.CalcCurve(W, H, 70, 10, x0, x1, y0, y1, c.points, length, rate, c.marker);
    return c;
}

} // namespace

TEST(CalcCurve, MarkerOnlyBelowTheViewTop) {
    zcable m;
    // 3000 m on cable 0 is 3810 kbit/s: inside a 0..16000 view.
    const Curve equal = Sample(m, 0, 9000, 0, 16000, 3000, 16000);
    EXPECT_TRUE(equal.marker.empty());
    EXPECT_FALSE(equal.points.empty());
    const Curve below = Sample(m, 0, 9000, 0, 16000, 3000, 15999);
    ASSERT_FALSE(below.marker.empty());
    // Every marker point shares a row or a column with the first one, so the first one is the
    // cross's centre.
    const QPoint mark = below.marker.front();
    // The marked sample is the first at or beyond 3000 m.
    const float dx = 9000.0f / 333.0f;
    const int i = mark.x() - 70;
    // dx is 27.03 m; the marked column must be the first at or beyond 3000 m, within one sample.
    EXPECT_GE(dx * float(i), 3000.0f - dx);
    EXPECT_LT(dx * float(i - 1), 3000.0f);
    // A 21 x 21 cross: its points span 10 pixels each way.
    int minX = mark.x(), maxX = mark.x(), minY = mark.y(), maxY = mark.y();
    for (const QPoint& p : below.marker) {
        EXPECT_TRUE(p.x() == mark.x() || p.y() == mark.y());
        minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y()), maxY = std::max(maxY, p.y());
    }
    EXPECT_EQ(maxX - minX, 20);
    EXPECT_EQ(maxY - minY, 20);
}

TEST(CalcCurve, EdgesAndEmptyCases) {
    zcable m;
    // A width of zero gives no samples.
    EXPECT_TRUE(Sample(m, 0, 9000, 0, 16000, 0, 0, 0).points.empty());
    // The whole curve above the view (0 to 100 kbit/s over the first 5 km).
    const Curve above = Sample(m, 0, 5000, 0, 100, 1000, 50);
    EXPECT_TRUE(above.points.empty());
    EXPECT_TRUE(above.marker.empty());
    // Entering from the top edge: the first point is the previous sample clamped to row 0.
    const Curve entering = Sample(m, 0, 9000, 0, 10000, 0, 0);
    ASSERT_GE(entering.points.size(), 2u);
    // Row 10 is the plot's top row.
    EXPECT_EQ(entering.points[0].y(), 10);
    EXPECT_EQ(entering.points[1].x(), entering.points[0].x() + 1);
    // A cross near the left edge is clipped to the plot.
    const Curve clipped = Sample(m, 0, 9000, 0, 16000, 0, 0);
    for (const QPoint& p : clipped.marker) {
        EXPECT_GT(p.x(), 70);
        EXPECT_LT(p.x(), 70 + 333);
    }
}

using namespace calcgraph;

// Each view gives eleven distance labels running from minimum to maximum, and nine rate labels
// running from maximum down to minimum.
TEST(CalcGraph, LabelsOfTheViews) {
    struct Case {
        Axis view;
        std::vector<std::string> dist, rate;
    };
    const Case cases[] = {
        {kBaseView,
         {"0.0", "0.9", "1.8", "2.7", "3.6", "4.5", "5.4", "6.3", "7.2", "8.1", "9.0"},
         {"16", "14", "12", "10", "8", "6", "4", "2", "0"}},
        {{0, 16, 0, 10}, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, {}},
        {{0, 16, 0, 70}, {"0", "7", "14", "21", "28", "35", "42", "49", "56", "63", "70"}, {}},
        {{4.08f, 12, 2.73f, 5.41f},
         {"2.73", "3.00", "3.27", "3.53", "3.80", "4.07", "4.34", "4.61", "4.87", "5.14", "5.41"},
         {"12.0", "11.0", "10.0", "9.03", "8.04", "7.05", "6.06", "5.07", "4.08"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DistanceLabels(c.view).texts, c.dist);
        if (!c.rate.empty()) {
            EXPECT_EQ(RateLabels(c.view).texts, c.rate);
        }
    }
    // CutLabel truncates rather than rounds: 12.25 becomes 12.2 and 2.99 becomes 2.
    EXPECT_EQ(CutLabel("12.25", 2), "12.2");
    EXPECT_EQ(CutLabel("2.25", 2), "2.25");
    EXPECT_EQ(CutLabel("2.29", 1), "2.2");
    EXPECT_EQ(CutLabel("2.99", 0), "2");
    const Box plot{70, 10, 403, 210};
    EXPECT_EQ(RateTitleX(plot, RateLabels(kBaseView)), 70 - 44);
}

TEST(CalcGraph, GridAndTicks) {
    // The 423 by 244 widget gives a 333 by 200 plot at 70, 10.
    const Box plot = PlotArea(423, 244);
    EXPECT_EQ(plot, (Box{70, 10, 403, 210}));
    // Nine inner lines split the width into ten parts of 33.3 pixels, truncated; seven rows split
    // the height into eight parts of 25.
    EXPECT_EQ(VerticalGridX(plot), (std::vector<int>{103, 136, 169, 203, 236, 269, 303, 336, 369}));
    EXPECT_EQ(HorizontalGridY(plot), (std::vector<int>{35, 60, 85, 110, 135, 160, 185}));
    const auto bottom = BottomTicks(plot);
    // 51 ticks, one every 333 / 50 = 6.66 pixels, so tick 5 lands at 103 on the first grid line
    // and is long (6), while the others are 3. The last tick is at 402, one inside the exclusive
    // right edge.
    ASSERT_EQ(bottom.size(), 51u);
    EXPECT_EQ(bottom.front().at, 70);
    EXPECT_EQ(bottom.back().at, 402);
    EXPECT_EQ(bottom[5].length, 6);
    EXPECT_EQ(bottom[5].at, 103);
    EXPECT_EQ(bottom[6].length, 3);
    const auto left = LeftTicks(plot);
    // 41 ticks five pixels apart: tick 5 is at 10 + 25 = 35, and the last is at 209, one inside
    // the bottom edge.
    ASSERT_EQ(left.size(), 41u);
    EXPECT_EQ(left.back().at, 209);
    EXPECT_EQ(left[5].at, 35);
    EXPECT_EQ(DistanceLabelX(plot, 10), 404);
    EXPECT_EQ(RateLabelY(plot, 8), 203);
}

TEST(CalcGraph, ZoomSteps) {
    const Box plot{70, 10, 403, 210};
    const auto first = ZoomStep(kBaseView, {170, 60, 270, 160}, plot);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Axis{4.08f, 12.0f, 2.73f, 5.41f}));
    // Dragged from the lower right to the upper left: the same rectangle.
    EXPECT_EQ(*ZoomStep(kBaseView, {270, 160, 170, 60}, plot), *first);

    // A 2 by 1 pixel drag still gives a view, but zooming that tiny view again gives nothing.
    const auto tiny = ZoomStep(kBaseView, {170, 60, 172, 61}, plot);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, (Axis{12.0f, 12.08f, 2.73f, 2.83f}));
    EXPECT_FALSE(ZoomStep(*tiny, {100, 50, 300, 150}, plot));
}

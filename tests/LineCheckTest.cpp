// The line check's comparison, held against the cable model's own functions.
#include "LineCheck.h"
#include "DslTexts.h"
#include "zcable.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(LineCheck, ComparesWithTheModel) {
    using O = LineCheckOutcome;
    // Each row gives the cable, the environment and the length, then the unit's raw link-state and
    // data-rate texts, the expected outcome and, where the rate parses, the number it parses to.
    struct Case {
        const char* name;
        int cable, environment;
        float length;
        DslTexts reading;
        O outcome;
        float measured; // when the rate parses
    };
    // Readings tolerate a trailing CR, surrounding spaces, a lower-case link word and a decimal
    // fraction. For cable 0 in environment 0, 15304 is still compared and 15305 is above the
    // maximum. At 6000 m, 63 is compared while 62 is below the lowest rate of 62.58. A 20-digit
    // rate still parses, to 1e20f. Any link state but Up, including a missing or empty one, gives
    // DslDown. A rate with a unit, a sign, a bare point or control bytes is unparsable.
    const Case cases[] = {
        {"inside the range", 0, 0, 3000, {"Up\r", "2000\r"}, O::Compared, 2000},
        {"faster than predicted", 0, 0, 3000, {"Up\r", "5760\r"}, O::Compared, 5760},
        {"thick cable, light noise", 5, 1, 40000, {"Up\r", "1000\r"}, O::Compared, 1000},
        {"medium noise", 2, 2, 6000, {"Up", "3500"}, O::Compared, 3500},
        {"a fraction and spaces", 0, 0, 3000, {" up ", " 2000.5 \r"}, O::Compared, 2000.5f},
        {"the model's maximum", 0, 0, 3000, {"Up\r", "15304\r"}, O::Compared, 15304},
        {"beyond the maximum", 0, 0, 3000, {"Up\r", "15305\r"}, O::AboveMaximum, 15305},
        {"far beyond", 0, 0, 3000, {"Up\r", "99999999999999999999\r"}, O::AboveMaximum, 1e20f},
        {"the lowest rate, rounded up", 0, 0, 6000, {"Up\r", "63\r"}, O::Compared, 63},
        {"below the minimum", 0, 0, 6000, {"Up\r", "62\r"}, O::BelowMinimum, 62},
        {"0 while up", 3, 0, 6000, {"Up\r", "0\r"}, O::BelowMinimum, 0},
        {"length past the model", 0, 0, 8000, {"Up\r", "2000\r"}, O::NoPrediction, 2000},
        {"length 0", 0, 0, 0, {"Up\r", "2000\r"}, O::NoLength, 2000},
        {"DSL down", 0, 0, 3000, {"Down\r", "0\r"}, O::DslDown, 0},
        {"DSL down with a rate", 0, 0, 3000, {"Down\r", "5760\r"}, O::DslDown, 0},
        {"DSL state not in the reply", 0, 0, 3000, {"?", "5760\r"}, O::DslDown, 0},
        {"DSL state cut empty", 0, 0, 3000, {"", "5760\r"}, O::DslDown, 0},
        {"rate not in the reply", 0, 0, 3000, {"Up\r", "?"}, O::UnparsableRate, 0},
        {"rate empty", 0, 0, 3000, {"Up\r", ""}, O::UnparsableRate, 0},
        {"rate with a unit", 0, 0, 3000, {"Up\r", "5760 kbit/s\r"}, O::UnparsableRate, 0},
        {"rate negative", 0, 0, 3000, {"Up\r", "-5"}, O::UnparsableRate, 0},
        {"rate with a bare point", 0, 0, 3000, {"Up\r", "5760."}, O::UnparsableRate, 0},
        {"rate of garbage", 0, 0, 3000, {"Up\r", "5\x01\xFF"}, O::UnparsableRate, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineCheck check = CheckLine(c.cable, c.environment, c.length, ReadingOf(c.reading));
        // Outcomes are compared through OutcomeName, so a mismatch prints both names; every
        // outcome must carry a non-empty text.
        EXPECT_EQ(OutcomeName(check.outcome), std::string(OutcomeName(c.outcome)));
        EXPECT_FALSE(check.text.empty());
        zcable model = zcable::For(c.cable, c.environment);
        // Only DslDown and UnparsableRate leave measuredRate empty, and DslDown does so even when
        // the rate text is a valid number.
        const bool parsed = c.outcome != O::DslDown && c.outcome != O::UnparsableRate;
        ASSERT_EQ(check.measuredRate.has_value(), parsed);
        if (parsed) {
            EXPECT_EQ(*check.measuredRate, c.measured);
        }
        // Numbers exist only where the model gives them.
        const bool inRange = c.outcome == O::Compared || c.outcome == O::NoPrediction;
        ASSERT_EQ(check.predictedRate.has_value(), inRange);
        ASSERT_EQ(check.modelLength.has_value(), inRange);
        ASSERT_EQ(check.percent.has_value(), c.outcome == O::Compared);
        EXPECT_EQ(check.Drawable(), inRange);
        if (!inRange)
            continue;
        // The predicted rate is the model's rate at the entered length, and the model length is
        // the model's reach for the measured rate, so a length past the model still gets a reach.
        EXPECT_EQ(*check.predictedRate, model.GetDataRate(c.length));
        EXPECT_EQ(*check.modelLength, model.GetReach(c.measured));
        // The model's length really carries the measured rate, one metre more does not.
        EXPECT_GE(model.GetDataRate(*check.modelLength), c.measured);
        EXPECT_LT(model.GetDataRate(*check.modelLength + 1), c.measured);
        if (check.percent) {
            // Percent is measured over predicted times 100; cable 0 at 3000 m predicts 3810, so
            // 2000 gives about 52.5.
            EXPECT_FLOAT_EQ(*check.percent, c.measured / model.GetDataRate(c.length) * 100.0f);
        }
    }
}

TEST(LineCheck, TextsAPersonReads) {
    struct Case {
        float length;
        DslTexts reading;
        const char* text;
    };
    // Cable 0 in No noise: 3810 kbit/s at 3000 m, 2000 kbit/s reached at 3874 m,
    // 0 from 6846 m on, 62.58 kbit/s one metre before.
    const Case cases[] = {
        {3000,
         {"Up\r", "2000\r"},
         "Measured 2000 kbit/s is 52 % of the 3810 kbit/s predicted for 3000 m; the model reaches "
         "2000 kbit/s at 3874 m"},
        {8000,
         {"Up\r", "2000\r"},
         "Measured 2000 kbit/s where the model gives no link at 8000 m; the model reaches 2000 "
         "kbit/s at 3874 m"},
        {3000,
         {"Up\r", "16000\r"},
         "Measured 16000 kbit/s is above the model's maximum of 15304 kbit/s"},
        {3000,
         {"Up\r", "10\r"},
         "Measured 10 kbit/s is below the model's lowest rate of 63 kbit/s for this cable"},
        {0, {"Up\r", "2000\r"}, "Enter a cable length to compare the measured 2000 kbit/s"},
        {3000, {"Down\r", "0\r"}, "DSL link down: no measured rate to compare"},
        {3000, {"Up\r", "57\x01x\r"}, "The unit's data rate \"57?x\" is not a number"},
        {3000,
         {"Up\r", "ERROR: no such field\r"},
         "The unit's data rate \"ERROR: no suc...\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckLine(0, 0, c.length, ReadingOf(c.reading)).text, c.text);
    }
    // LowestModelRate gives the unrounded minimum that the texts write as 63.
    EXPECT_NEAR(LowestModelRate(0, 0), 62.58, 0.01);
}

// The calculator redraws only when two readings differ for the check; a pair
// it takes as the same must give the same result.
TEST(LineCheck, ReadingsTheSameForTheCheck) {
    struct Case {
        const char* name;
        DslTexts a, b;
        bool same;
    };
    // A trailing CR and the link word's case make no difference. A different link state, a
    // different rate or a missing field does. Two unparsable rates differ because the text quotes
    // the rate as sent.
    const Case cases[] = {
        {"the same texts", {"Up\r", "5760\r"}, {"Up\r", "5760\r"}, true},
        {"a line end more or less", {"Up\r", "5760\r"}, {"Up", "5760"}, true},
        {"the link word in another case", {"UP", "5760"}, {"up", "5760"}, true},
        {"the link down at the same rate", {"Up\r", "5760\r"}, {"Down\r", "5760\r"}, false},
        {"the link state not sent", {"Up\r", "5760\r"}, {"?", "5760\r"}, false},
        {"another rate", {"Up\r", "5760\r"}, {"Up\r", "2000\r"}, false},
        {"the rate not sent", {"Up\r", "5760\r"}, {"Up\r", "?"}, false},
        {"a rate that is no number, changed", {"Up\r", "57x\r"}, {"Up\r", "58x\r"}, false},
    };
    // Each pair is checked both ways round, and the check's texts must agree exactly when the pair
    // counts as the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitReading a = ReadingOf(c.a);
        const UnitReading b = ReadingOf(c.b);
        // Fields the check does not read change nothing.
        a.uptimeSeconds = 100;
        a.ethUp = true;
        EXPECT_EQ(SameForLineCheck(a, b), c.same);
        EXPECT_EQ(SameForLineCheck(b, a), c.same);
        if (c.same) {
            EXPECT_EQ(CheckLine(0, 0, 3000, a).text, CheckLine(0, 0, 3000, b).text);
        } else {
            EXPECT_NE(CheckLine(0, 0, 3000, a).text, CheckLine(0, 0, 3000, b).text);
        }
    }
}

TEST(LineCheck, ChoicesOutsideTheTableAreRefused) {
    // Cables 0 to 5 and environments 0 to 2 are used in the cases above. A cable of 6 or -1, or an
    // environment of 3 or -1, throws std::invalid_argument.
    const UnitReading up = ReadingOf({"Up\r", "2000\r"});
    EXPECT_THROW(CheckLine(6, 0, 3000, up), std::invalid_argument);
    EXPECT_THROW(CheckLine(-1, 0, 3000, up), std::invalid_argument);
    EXPECT_THROW(CheckLine(0, 3, 3000, up), std::invalid_argument);
    EXPECT_THROW(CheckLine(0, -1, 3000, up), std::invalid_argument);
}

TEST(LineCheck, MarkerSitsWhereTheCurveWouldBe) {
    const calcgraph::Box plot{70, 10, 403, 210}; // 333 x 200 pixels
    // Axis values are in kilometres and Mbit/s and are scaled by 1000 here to metres and kbit/s.
    // The zoomed cases show the rate range comes first: {4, 12, 2, 5} is 4 to 12 Mbit/s over 2 to
    // 5 km.
    const calcgraph::Axis base = calcgraph::kBaseView;
    zcable model;
    // The curve's own cross for a length: the measured marker shares its
    // column, and at the curve's rate in that column it shares its row too.
    struct Cross {
        calcgraph::Axis view;
        float length;
    };
    const calcgraph::Axis wide{2.0f, 12.0f, 2.0f, 5.0f};
    const Cross crosses[] = {{base, 1},    {base, 1000}, {base, 3000}, {base, 4321},
                             {base, 6500}, {wide, 2000}, {wide, 2001}, {wide, 3000}};
    for (const Cross& c : crosses) {
        SCOPED_TRACE(std::to_string(c.view.distMin) + " km on, " + std::to_string(c.length) + " m");
        const calcgraph::Axis& v = c.view;
        const float y0 = v.rateMin * 1000, y1 = v.rateMax * 1000;
        std::vector<QPoint> curve, cross;
        // CalcCurve fills curve and returns in cross the points it draws for c.length; the first
        // cross point is taken as its centre.
        model.CalcCurve(plot.Width(), plot.Height(), plot.left, plot.top, v.distMin * 1000,
                        v.distMax * 1000, y0, y1, curve, c.length, 0, cross);
        ASSERT_FALSE(cross.empty());
        const QPoint centre = cross.front();
        // perRow is the rate one pixel row spans: the view's rate range over the plot's 200 rows.
        const float perRow = (y1 - y0) / 200.0f;
        // A rate midway up the view must land on row 10 + 100 in every view.
        const auto mid = MeasuredMarkerPoint(plot, v, c.length, (y0 + y1) / 2);
        ASSERT_TRUE(mid.has_value());
        EXPECT_EQ(mid->x(), centre.x());
        EXPECT_EQ(mid->y(), 10 + 100);
        // This is the rate at the cross's row, counted up from the plot's bottom edge at 210, plus
        // a quarter row, so it falls inside that row whichever way the marker rounds.
        const float rowRate = y0 + perRow * float(210 - centre.y()) + perRow / 4;
        const auto onCurve = MeasuredMarkerPoint(plot, v, c.length, rowRate);
        ASSERT_TRUE(onCurve.has_value());
        EXPECT_EQ(*onCurve, centre);
    }

    struct Case {
        const char* name;
        calcgraph::Axis view;
        float length, rate;
    };
    const calcgraph::Axis zoomed{4.0f, 12.0f, 2.0f, 5.0f};
    // Rates exactly on the top or bottom edge count as outside, as do lengths or rates beyond a
    // zoomed view's ranges.
    const Case outside[] = {
        {"rate at the top edge", base, 3000, 16000},
        {"rate above the view", base, 3000, 15304 * 2},
        {"rate at the bottom edge", base, 3000, 0},
        {"length beyond the right edge", base, 9500, 5000},
        {"length left of a zoomed view", zoomed, 1500, 5000},
        {"rate below a zoomed view", zoomed, 3000, 3000},
    };
    for (const Case& c : outside) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MeasuredMarkerPoint(plot, c.view, c.length, c.rate).has_value());
    }
    // (3000 − 2000) / (5000 − 2000) × 333 = 111 columns right of 70. 8000 lies midway between 4000
    // and 12000, so the row is 10 + 100.
    const auto inZoom = MeasuredMarkerPoint(plot, zoomed, 3000, 8000);
    ASSERT_TRUE(inZoom.has_value());
    EXPECT_EQ(inZoom->y(), 10 + 100);
    EXPECT_NEAR(inZoom->x(), 70 + 111, 1); // a third of 333 pixels
}

// When the DIP switches fix the rate (manual speed mode), the measured rate
// is the switches' and says nothing of the line: the text says so and what
// the line could carry. Auto mode, an invalid or unknown setting, or nothing
// the model can compare keep the plain check.
TEST(LineCheck, TheSwitchesFixTheRate) {
    struct Case {
        const char* name;
        const char* dip;
        float length;
        DslTexts reading;
        std::optional<float> switchRate;
        const char* text; // nullptr: CheckLine's own
    };
    // Cable 0 in No noise: 3810 kbit/s at 3000 m, 9386 kbit/s at 1500 m.
    const Case cases[] = {
        {"fixed at 5760, the line carries more", "00011000 11000001", 1500, {"Up", "5760"}, 5760,
         "The rate is set by the DIP switches (S2-4 to S2-8: 5760 kbit/s), not by the line; "
         "measured 5760 kbit/s. The line could carry about 9386 kbit/s over 1500 m: set the "
         "speed higher, or to auto (S1-2, S1-3), for more"},
        {"fixed at 5760, the line carries less", "00011000 11000001", 3000, {"Up", "5760"}, 5760,
         "The rate is set by the DIP switches (S2-4 to S2-8: 5760 kbit/s), not by the line; "
         "measured 5760 kbit/s. The line could carry about 3810 kbit/s over 3000 m, less than "
         "the switches ask: expect drops, or set a lower speed"},
        {"turbo table, speed 0", "10000000 00000000", 8000, {"Up", "6200"}, 6200,
         "The rate is set by the DIP switches (S2-4 to S2-8: 6200 kbit/s), not by the line; "
         "measured 6200 kbit/s. The model gives no link at 8000 m: the line may not hold even "
         "the switches' rate"},
        {"auto speed mode", "01000000 11111111", 3000, {"Up", "2000"}, {}, nullptr},
        {"auto by the other switch", "00100000 00000001", 3000, {"Up", "2000"}, {}, nullptr},
        {"an invalid speed", "00000000 00011111", 3000, {"Up", "2000"}, {}, nullptr},
        {"a switch the unit did not say", "00000000 000-0001", 3000, {"Up", "2000"}, {}, nullptr},
        {"no switches sent", "", 3000, {"Up", "2000"}, {}, nullptr},
        {"DSL down", "00011000 11000001", 3000, {"Down", "0"}, {}, nullptr},
        {"no length", "00011000 11000001", 0, {"Up", "5760"}, {}, nullptr},
    };
    // Each row builds a UnitStatus from its texts and DIP string, reads it through ReadUnit, and
    // compares CheckLineAndSwitches with the plain CheckLine on the same reading.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitStatus status;
        status.dslLinkState = c.reading.linkState;
        status.dslDataRate = c.reading.dataRate;
        status.dipSettings = c.dip;
        const UnitReading reading = ReadUnit(status);
        const LineCheck plain = CheckLine(0, 0, c.length, reading);
        const LineCheck check = CheckLineAndSwitches(0, 0, c.length, reading);
        // switchRate is set only in the rows whose text is replaced; it stays empty wherever the
        // plain text stands.
        EXPECT_EQ(check.switchRate, c.switchRate);
        EXPECT_EQ(check.text, c.text ? std::string(c.text) : plain.text);
        // The figures stay those of the plain check.
        EXPECT_EQ(OutcomeName(check.outcome), std::string(OutcomeName(plain.outcome)));
        EXPECT_EQ(check.predictedRate, plain.predictedRate);
        EXPECT_EQ(check.percent, plain.percent);
    }
}

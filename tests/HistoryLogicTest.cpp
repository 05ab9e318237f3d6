// The History window's arithmetic without a window: the visible range under
// zoom, pan and centring, the axis labels, gaps and decimation.
#include "HistoryModel.h"
#include "Series.h"
#include "TimeAxis.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <set>

using namespace history;

namespace {

constexpr std::int64_t kT0 = 1'781'503'200'000; // 2026-06-15 06:00:00 UTC
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// A tick with no value is incomplete and carries no margin, rate or DSL state. Otherwise the rate
// is the margin times 100, and dslUp defaults to true.
record::Tick MakeTick(std::int64_t ms, std::optional<double> snm, bool dslUp = true) {
    record::Tick tick;
    tick.timeMs = ms;
    tick.complete = snm.has_value();
    tick.noiseMarginDb = snm;
    tick.dataRateKbps = snm ? std::optional<double>(*snm * 100) : std::nullopt;
    if (snm)
        tick.dslUp = dslUp;
    return tick;
}

// `count` ticks one second apart from `start`, noise margin 10 + i % 7.
std::vector<record::Tick> Ticks(std::int64_t start, int count) {
    std::vector<record::Tick> ticks;
    for (int i = 0; i < count; ++i)
        ticks.push_back(MakeTick(start + i * 1000, 10.0 + i % 7));
    return ticks;
}

// Where ms lies across range, as a fraction: range {0, 1000} and ms 250 give 0.25.
double Share(TimeRange range, std::int64_t ms) {
    return double(ms - range.startMs) / double(range.Span());
}

} // namespace

// ZoomAround scales the span by factor, keeps the anchor at the same fraction across the view, and
// clamps the result to bounds.
TEST(TimeAxisTest, ZoomKeepsTheTimeUnderThePointerInPlace) {
    const TimeRange bounds{kT0, kT0 + 7 * kDay};
    struct Row {
        const char* name;
        TimeRange range;
        std::int64_t anchor;
        double factor;
    };
    const Row rows[] = {
        {"in at the middle", bounds, kT0 + 3 * kDay + 12 * kHour, 0.5},
        {"in near the left edge", bounds, kT0 + kHour, 0.1},
        {"in at a third of a day", {kT0 + kDay, kT0 + 2 * kDay}, kT0 + kDay + 8 * kHour, 0.8},
        {"out inside the bounds", {kT0 + 2 * kDay, kT0 + 3 * kDay}, kT0 + 2 * kDay + kHour, 1.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TimeRange zoomed = ZoomAround(row.range, row.anchor, row.factor, bounds);
        EXPECT_NEAR(Share(zoomed, row.anchor), Share(row.range, row.anchor), 1e-6);
        // Spans are whole milliseconds, so the scaled span may be off by a millisecond or two from
        // rounding.
        EXPECT_NEAR(double(zoomed.Span()), double(row.range.Span()) * row.factor, 2.0);
        EXPECT_GE(zoomed.startMs, bounds.startMs);
        EXPECT_LE(zoomed.endMs, bounds.endMs);
    }
}

TEST(TimeAxisTest, ZoomStopsAtTheBoundsAndAtTheNarrowestSpan) {
    const TimeRange bounds{kT0, kT0 + kDay};
    // Out past the recording: the whole recording, nothing outside it.
    EXPECT_EQ(ZoomAround({kT0 + kHour, kT0 + 2 * kHour}, kT0 + kHour, 100, bounds), bounds);
    // Far in: kMinSpanMs wide, the anchor still where it was on the axis.
    const TimeRange view{kT0 + kHour, kT0 + 2 * kHour};
    const std::int64_t anchor = kT0 + kHour + kHour / 4;
    // A factor of 1e-6 would give 3.6 ms. The span stops at kMinSpanMs, and the anchor stays a
    // quarter of the way in.
    const TimeRange in = ZoomAround(view, anchor, 1e-6, bounds);
    EXPECT_EQ(in.Span(), kMinSpanMs);
    EXPECT_NEAR(Share(in, anchor), 0.25, 1e-3);
    // A wheel turn away and back returns to the same view.
    const TimeRange there = ZoomAround(view, anchor, WheelFactor(120), bounds);
    EXPECT_LT(there.Span(), view.Span());
    const TimeRange back = ZoomAround(there, anchor, WheelFactor(-120), bounds);
    EXPECT_NEAR(double(back.startMs), double(view.startMs), 2.0);
    EXPECT_NEAR(double(back.endMs), double(view.endMs), 2.0);
}

TEST(TimeAxisTest, PanAndCentreKeepTheSpanInsideTheBounds) {
    const TimeRange bounds{kT0, kT0 + kDay};
    const TimeRange view{kT0 + 10 * kHour, kT0 + 12 * kHour};
    struct Row {
        const char* name;
        TimeRange got;
        TimeRange want;
    };
    // Pan and CentreOn keep the two-hour span and shift the view back inside the bounds rather
    // than shrink it; centring at the very end puts the view's end on the bounds' end. A recording
    // shorter than kMinSpanMs still gets a view kMinSpanMs wide from its start, reaching past its
    // end.
    const Row rows[] = {
        {"pan later", Pan(view, kHour, bounds), {kT0 + 11 * kHour, kT0 + 13 * kHour}},
        {"pan earlier", Pan(view, -kHour, bounds), {kT0 + 9 * kHour, kT0 + 11 * kHour}},
        {"pan past the start", Pan(view, -20 * kHour, bounds), {kT0, kT0 + 2 * kHour}},
        {"pan past the end", Pan(view, 20 * kHour, bounds), {kT0 + 22 * kHour, kT0 + kDay}},
        {"centre inside",
         CentreOn(view, kT0 + 5 * kHour, bounds),
         {kT0 + 4 * kHour, kT0 + 6 * kHour}},
        {"centre near the start", CentreOn(view, kT0 + 10, bounds), {kT0, kT0 + 2 * kHour}},
        {"centre near the end", CentreOn(view, kT0 + kDay, bounds), {kT0 + 22 * kHour, kT0 + kDay}},
        {"a recording shorter than the narrowest span",
         Pan(view, 0, {kT0, kT0 + 3000}),
         {kT0, kT0 + kMinSpanMs}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.want);
    }
}

TEST(TimeAxisTest, LabelsGoFromDaysToHoursToSeconds) {
    struct Row {
        std::int64_t span;
        LabelUnit unit;
        std::int64_t step;
    };
    // Each row's step keeps span / stepMs at or under 8. For example, 7 days at one label a day
    // gives 7, and 2 days at six-hour steps gives 8.
    const Row rows[] = {
        {7 * kDay, LabelUnit::Days, kDay},       {2 * kDay, LabelUnit::Hours, 6 * kHour},
        {8 * kHour, LabelUnit::Hours, kHour},    {40 * 60'000, LabelUnit::Minutes, 5 * 60'000},
        {60'000, LabelUnit::Seconds, 10'000},    {10'000, LabelUnit::Seconds, 2'000},
        {60 * kDay, LabelUnit::Days, 14 * kDay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.span);
        const LabelStep step = ChooseLabelStep(row.span, 8);
        EXPECT_EQ(step.unit, row.unit);
        EXPECT_EQ(step.stepMs, row.step);
        EXPECT_LE(row.span / step.stepMs, 8);
    }
}

TEST(TimeAxisTest, LabelsFallOnLocalHoursAndMidnights) {
    // At two and a half hours ahead, local midnight falls at 21:30 UTC, so (t + offset) % kDay is
    // zero exactly on local midnights.
    const int offset = 2 * 3600 + 1800; // half-hour zones exist
    const QTimeZone zone(offset);
    const TimeRange range{kT0 + 1234, kT0 + 3 * kDay};
    const LabelStep day{kDay, LabelUnit::Days};
    const std::vector<std::int64_t> days = LabelTimes(range, day, zone);
    // From 08:30 local to 08:30 local three days on, the range holds three local midnights.
    ASSERT_EQ(days.size(), 3u);
    for (const std::int64_t t : days) {
        EXPECT_TRUE(range.Contains(t));
        EXPECT_EQ((t + offset * 1000) % kDay, 0);
    }
    const LabelStep hours{3 * kHour, LabelUnit::Hours};
    const std::vector<std::int64_t> hourly = LabelTimes({kT0, kT0 + 12 * kHour}, hours, zone);
    ASSERT_FALSE(hourly.empty());
    for (std::size_t i = 0; i < hourly.size(); ++i) {
        // Three-hour labels fall on local hours divisible by three, so they land on UTC times such
        // as 21:30 and 00:30, not on whole UTC hours.
        EXPECT_EQ((hourly[i] + offset * 1000) % (3 * kHour), 0);
        if (i > 0) {
            EXPECT_EQ(hourly[i] - hourly[i - 1], 3 * kHour);
        }
    }
    // kT0 is 06:00 UTC, 08:30 at the offset.
    EXPECT_EQ(LabelText(kT0, hours, zone), "08:30");
    EXPECT_EQ(LabelText(kT0 + 15'000, {5'000, LabelUnit::Seconds}, zone), "08:30:15");
    EXPECT_EQ(LabelText(days.front(), day, zone), "Tue 16 Jun");
    // At hour steps, midnight names its day.
    EXPECT_EQ(LabelText(days.front(), hours, zone), "Tue 16 Jun");
}

// A zone with summer time: labels stay on its midnights and whole hours on
// both sides of either change, as the window and the report draw them.
TEST(TimeAxisTest, LabelsFollowTheZoneAcrossSummerTimeChanges) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Milliseconds since the epoch of a UTC wall-clock time in the test's year.
    const auto utc = [](int month, int day, int hour, int minute = 0) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone::utc())
            .toMSecsSinceEpoch();
    };
    // Berlin moves to +02:00 at 2026-03-29 01:00 UTC and back to +01:00 at
    // 2026-10-25 01:00 UTC.
    struct Row {
        const char* name;
        TimeRange range;
        int maxLabels;
        std::vector<AxisLabel> want;
    };
    // After the spring change, local midnight comes at 22:00 UTC instead of 23:00, so day and week
    // labels move an hour earlier in UTC. In the three-hour row, local 00:00 to 03:00 is only two
    // real hours, because labels go by local whole hours, not by elapsed time; that row expects
    // five labels with maxLabels 4.
    const Row rows[] = {
        {"spring, days",
         {utc(3, 27, 23), utc(3, 31, 10)},
         4,
         {{utc(3, 27, 23), "Sat 28 Mar"},
          {utc(3, 28, 23), "Sun 29 Mar"},
          {utc(3, 29, 22), "Mon 30 Mar"},
          {utc(3, 30, 22), "Tue 31 Mar"}}},
        {"spring, hours",
         {utc(3, 28, 22), utc(3, 29, 3)},
         6,
         {{utc(3, 28, 22), "23:00"},
          {utc(3, 28, 23), "Sun 29 Mar"},
          {utc(3, 29, 0), "01:00"},
          {utc(3, 29, 1), "03:00"}, // 02:00 does not happen
          {utc(3, 29, 2), "04:00"},
          {utc(3, 29, 3), "05:00"}}},
        {"spring, three hours",
         {utc(3, 28, 20), utc(3, 29, 8)},
         4,
         {{utc(3, 28, 20), "21:00"},
          {utc(3, 28, 23), "Sun 29 Mar"},
          {utc(3, 29, 1), "03:00"},
          {utc(3, 29, 4), "06:00"},
          {utc(3, 29, 7), "09:00"}}},
        {"spring, weeks from Monday",
         {utc(3, 1, 23), utc(4, 19, 22)},
         8,
         {{utc(3, 1, 23), "Mon 2 Mar"},
          {utc(3, 8, 23), "Mon 9 Mar"},
          {utc(3, 15, 23), "Mon 16 Mar"},
          {utc(3, 22, 23), "Mon 23 Mar"},
          {utc(3, 29, 22), "Mon 30 Mar"},
          {utc(4, 5, 22), "Mon 6 Apr"},
          {utc(4, 12, 22), "Mon 13 Apr"},
          {utc(4, 19, 22), "Mon 20 Apr"}}},
        {"autumn, days",
         {utc(10, 23, 22), utc(10, 27, 10)},
         4,
         {{utc(10, 23, 22), "Sat 24 Oct"},
          {utc(10, 24, 22), "Sun 25 Oct"},
          {utc(10, 25, 23), "Mon 26 Oct"},
          {utc(10, 26, 23), "Tue 27 Oct"}}},
        {"autumn, hours",
         {utc(10, 24, 22), utc(10, 25, 3)},
         6,
         {{utc(10, 24, 22), "Sun 25 Oct"},
          {utc(10, 24, 23), "01:00"},
          {utc(10, 25, 0), "02:00"},
          {utc(10, 25, 1), "02:00"}, // the hour from 02:00 comes twice
          {utc(10, 25, 2), "03:00"},
          {utc(10, 25, 3), "04:00"}}},
        // Only the midnight itself names the day; the rest of its hour is a time.
        {"autumn, quarter hours over midnight",
         {utc(10, 24, 21, 45), utc(10, 24, 22, 45)},
         4,
         {{utc(10, 24, 21, 45), "23:45"},
          {utc(10, 24, 22, 0), "Sun 25 Oct"},
          {utc(10, 24, 22, 15), "00:15"},
          {utc(10, 24, 22, 30), "00:30"},
          {utc(10, 24, 22, 45), "00:45"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // AxisLabels chooses the step from the range and maxLabels itself, then places and names
        // each label in the given zone.
        const std::vector<AxisLabel> got = AxisLabels(row.range, row.maxLabels, berlin);
        ASSERT_EQ(got.size(), row.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(row.want[i].text.toStdString());
            EXPECT_EQ(got[i].ms, row.want[i].ms);
            EXPECT_EQ(got[i].text.toStdString(), row.want[i].text.toStdString());
        }
    }
}

// The threshold is two and a half poll periods: ticks 1 s apart give 2500 and ticks 5 s apart give
// 12500. With no ticks, the 1 s figure holds.
TEST(SeriesTest, GapsComeFromThePollPeriod) {
    std::vector<record::Tick> slow;
    for (int i = 0; i < 50; ++i)
        slow.push_back(MakeTick(kT0 + i * 5000, 10));
    EXPECT_EQ(GapThresholdMs(Ticks(kT0, 100)), 2500);
    EXPECT_EQ(GapThresholdMs(slow), 12500);
    EXPECT_EQ(GapThresholdMs({}), 2500);

    std::vector<record::Tick> ticks = Ticks(kT0, 10);
    const std::vector<record::Tick> later = Ticks(kT0 + kHour, 10);
    ticks.insert(ticks.end(), later.begin(), later.end());
    const std::vector<TimeRange> gaps = Gaps(ticks, GapThresholdMs(ticks));
    ASSERT_EQ(gaps.size(), 1u);
    // The gap runs from the last tick before the pause, kT0 + 9000, to the first tick after it.
    EXPECT_EQ(gaps[0], (TimeRange{kT0 + 9000, kT0 + kHour}));
}

// Breaks where a value is absent or the ticks pause, never a line across them,
// and no value that no tick had.
TEST(SeriesTest, DecimationBreaksAtGapsAndAbsentValuesAndInventsNothing) {
    // Ticks 100 to 109 lose their value, and a second run starts two hours later, which gives the
    // two breaks counted below.
    std::vector<record::Tick> ticks = Ticks(kT0, 300);
    for (int i = 100; i < 110; ++i)
        ticks[std::size_t(i)] = MakeTick(kT0 + i * 1000, std::nullopt); // no reply
    std::vector<record::Tick> afterPause = Ticks(kT0 + 2 * kHour, 300);
    ticks.insert(ticks.end(), afterPause.begin(), afterPause.end());
    const std::int64_t gapMs = GapThresholdMs(ticks);
    std::set<double> values;
    for (const record::Tick& tick : ticks)
        if (tick.noiseMarginDb)
            values.insert(*tick.noiseMarginDb);

    for (const int columns : {1000, 50}) { // every tick, and decimated
        SCOPED_TRACE(columns);
        const std::vector<Point> points =
            Decimate(ticks, Channel::NoiseMargin, {kT0, kT0 + 2 * kHour + 300'000}, columns, gapMs);
        // A view with values at both ends starts and ends on a drawn point, never on a break.
        ASSERT_FALSE(points.empty());
        EXPECT_FALSE(std::isnan(points.front().value));
        EXPECT_FALSE(std::isnan(points.back().value));
        int breaks = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (std::isnan(points[i].value)) {
                ++breaks;
                continue;
            }
            // Every drawn value must be one that some tick had, so decimation picks values rather
            // than averaging them.
            EXPECT_TRUE(values.count(points[i].value)) << points[i].value;
            if (i > 0) {
                EXPECT_LT(points[i - 1].timeMs, points[i].timeMs);
                // Two drawn neighbours are never more than a poll apart.
                if (!std::isnan(points[i - 1].value) && columns == 1000) {
                    EXPECT_LE(points[i].timeMs - points[i - 1].timeMs, gapMs);
                }
            }
        }
        // Each interruption shows as a single NaN point.
        EXPECT_EQ(breaks, 2); // the ten silent ticks, the two-hour pause
        // Between the runs nothing is drawn.
        for (const Point& p : points) {
            if (!std::isnan(p.value)) {
                // kT0 + 299'000 is the first run's last tick.
                EXPECT_FALSE(p.timeMs > kT0 + 299'000 && p.timeMs < kT0 + 2 * kHour);
            }
        }
    }
}

TEST(SeriesTest, DecimationOfAWeekKeepsSpikesAndFewPoints) {
    // A week of one-second ticks, 604'800 of them.
    std::vector<record::Tick> week = Ticks(kT0, 7 * 86'400);
    week[400'000].noiseMarginDb = 42; // one tick high
    week[500'000].noiseMarginDb = -3; // one tick low
    const TimeRange all{week.front().timeMs, week.back().timeMs};
    const std::vector<Point> points = Decimate(week, Channel::NoiseMargin, all, 1000, 2500);
    EXPECT_LE(points.size(), 4u * 1001);
    EXPECT_GE(points.size(), 1000u);
    bool high = false, low = false;
    for (const Point& p : points) {
        // Each spike must appear at its own tick's time, not just somewhere inside its column.
        high = high || (p.value == 42 && p.timeMs == double(week[400'000].timeMs));
        low = low || (p.value == -3 && p.timeMs == double(week[500'000].timeMs));
    }
    EXPECT_TRUE(high);
    EXPECT_TRUE(low);

    // A narrow view draws its own ticks and the neighbours just outside it.
    const TimeRange hour{kT0 + kDay, kT0 + kDay + kHour};
    const std::vector<Point> close = Decimate(week, Channel::NoiseMargin, hour, 4000, 2500);
    // The hour holds 3601 ticks with both ends included, plus one neighbour on either side: 3603
    // points, from a second before the start to a second after the end.
    ASSERT_EQ(close.size(), 3603u);
    EXPECT_EQ(close.front().timeMs, double(hour.startMs - 1000));
    EXPECT_EQ(close.back().timeMs, double(hour.endMs + 1000));
}

// The window draws from columns, the report from ticks: the same points.
TEST(SeriesTest, ColumnsDecimateAsTheTicksDo) {
    // Ticks 5000 to 5009 have no value, tick 7000 has DSL down and tick 8000 an Lff state. Erasing
    // 500 ticks leaves a 501 s pause after tick 11999.
    std::vector<record::Tick> ticks = Ticks(kT0, 20'000);
    for (int i = 5000; i < 5010; ++i)
        ticks[std::size_t(i)] = MakeTick(kT0 + i * 1000, std::nullopt);
    ticks[7000].dslUp = false;
    ticks[8000].lffState = 1;
    ticks.erase(ticks.begin() + 12'000, ticks.begin() + 12'500); // a pause
    Columns columns;
    // As called here, the second argument is the index in ticks to start from: grown first gets
    // 3000 ticks, then the rest of the same vector from index 3000 on.
    columns.Append(ticks, 0);
    std::vector<record::Tick> head(ticks.begin(), ticks.begin() + 3000);
    Columns grown; // built in two steps, as a followed recording is
    grown.Append(head, 0);
    grown.Append(ticks, 3000);
    // Points match when their times match and their values are equal or both NaN, since NaN never
    // equals itself.
    const auto same = [](const std::vector<Point>& a, const std::vector<Point>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].timeMs != b[i].timeMs ||
                !(a[i].value == b[i].value || (std::isnan(a[i].value) && std::isnan(b[i].value))))
                return false;
        return true;
    };
    // The whole recording, a range over the ten valueless ticks, and a range over the pause.
    const TimeRange ranges[] = {{kT0, ticks.back().timeMs},
                                {kT0 + 4'000'000, kT0 + 5'100'000},
                                {kT0 + 11'900'000, kT0 + 12'600'000}};
    for (const TimeRange& range : ranges) {
        for (const Channel channel : {Channel::NoiseMargin, Channel::DataRate, Channel::DslLink,
                                      Channel::EthLink, Channel::Lff}) {
            SCOPED_TRACE(testing::Message() << range.startMs << " " << int(channel));
            const std::vector<Point> want = Decimate(ticks, channel, range, 300, 2500);
            EXPECT_TRUE(same(Decimate(columns, channel, range, 300, 2500), want));
            EXPECT_TRUE(same(Decimate(grown, channel, range, 300, 2500), want));
        }
    }
}

// Wide views decimate from the columns' block summaries: the points must be
// those of every tick, with ties, absent values, gaps and uneven intervals
// inside and across blocks, for views that do and do not line up with them.
TEST(SeriesTest, BlockSummariesDrawWhatEveryTickDraws) {
    std::vector<record::Tick> ticks;
    std::uint32_t seed = 12345;
    // A fixed seed makes the pseudo-random sequence, and so every tick below, the same on each
    // run.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::int64_t ms = kT0;
    for (int i = 0; i < 2 * 86'400; ++i) {
        // Mostly 1 s apart; a stretch at 2 s, jitter, and pauses of a minute.
        ms += i > 40'000 && i < 50'000 ? 2000 : 1000;
        ms += std::int64_t(next() % 3) * 100;
        if (i % 9'973 == 0)
            ms += 60'000;
        // A pause as the last interval of a block, where a summary that
        // stopped one interval short would draw across it.
        if (ticks.size() % 4'096 == Columns::kBlock - 1)
            ms += 60'000;
        std::optional<double> snm = 10.0 + double(next() % 5); // many ties
        // Values are absent on the first three ticks of every 5000 and on every 7919th tick.
        if (i % 5'000 < 3 || i % 7'919 == 0)
            snm.reset();
        // About one tick in a thousand has DSL down.
        record::Tick tick = MakeTick(ms, snm, next() % 1000 != 0);
        if (i % 3'001 == 0)
            tick.dataRateKbps = 1e6; // spikes
        if (i % 4'003 == 0)
            tick.dataRateKbps = -5;
        if (i % 10 == 0)
            tick.lffState = int(next() % 3);
        ticks.push_back(tick);
        // Every 20'011th tick is pushed twice, giving two ticks at the same time.
        if (i % 20'011 == 0)
            ticks.push_back(tick); // the same time twice
    }
    // Columns built once from every tick; Decimate over them must give exactly what Decimate over
    // the ticks gives.
    Columns columns;
    columns.Append(ticks, 0);
    const std::int64_t end = ticks.back().timeMs;
    struct Row {
        TimeRange range;
        int width;
        std::int64_t gapMs;
    };
    // Rows mix ranges that start and end between ticks, ranges inside and beyond the data, and
    // several gap thresholds; 100'000 ms also exceeds the minute-long pauses.
    const Row rows[] = {
        {{kT0, end}, 1280, 2500},         {{kT0, end}, 300, 2500},
        {{kT0, end}, 1280, 5000},         {{kT0, end}, 97, 100'000},
        {{kT0 + 12'345, end - 54'321}, 1111, 2500},
        {{kT0 + kHour, kT0 + 30 * kHour}, 640, 2500},
        {{kT0 + 11 * kHour, kT0 + 16 * kHour}, 1280, 5000}, // the 2 s stretch
        {{kT0 + kDay, kT0 + kDay + 2 * kHour}, 50, 2500},
        {{kT0 + kDay, kT0 + kDay + kHour}, 1280, 2500}, // few ticks per column
        {{kT0 - kDay, end + kDay}, 1500, 2500},
    };
    for (const Row& row : rows) {
        for (const Channel channel : {Channel::NoiseMargin, Channel::DataRate, Channel::DslLink,
                                      Channel::EthLink, Channel::Lff}) {
            SCOPED_TRACE(testing::Message() << row.range.startMs - kT0 << ".." << row.range.endMs - kT0
                                            << " width " << row.width << " gap " << row.gapMs
                                            << " channel " << int(channel));
            const std::vector<Point> want =
                Decimate(ticks, channel, row.range, row.width, row.gapMs);
            const std::vector<Point> got =
                Decimate(columns, channel, row.range, row.width, row.gapMs);
            // ASSERT stops a row at the first mismatch, so one shifted point does not flood the
            // log with every point after it.
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(got[i].timeMs, want[i].timeMs) << i;
                ASSERT_TRUE(got[i].value == want[i].value ||
                            (std::isnan(got[i].value) && std::isnan(want[i].value)))
                    << i << ": " << got[i].value << " vs " << want[i].value;
            }
        }
    }
}

// Link states read as 0 or 1 and the Lff state as its number. A tick without a reply has no DSL
// state, and so no value.
TEST(SeriesTest, StatesAreStepValues) {
    record::Tick tick = MakeTick(kT0, 8, false);
    tick.ethUp = true;
    tick.lffState = 2;
    EXPECT_EQ(ValueOf(tick, Channel::DslLink), 0.0);
    EXPECT_EQ(ValueOf(tick, Channel::EthLink), 1.0);
    EXPECT_EQ(ValueOf(tick, Channel::Lff), 2.0);
    EXPECT_EQ(ValueOf(MakeTick(kT0, std::nullopt), Channel::DslLink), std::nullopt);
}

TEST(SeriesTest, TheMarginAndRateAUnitSendsWhileDslIsDownAreNoValues) {
    // DSL down: the unit's 0.0 is a placeholder, and the line breaks there.
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up);
        const record::Tick tick = MakeTick(kT0, 0.0, up);
        const std::optional<double> expected = up ? std::optional<double>(0.0) : std::nullopt;
        EXPECT_EQ(ValueOf(tick, Channel::NoiseMargin), expected);
        EXPECT_EQ(ValueOf(tick, Channel::DataRate), expected);
    }
    // A tick that does not say DSL's state keeps what it measured.
    record::Tick unsaid = MakeTick(kT0, 7.5);
    unsaid.dslUp.reset();
    EXPECT_EQ(ValueOf(unsaid, Channel::NoiseMargin), 7.5);
}

// One hour of ticks, kT0 to kT0 + 3599'000, with DSL down at the half hour and up again at the
// last tick.
class HistoryModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        record::Recording recording;
        recording.ticks = Ticks(kT0, 3600);
        recording.events = {
            {kT0, "started", ""}, {kT0 + 1800'000, "dsl_down", ""}, {kT0 + 3599'000, "dsl_up", ""}};
        model.Reset(recording);
    }
    HistoryModel model;
};

TEST_F(HistoryModelTest, OpensOnTheWholeRecordingAndReturnsToIt) {
    // The bounds end at the last tick, not a second after it.
    const TimeRange whole{kT0, kT0 + 3599'000};
    EXPECT_EQ(model.Bounds(), whole);
    EXPECT_EQ(model.Visible(), whole);
    model.ZoomAround(kT0 + 600'000, 0.1);
    EXPECT_LT(model.Visible().Span(), whole.Span());
    // Events are numbered from 0 in recording order, so event 1 is the dsl_down at kT0 + 1800'000.
    model.CentreOnEvent(1);
    EXPECT_EQ(model.Visible().startMs + model.Visible().Span() / 2, kT0 + 1800'000);
    model.CentreOnEvent(99); // no such event: nothing moves
    EXPECT_EQ(model.Visible().startMs + model.Visible().Span() / 2, kT0 + 1800'000);
    model.WholeRecording();
    EXPECT_EQ(model.Visible(), whole);
}

TEST_F(HistoryModelTest, ALiveRecordingMovesTheViewOnlyWhereItShowedTheNewest) {
    // Whole recording shown: it grows with the recording.
    model.Append(Ticks(kT0 + 3600'000, 60), {}, {});
    // With the whole recording shown, the view's end moves to the new last tick, kT0 + 3659'000.
    EXPECT_EQ(model.Visible(), (TimeRange{kT0, kT0 + 3659'000}));

    // Zoomed at the newest end: the span stays, the end follows.
    model.ZoomAround(model.Bounds().endMs, 0.1);
    const std::int64_t span = model.Visible().Span();
    model.Append(Ticks(kT0 + 3660'000, 60), {{kT0 + 3700'000, "eth_down", ""}}, {});
    // The 60 new ticks from kT0 + 3660'000 end at kT0 + 3719'000; the view's end follows them
    // while its span stays the same.
    EXPECT_EQ(model.Visible().endMs, kT0 + 3719'000);
    EXPECT_EQ(model.Visible().Span(), span);
    // Events passed to Append join the end of the recording's event list.
    EXPECT_EQ(model.Recording().events.back().kind, "eth_down");

    // Looking back: the view stays put.
    model.Pan(-1800'000);
    const TimeRange looking = model.Visible();
    model.Append(Ticks(kT0 + 3720'000, 60), {}, {});
    EXPECT_EQ(model.Visible(), looking);
}

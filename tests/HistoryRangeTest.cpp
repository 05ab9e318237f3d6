// What the History window makes of a typed range, the summary line above its
// chart, its shading of outages and its event table, without a window.
#include "EventTable.h"
#include "HistoryModel.h"
#include "RangeText.h"
#include "TimeText.h"
#include "ViewSummary.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace history;

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;

// A local date and time as UTC milliseconds, in the zone the test runs in.
qint64 LocalMs(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

std::string Text(const std::optional<TimeRange>& range) {
    if (!range)
        return "none";
    return RangeText(*range).toStdString();
}

} // namespace

TEST(RangeTextTest, TypedRangesCountBackFromTheNewestTimeAndStayInTheRecording) {
    // A recording from 16:00 on the 14th to 07:30 on the 15th, local time.
    const std::int64_t first = LocalMs(2026, 12, 14, 16, 0, 0);
    const std::int64_t newest = LocalMs(2026, 12, 15, 7, 30, 0);
    const TimeRange bounds{first, newest};
    const TimeRange current{first + kHour, first + 2 * kHour};
    struct Row {
        const char* typed;
        std::optional<TimeRange> expected;
    };
    const Row rows[] = {
        {"whole recording", bounds},
        {"Whole", bounds},
        {"last hour", TimeRange{newest - kHour, newest}},
        {"LAST 30 min", TimeRange{newest - 30 * kMinute, newest}},
        {"last 6 hours", TimeRange{newest - 6 * kHour, newest}},
        // More than was recorded: the recording, not an empty stretch before it.
        {"last week", bounds},
        // The night under way: it began at 18:00 the evening before.
        {"last night", TimeRange{LocalMs(2026, 12, 14, 18, 0, 0), newest}},
        {"Last night 18:00-08:00", TimeRange{LocalMs(2026, 12, 14, 18, 0, 0), newest}},
        {"last night 22:00\u201306:00",
         TimeRange{LocalMs(2026, 12, 14, 22, 0, 0), LocalMs(2026, 12, 15, 6, 0, 0)}},
        // A stretch of the day not yet reached on the last day: the one before.
        {"17:00-18:00", TimeRange{LocalMs(2026, 12, 14, 17, 0, 0), LocalMs(2026, 12, 14, 18, 0, 0)}},
        {"03:00 to 04:15",
         TimeRange{LocalMs(2026, 12, 15, 3, 0, 0), LocalMs(2026, 12, 15, 4, 15, 0)}},
        {"2026-12-14 20:00 to 2026-12-14T21:30",
         TimeRange{LocalMs(2026, 12, 14, 20, 0, 0), LocalMs(2026, 12, 14, 21, 30, 0)}},
        {"", std::nullopt},
        {"last fortnight", std::nullopt},
        {"last 0 hours", std::nullopt},
        {"04:00 to 03:00", std::nullopt},
        {"yesterday-ish", std::nullopt},
        {"08:00-08:00", std::nullopt},
        // Beside the recording: nothing to show.
        {"2026-12-10 03:00 to 2026-12-10 04:00", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        QString why;
        const auto got = ParseViewRange(QString::fromUtf8(row.typed), bounds, current, &why);
        EXPECT_EQ(Text(got), Text(row.expected));
        // A refusal says why; a range taken says nothing.
        EXPECT_EQ(why.isEmpty(), got.has_value()) << why.toStdString();
    }

    // The window's own text reads back as itself.
    const TimeRange shown{first + 90 * kMinute, first + 150 * kMinute};
    EXPECT_EQ(Text(ParseViewRange(RangeText(shown), bounds, current, nullptr)), Text(shown));

    // One time alone goes there and keeps the span.
    const auto at = ParseViewRange("03:00", bounds, current, nullptr);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->Span(), current.Span());
    EXPECT_EQ(at->startMs + at->Span() / 2, LocalMs(2026, 12, 15, 3, 0, 0));
    // Every preset means something in a recording of a night.
    for (const QString& preset : RangePresets()) {
        SCOPED_TRACE(preset.toStdString());
        EXPECT_TRUE(ParseViewRange(preset, bounds, current, nullptr));
    }
}

TEST(ShadesTest, OutagesAndUnrecordedStretchesAreShadedOncePerPixel) {
    record::Facts facts;
    const std::int64_t t = LocalMs(2026, 12, 15, 2, 0, 0);
    // A flapping line: drops 2 s apart, then a long one; a stretch unrecorded.
    for (int i = 0; i < 5; ++i) {
        record::Outage o;
        o.startMs = t + i * 3000;
        o.endMs = o.startMs + 1000;
        facts.outages.push_back(o);
    }
    record::Outage longOne;
    longOne.startMs = t + kHour;
    longOne.endMs = t + kHour + 40'000;
    facts.outages.push_back(longOne);
    facts.notRecorded.push_back({t + 2 * kHour, t + 3 * kHour});
    facts.dslDown.push_back({t + 30 * kMinute, t + 31 * kMinute});

    // At 10 s a pixel the flapping is one shade; at 100 ms a pixel each drop is its own.
    const TimeRange all{t, t + 4 * kHour};
    // DSL down comes first, to be drawn under the rest.
    const std::vector<Shade> coarse = ShadesIn(facts, all, 10'000);
    ASSERT_EQ(coarse.size(), 4u);
    EXPECT_EQ(coarse[0], (Shade{{t + 30 * kMinute, t + 31 * kMinute}, Shade::Kind::DslDown}));
    EXPECT_EQ(coarse[1], (Shade{{t, t + 13'000}, Shade::Kind::Away}));
    EXPECT_EQ(coarse[2], (Shade{{t + kHour, t + kHour + 40'000}, Shade::Kind::Away}));
    EXPECT_EQ(coarse[3], (Shade{{t + 2 * kHour, t + 3 * kHour}, Shade::Kind::NotRecorded}));
    EXPECT_EQ(ShadesIn(facts, {t, t + 20'000}, 100).size(), 5u);
    // Cut to the view; nothing outside it.
    const std::vector<Shade> cut =
        ShadesIn(facts, {t + kHour + 10'000, t + 2 * kHour + 60'000}, 1000);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].range, (TimeRange{t + kHour + 10'000, t + kHour + 40'000}));
    EXPECT_EQ(cut[1].range, (TimeRange{t + 2 * kHour, t + 2 * kHour + 60'000}));
}

TEST(EventTableTest, RowsReadTheEventsAndGrowWithThem) {
    std::vector<record::Event> events = {
        {LocalMs(2026, 12, 15, 2, 10, 0), "dsl_down", ""},
        {LocalMs(2026, 12, 15, 2, 10, 40), "dsl_up",
         std::string(500, 'w') + " DSL up again after 40 s"},
    };
    EventTable table;
    table.Reset(&events);
    ASSERT_EQ(table.rowCount(), 2);
    ASSERT_EQ(table.columnCount(), 3);
    EXPECT_EQ(table.headerData(EventTable::Details, Qt::Horizontal, Qt::DisplayRole), "Details");
    EXPECT_EQ(table.data(table.index(0, EventTable::Time), Qt::DisplayRole), "2026-12-15 02:10:00");
    EXPECT_EQ(table.data(table.index(1, EventTable::Kind), Qt::DisplayRole), "dsl_up");
    // However narrow the column, the whole event on hover.
    const QString tip = table.data(table.index(1, EventTable::Time), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.endsWith("DSL up again after 40 s")) << tip.toStdString();
    EXPECT_TRUE(tip.startsWith(TimeText(events[1].timeMs, TimeStyle::Readable) + "  dsl_up  "))
        << tip.toStdString();

    events.push_back({LocalMs(2026, 12, 15, 2, 11, 0), "dsl_down", ""});
    table.Added(2);
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.data(table.index(2, EventTable::Kind), Qt::DisplayRole), "dsl_down");
    EXPECT_FALSE(table.data(table.index(3, EventTable::Kind), Qt::DisplayRole).isValid());
}

TEST(ViewSummaryTest, TheLineStatesSharesOutagesAndMeasuredRanges) {
    // Five minutes: the unit away for 40 s, DSL up on the rest but a minute.
    record::Recording r;
    const std::int64_t t = LocalMs(2026, 12, 15, 2, 0, 0);
    r.events.push_back({t, "started", ""});
    r.events.push_back({t, "connected", ""});
    for (int i = 0; i < 300; ++i) {
        const std::int64_t at = t + i * 1000;
        if (i >= 100 && i < 140)
            continue;
        record::Tick tick;
        tick.timeMs = at;
        tick.complete = true;
        tick.serialId = 1;
        const bool up = !(i >= 200 && i < 260);
        tick.dslUp = up;
        tick.noiseMarginDb = up ? 9.0 + i % 3 : 0.0;
        tick.dataRateKbps = up ? 5760.0 : 0.0;
        r.ticks.push_back(tick);
    }
    r.events.push_back({t + 100'000, "dropped", "cable pulled"});
    r.events.push_back({t + 140'000, "reconnected", ""});
    r.events.push_back({t + 200'000, "dsl_down", ""});
    r.events.push_back({t + 260'000, "dsl_up", ""});
    const QString line = SummaryLineText(record::Summarize(r));
    EXPECT_TRUE(line.contains("1 outage, 40 s in all, longest 40 s")) << line.toStdString();
    // The placeholder 0.0 of the DSL-down minute is no measurement.
    EXPECT_TRUE(line.contains("noise margin 9.0\u201311.0 dB")) << line.toStdString();
    EXPECT_TRUE(line.contains("data rate 5760 kbit/s")) << line.toStdString();
    EXPECT_TRUE(line.contains("Unit answered 86.")) << line.toStdString();

    EXPECT_EQ(SummaryLineText(record::Summarize(r, t - 2 * kHour, t - kHour)),
              "Nothing was recorded in this range.");
}

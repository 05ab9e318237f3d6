/*
 * Tests how record::Bucket summaries become drawable history. SpansOf turns buckets into
 * per-channel value spans, Envelope merges those spans into per-column low/high pairs, and
 * EnvelopeLinesOf turns the columns into lines. The same buckets also yield DSL-down stretches and
 * unrecorded gaps, events yield away intervals, and both yield a range summary. MinuteLike builds
 * a bucket of level one-second ticks with every link up, which each test then edits to set up its
 * case. The checks pin half-open column edges, span ends one second past the last tick, and narrow
 * extremes that survive any column count.
 */
#include "BucketView.h"
#include "Envelope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using history::Channel;
using history::EnvelopeColumn;
using history::TimeRange;
using history::ValueSpan;

constexpr std::int64_t kYearStart = 1'767'225'600'000; // 2026-01-01 UTC
constexpr std::int64_t kYearMs = 365LL * 24 * 3600 * 1000;

// Builds a bucket of level ticks, one a second from startMs, each with a reply, the link up
// throughout and the noise margin between low and high.
record::Bucket MinuteLike(int level, std::int64_t startMs, double low, double high) {
    record::Bucket b;
    b.level = level;
    b.startMs = startMs;
    b.firstTickMs = startMs;
    // The last of level ticks a second apart: level 60 at startMs 0 gives 59'000.
    b.lastTickMs = startMs + std::int64_t(level) * 1000 - 1000;
    b.ticks = level;
    b.replies = level;
    b.noiseMarginDb = {low, high, (low + high) / 2 * level, level};
    b.dataRateKbps = {5000, 5000, 5000.0 * level, level};
    // Up time fills the whole bucket, level * 1000 ms, and lffMs[0] and linkStateMs[1] are given
    // the same length.
    b.dslUpMs = std::int64_t(level) * 1000;
    b.ethUpMs = b.dslUpMs;
    b.lffMs[0] = b.dslUpMs;
    b.linkStateMs[1] = b.dslUpMs;
    return b;
}

TEST(HistoryEnvelope, AOneTickDipInAYearOfFourHourBucketsKeepsItsDepth) {
    // A year of 10 dB, one tick of which fell to 0.5 dB: the four-hour
    // bucket holding it says min 0.5.
    std::vector<record::Bucket> buckets;
    // The level is also the bucket's length in seconds, as the loop's step of level * 1000 ms
    // shows.
    const int level = record::kFourHourBucket;
    // A third of a year is a whole number of four-hour steps, so the dip lies 1234 s inside a
    // bucket rather than on its edge.
    const std::int64_t dipAt = kYearStart + kYearMs / 3 + 1234'000;
    for (std::int64_t t = kYearStart; t < kYearStart + kYearMs; t += level * 1000LL) {
        const bool dip = dipAt >= t && dipAt < t + level * 1000LL;
        buckets.push_back(MinuteLike(level, t, dip ? 0.5 : 10.0, 10.0));
    }
    const TimeRange year{kYearStart, kYearStart + kYearMs};
    // Column counts that do and do not divide the year evenly; a dip much narrower than one column
    // must survive each of them.
    for (const int columns : {200, 997, 1280, 3000}) {
        SCOPED_TRACE(columns);
        const auto envelope =
            history::Envelope(history::SpansOf(buckets, Channel::NoiseMargin), year, columns);
        ASSERT_EQ(envelope.size(), std::size_t(columns));
        int dipColumns = 0;
        double lowest = 100;
        for (const auto& column : envelope) {
            ASSERT_TRUE(column) << "a year of ticks leaves no column empty";
            EXPECT_EQ(column->high, 10.0);
            lowest = std::min(lowest, column->low);
            dipColumns += column->low < 10 ? 1 : 0;
        }
        EXPECT_EQ(lowest, 0.5);
        // Only where the dip's bucket is: one column, or two where it
        // straddles a column edge.
        EXPECT_GE(dipColumns, 1);
        EXPECT_LE(dipColumns, 2);
        // The column a time falls in, by integer division. For 200 columns, (kYearMs / 3 +
        // 1'234'000) * 200 / kYearMs is about 66.7, so column 66.
        const int dipColumn = int((dipAt - year.startMs) * columns / year.Span());
        ASSERT_TRUE(envelope[std::size_t(dipColumn)]);
        EXPECT_EQ(envelope[std::size_t(dipColumn)]->low, 0.5);
        // Drawn: the band's lower line reaches 0.5.
        const history::EnvelopeLines lines = history::EnvelopeLinesOf(envelope, year);
        double drawnLow = 100;
        for (const history::Point& p : lines.low)
            if (!std::isnan(p.value))
                drawnLow = std::min(drawnLow, p.value);
        EXPECT_EQ(drawnLow, 0.5);
    }
}

// Spans are half-open [startMs, endMs) with a low and a high. A column takes the lowest low and
// the highest high of every span reaching it, and stays empty when none does.
TEST(HistoryEnvelope, SpansMergeIntoTheColumnsTheyReach) {
    // Ten columns of 100 ms over [0, 1000).
    const TimeRange range{0, 1000};
    struct Case {
        const char* what;
        std::vector<ValueSpan> spans;
        std::vector<std::optional<std::pair<double, double>>> want;
    };
    using P = std::pair<double, double>;
    const std::optional<P> none;
    const Case cases[] = {
        {"one span over three columns counts in each",
         {{100, 400, 2, 3}},
         {none, P{2, 3}, P{2, 3}, P{2, 3}, none, none, none, none, none, none}},
        {"two spans in one column: lowest low, highest high",
         {{0, 50, 5, 6}, {50, 100, 1, 4}},
         {P{1, 6}, none, none, none, none, none, none, none, none, none}},
        {"an end at a column edge stays out of the next column",
         {{900, 1000, 7, 7}, {0, 100, 8, 8}},
         {P{8, 8}, none, none, none, none, none, none, none, none, P{7, 7}}},
        {"spans beyond the range are cut at its edges",
         {{-500, 50, 3, 3}, {950, 5000, 4, 4}, {2000, 3000, 0, 0}},
         {P{3, 3}, none, none, none, none, none, none, none, none, P{4, 4}}},
        {"a wide span and a narrow dip inside it",
         {{0, 1000, 9, 10}, {555, 556, 0.5, 0.5}},
         {P{9, 10}, P{9, 10}, P{9, 10}, P{9, 10}, P{9, 10}, P{0.5, 10}, P{9, 10}, P{9, 10},
          P{9, 10}, P{9, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto envelope = history::Envelope(c.spans, range, 10);
        ASSERT_EQ(envelope.size(), c.want.size());
        for (std::size_t i = 0; i < envelope.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(bool(envelope[i]), bool(c.want[i]));
            if (envelope[i]) {
                EXPECT_EQ(envelope[i]->low, c.want[i]->first);
                EXPECT_EQ(envelope[i]->high, c.want[i]->second);
            }
        }
    }
}

TEST(HistoryEnvelope, BucketsBecomeSpansOfWhatTheySaw) {
    // A quarter-hour bucket cut short (partial: the file ends 5 min in)
    // covers its ticks, not the whole quarter hour.
    record::Bucket partial = MinuteLike(record::kQuarterHourBucket, 900'000, 6, 8);
    partial.partial = true;
    // The partial bucket's spans end a second past its last tick: 900'000 + 300'000 + 1'000 =
    // 1'201'000.
    partial.lastTickMs = partial.startMs + 300'000;
    partial.dslDownMs = 2000;
    partial.ethDownMs = 0;
    partial.lffMs = {0, 1000, 3000, 0};
    record::Bucket silent = MinuteLike(record::kQuarterHourBucket, 0, 0, 0);
    silent.noiseMarginDb = {};
    silent.dslUpMs = 0;
    silent.dslDownMs = 900'000;
    const std::vector<record::Bucket> buckets{partial, silent};
    struct Case {
        Channel channel;
        std::vector<ValueSpan> want;
    };
    // DslLink spans read 0 for down and 1 for up: the silent bucket was only down, the partial one
    // both. Lff spans run from the lowest to the highest index of lffMs that holds time. For the
    // partial bucket, {0, 1000, 3000, 0} gives 1 to 2. The silent bucket kept MinuteLike's full
    // lffMs[0], so it gives 0.
    const Case cases[] = {
        // DSL down throughout: no margin to draw in the silent bucket.
        {Channel::NoiseMargin, {{900'000, 1'201'000, 6, 8}}},
        {Channel::DslLink, {{0, 900'000, 0, 0}, {900'000, 1'201'000, 0, 1}}},
        {Channel::EthLink, {{0, 900'000, 1, 1}, {900'000, 1'201'000, 1, 1}}},
        {Channel::Lff, {{0, 900'000, 0, 0}, {900'000, 1'201'000, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        const std::vector<ValueSpan> got = history::SpansOf(buckets, c.channel);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].startMs, c.want[i].startMs);
            EXPECT_EQ(got[i].endMs, c.want[i].endMs);
            EXPECT_EQ(got[i].low, c.want[i].low);
            EXPECT_EQ(got[i].high, c.want[i].high);
        }
    }
    // Down in both buckets: one stretch; the gap between them is no gap.
    const auto down = history::DslDownOf(buckets);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].startMs, 0);
    EXPECT_EQ(down[0].endMs, 1'201'000);
    // Silent's last tick at 899'000 and partial's first at 900'000 are a second apart, under the
    // 2500 ms threshold. Nothing after the last bucket, up to the range's end, is reported either.
    EXPECT_TRUE(history::NotRecordedOf(buckets, {0, 2'000'000}, 2500).empty());
    const auto gaps =
        history::NotRecordedOf({silent, MinuteLike(60, 1'000'000, 1, 1)}, {0, 2'000'000}, 2500);
    ASSERT_EQ(gaps.size(), 1u);
    // The gap runs from the silent bucket's last tick at 899'000 to the next bucket's first tick
    // at 1'000'000: 101 s with no tick.
    EXPECT_EQ(gaps[0].startMs, 899'000);
    EXPECT_EQ(gaps[0].endMs, 1'000'000);
}

TEST(HistoryEnvelope, TheUnitAwayFromTheEventsOfTheRangeAndTheSummaryOfItsBuckets) {
    const std::vector<record::Event> events{{100, "dropped", "link lost"}, {150, "waiting", ""},
                                            {300, "reconnected", ""},      {500, "no_reply", ""},
                                            {600, "no_reply_end", ""},     {900, "dropped", ""}};
    // An absence opens at dropped and lasts until reconnected; the waiting at 150 inside it starts
    // nothing new. no_reply opens an absence that no_reply_end closes.
    const auto away = history::AwayOf(events, {0, 1000});
    ASSERT_EQ(away.size(), 3u);
    EXPECT_EQ(away[0].startMs, 100);
    EXPECT_EQ(away[0].endMs, 300);
    EXPECT_EQ(away[0].cause, "dropped");
    EXPECT_EQ(away[1].startMs, 500);
    EXPECT_EQ(away[1].endMs, 600);
    // Still away at the end of the range.
    EXPECT_EQ(away[2].startMs, 900);
    EXPECT_EQ(away[2].endMs, 1000);

    // Lost before the range: away from its start.
    const auto opensAway =
        history::AwayOf({{-50, "waiting", ""}, {200, "connected", ""}}, {0, 1000});
    ASSERT_EQ(opensAway.size(), 1u);
    EXPECT_EQ(opensAway[0].startMs, 0);
    EXPECT_EQ(opensAway[0].endMs, 200);

    std::vector<record::Bucket> buckets{MinuteLike(60, 0, 9, 11), MinuteLike(60, 60'000, 0.5, 10)};
    buckets[1].dslUpMs = 30'000;
    buckets[1].dslDownMs = 30'000;
    buckets[1].negotiations = 2;
    // Two 60-tick buckets give 120 ticks. DSL was up 60'000 + 30'000 of the 120'000 ms covered, a
    // share of 0.75, and the resyncs are the second bucket's 2 negotiations.
    const record::Summary s = history::SummaryOf(buckets, {}, {0, 120'000});
    EXPECT_EQ(s.ticks, 120u);
    EXPECT_EQ(*s.noiseMarginDb.min, 0.5);
    EXPECT_EQ(*s.noiseMarginDb.max, 11);
    EXPECT_EQ(s.coveredMs, 120'000);
    EXPECT_DOUBLE_EQ(*s.dslUpShare, 0.75);
    EXPECT_EQ(s.resyncs, 2);
}

} // namespace

/*
 * Turns a recording's ticks and events into what the charts draw: per-channel values, gap ranges,
 * index ranges, event tones and a point list thinned to the pixel width. ValueOf is the single
 * place a channel's value is read, and GapThresholdMs supplies the interval limit that Gaps,
 * GapsIn and both Decimate overloads take. Both Decimate overloads run through DecimateRun, the
 * tick one with no block summaries and the Columns one with them, so they give the same points.
 * Columns::Append fills the side-by-side arrays and the per-block summaries that ChannelBlocks
 * hands to DecimateRun so whole blocks can be skipped.
 */
#include "Series.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace history {

std::optional<double> ValueOf(const record::Tick& tick, Channel channel) {
    // While DSL is down the unit sends 0.0 for both: a placeholder the line
    // breaks at, not a fall to zero.
    const bool measured = tick.dslUp.value_or(true);
    // When dslUp is absent, measured defaults to true, so margin and rate pass through; only an
    // explicit down state hides them.
    switch (channel) {
    case Channel::NoiseMargin:
        return measured ? tick.noiseMarginDb : std::nullopt;
    case Channel::DataRate:
        return measured ? tick.dataRateKbps : std::nullopt;
    case Channel::DslLink:
        return tick.dslUp ? std::optional<double>(*tick.dslUp ? 1 : 0) : std::nullopt;
    case Channel::EthLink:
        return tick.ethUp ? std::optional<double>(*tick.ethUp ? 1 : 0) : std::nullopt;
    case Channel::Lff:
        return tick.lffState ? std::optional<double>(*tick.lffState) : std::nullopt;
    }
    // Reached only for a Channel holding a value outside the listed enumerators, such as one cast
    // from an integer.
    return std::nullopt;
}

std::int64_t GapThresholdMs(const std::vector<record::Tick>& ticks) {
    constexpr std::int64_t kFloor = 2500;
    if (ticks.size() < 2)
        return kFloor;
    // A sample of the intervals is enough for the median of a week.
    std::vector<std::int64_t> intervals;
    // Sampling keeps about 4096 intervals: with 10,000 ticks the stride is 2 and every second
    // interval is taken; below 8192 ticks every interval is used.
    const std::size_t stride = std::max<std::size_t>(1, ticks.size() / 4096);
    for (std::size_t i = stride; i < ticks.size(); i += stride)
        intervals.push_back(ticks[i].timeMs - ticks[i - 1].timeMs);
    if (intervals.empty())
        return kFloor;
    auto middle = intervals.begin() + std::ptrdiff_t(intervals.size() / 2);
    // nth_element only partly orders the sample, enough to place the median; for an even count
    // this is the upper of the two middle values.
    std::nth_element(intervals.begin(), middle, intervals.end());
    // Integer arithmetic: a median of 1000 ms gives 2500, of 2000 ms gives 5000, and anything
    // under 1000 ms is raised to the 2500 ms floor.
    return std::max(kFloor, *middle * 5 / 2);
}

std::vector<TimeRange> Gaps(const std::vector<record::Tick>& ticks, std::int64_t gapMs) {
    std::vector<TimeRange> gaps;
    // Only intervals strictly longer than gapMs count, measured between neighbouring ticks, which
    // assumes ticks are in time order.
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i].timeMs - ticks[i - 1].timeMs > gapMs)
            gaps.push_back({ticks[i - 1].timeMs, ticks[i].timeMs});
    return gaps;
}

namespace {

// Ticks and events alike: sorted by `timeMs`, both ends of `range` included.
template <typename Timed>
std::pair<std::size_t, std::size_t> IndicesIn(const std::vector<Timed>& items, TimeRange range) {
    // First item at or after the start.
    const auto first =
        std::lower_bound(items.begin(), items.end(), range.startMs,
                         [](const Timed& item, std::int64_t ms) { return item.timeMs < ms; });
    // Searching on from `first` finds the first item past the end; when endMs is before startMs
    // this yields `first` itself, an empty pair.
    const auto last =
        std::upper_bound(first, items.end(), range.endMs,
                         [](std::int64_t ms, const Timed& item) { return ms < item.timeMs; });
    return {std::size_t(first - items.begin()), std::size_t(last - items.begin())};
}

} // namespace

std::pair<std::size_t, std::size_t> TicksIn(const std::vector<record::Tick>& ticks,
                                            TimeRange range) {
    return IndicesIn(ticks, range);
}

std::pair<std::size_t, std::size_t> EventsIn(const std::vector<record::Event>& events,
                                             TimeRange range) {
    return IndicesIn(events, range);
}

const std::vector<std::string>& FaultKinds() {
    using namespace record::kind;
    // Built once on first call and shared by reference afterwards.
    static const std::vector<std::string> kinds{kOpenFailed,  kNoUnit,    kDropped, kWaiting,
                                                kUnitChanged, kDslDown,   kEthDown, kSnmLow,
                                                kNoReply,     kLogFailed, kGap};
    return kinds;
}

EventTone ToneOf(const std::string& kind) {
    using namespace record::kind;
    const std::vector<std::string>& faults = FaultKinds();
    // Fault kinds are checked first, so a kind in both lists would be a fault; a kind in neither
    // is Neutral.
    if (std::find(faults.begin(), faults.end(), kind) != faults.end())
        return EventTone::Fault;
    for (const char* recovery : {kConnected, kReconnected, kDslUp, kEthUp, kSnmOk, kNoReplyEnd})
        if (kind == recovery)
            return EventTone::Recovery;
    return EventTone::Neutral;
}

std::optional<TimeRange> Extent(const record::Recording& recording) {
    std::optional<TimeRange> extent;
    // The first call seeds the range with that time, so the min and max that follow need no
    // sentinel.
    const auto include = [&extent](std::int64_t ms) {
        if (!extent)
            extent = TimeRange{ms, ms};
        extent->startMs = std::min(extent->startMs, ms);
        extent->endMs = std::max(extent->endMs, ms);
    };
    // Only the front and back of each vector are read, relying on both being oldest first; with no
    // ticks and no events the result is empty.
    if (!recording.ticks.empty()) {
        include(recording.ticks.front().timeMs);
        include(recording.ticks.back().timeMs);
    }
    if (!recording.events.empty()) {
        include(recording.events.front().timeMs);
        include(recording.events.back().timeMs);
    }
    return extent;
}

namespace {

// NaN marks both a break in a point list and an absent value in Columns.
constexpr double kBreak = std::numeric_limits<double>::quiet_NaN();

// One column's extremes, flushed in time order.
struct Column {
    bool used = false;
    Point first, low, high, last;

    // Strict comparisons keep the earliest of equal lows or highs, which the block summaries in
    // Append match.
    void Add(const Point& p) {
        if (!used) {
            first = low = high = last = p;
            used = true;
            return;
        }
        if (p.value < low.value)
            low = p;
        if (p.value > high.value)
            high = p;
        last = p;
    }

    void FlushInto(std::vector<Point>& out) {
        if (!used)
            return;
        // The four picks may be the same tick; sorting by time keeps the output in time order
        // whatever order low and high came in.
        Point points[4] = {first, low, high, last};
        std::sort(std::begin(points), std::end(points),
                  [](const Point& a, const Point& b) { return a.timeMs < b.timeMs; });
        // A point is skipped when the last output point has the same time, unless that point is a
        // break, so a one-tick column emits one point.
        for (const Point& p : points)
            if (out.empty() || out.back().timeMs != p.timeMs || std::isnan(out.back().value))
                out.push_back(p);
        // Clearing `used` lets the next Add seed a fresh column.
        used = false;
    }
};

} // namespace

namespace {

// The one decimation, over any store of times and optional values, so the
// report's ticks and the window's columns give the same points.
// No block summaries: every tick is visited.
struct NoBlocks {
    // With zero blocks the block test in DecimateRun never passes, so every tick goes through
    // Column::Add.
    std::size_t Blocks() const { return 0; }
    bool Clean(std::size_t, std::int64_t) const { return false; }
    std::pair<std::size_t, std::size_t> LowHigh(std::size_t) const { return {0, 0}; }
};

template <typename TimeAt, typename ValueAt, typename Blocks = NoBlocks>
std::vector<Point> DecimateRun(std::size_t size, std::pair<std::size_t, std::size_t> in,
                               TimeAt timeAt, ValueAt valueAt, TimeRange range, int columns,
                               std::int64_t gapMs, const Blocks& blocks = Blocks()) {
    std::vector<Point> out;
    auto [first, last] = in;
    // Widening by one tick on each side pulls in the neighbours just outside the range so lines
    // run to the edges.
    if (first > 0)
        --first;
    if (last < size)
        ++last;
    if (first >= last)
        return out;
    // At least one column, so perColumn below is never a division by zero.
    columns = std::max(columns, 1);
    const std::size_t count = last - first;
    // Few ticks per column, e.g. 1500 ticks over 800 columns, keep every tick; a zero-width range
    // also keeps them all.
    const bool everyTick = count <= std::size_t(columns) * 2 || range.Span() <= 0;
    // E.g. a 60,000 ms range over 600 columns gives 100 ms a column.
    const double perColumn = double(std::max<std::int64_t>(range.Span(), 1)) / columns;

    Column column;
    // columnEnd starts at the lowest value, so the first present tick always triggers a column
    // computation.
    std::int64_t columnStart = 0, columnEnd = std::numeric_limits<std::int64_t>::min();
    bool broken = true; // nothing drawn yet: no break needed before the first run
    std::int64_t previousMs = 0;
    bool havePrevious = false;
    for (std::size_t i = first; i < last; ++i) {
        const std::int64_t timeMs = timeAt(i);
        const std::optional<double> value = valueAt(i);
        // No gap is tested before the first visited tick.
        const bool gap = havePrevious && timeMs - previousMs > gapMs;
        if (!value || gap) {
            column.FlushInto(out);
            // One NaN point goes out per break, 1 ms after the previous tick, and only after
            // something was drawn, so absent values in a row or at the start add none.
            if (!broken && !out.empty()) {
                out.push_back({double(previousMs) + 1, kBreak});
                broken = true;
            }
        }
        // The previous time moves on even for absent values, so a later gap is measured from the
        // last tick visited, present or not.
        previousMs = timeMs;
        havePrevious = true;
        if (!value)
            continue;
        const Point p{double(timeMs), *value};
        broken = false;
        if (everyTick) {
            out.push_back(p);
            continue;
        }
        // A division per tick costs more than the rest of the loop: move on
        // to the next column only when a tick passes its end.
        if (timeMs >= columnEnd || timeMs < columnStart) {
            column.FlushInto(out);
            // E.g. with 100 ms columns, a tick 250 ms after range start lands in column 2 spanning
            // start+200 to start+300; ceil gives the same integer edges for every tick of a
            // column, and the extra tick before the range gets a negative index.
            const auto index = std::int64_t(std::floor(double(timeMs - range.startMs) / perColumn));
            columnStart = range.startMs + std::int64_t(std::ceil(double(index) * perColumn));
            columnEnd = range.startMs + std::int64_t(std::ceil(double(index + 1) * perColumn));
        }
        // A whole block inside this column, with every value present and no
        // gap within: its first, lowest, highest and last ticks leave the
        // column as all its ticks would (ties keep the earliest, as Add does).
        constexpr std::size_t kBlock = Columns::kBlock;
        // Requires a block start aligned on a multiple of kBlock, a summary for it, the whole
        // block within the visited ticks, no absent value or inner gap, and its last tick inside
        // the current column; the gap into tick i was already tested above.
        if (i % kBlock == 0 && i / kBlock < blocks.Blocks() && i + kBlock <= last &&
            blocks.Clean(i / kBlock, gapMs) && timeAt(i + kBlock - 1) < columnEnd) {
            const auto [low, high] = blocks.LowHigh(i / kBlock);
            // Sorting by index feeds Add in time order, so `last` ends as the block's last tick
            // and ties resolve as they would tick by tick.
            std::size_t picks[4] = {i, i + low, i + high, i + kBlock - 1};
            std::sort(std::begin(picks), std::end(picks));
            for (const std::size_t k : picks)
                column.Add({double(timeAt(k)), *valueAt(k)});
            // The loop's own increment then lands on the next block's first tick.
            i += kBlock - 1;
            // Later gap tests must measure from the block's last tick, not from tick i.
            previousMs = timeAt(i);
            continue;
        }
        column.Add(p);
    }
    // The final column is still pending after the loop.
    column.FlushInto(out);
    return out;
}

} // namespace

std::vector<Point> Decimate(const std::vector<record::Tick>& ticks, Channel channel,
                            TimeRange range, int columns, std::int64_t gapMs) {
    return DecimateRun(
        ticks.size(), TicksIn(ticks, range), [&ticks](std::size_t i) { return ticks[i].timeMs; },
        [&ticks, channel](std::size_t i) { return ValueOf(ticks[i], channel); }, range, columns,
        gapMs);
}

void Columns::Append(const std::vector<record::Tick>& ticks, std::size_t from) {
    // Reserving only on a first fill sizes each array once for the whole vector.
    if (from == 0) {
        timeMs.reserve(ticks.size());
        for (std::vector<double>& v : values)
            v.reserve(ticks.size());
    }
    for (std::size_t i = from; i < ticks.size(); ++i) {
        timeMs.push_back(ticks[i].timeMs);
        for (std::size_t c = 0; c < values.size(); ++c)
            values[c].push_back(ValueOf(ticks[i], Channel(c)).value_or(kBreak));
    }
    // Summaries of the blocks now whole.
    for (std::size_t b = blockWidestMs.size(); (b + 1) * kBlock <= timeMs.size(); ++b) {
        const std::size_t begin = b * kBlock;
        // Only intervals inside the block; the interval leading into it is left to DecimateRun's
        // per-tick gap test.
        std::int64_t widest = 0;
        for (std::size_t k = begin + 1; k < begin + kBlock; ++k)
            widest = std::max(widest, timeMs[k] - timeMs[k - 1]);
        blockWidestMs.push_back(widest);
        for (std::size_t c = 0; c < values.size(); ++c) {
            const double* v = values[c].data() + begin;
            // Offsets fit a byte because kBlock is 64, below the kHasBreak marker.
            std::uint8_t low = 0, high = 0;
            bool broken = false;
            for (std::size_t k = 0; k < kBlock; ++k) {
                // A single absent value marks the whole block, since its ticks must then be
                // visited one by one to place the break.
                if (std::isnan(v[k])) {
                    broken = true;
                    break;
                }
                // Strict comparisons keep the first lowest and first highest, as Column::Add does.
                if (v[k] < v[low])
                    low = std::uint8_t(k);
                if (v[k] > v[high])
                    high = std::uint8_t(k);
            }
            blockLowHigh[c].push_back(broken ? std::pair{kHasBreak, kHasBreak}
                                             : std::pair{low, high});
        }
    }
}

namespace {

// One channel's block summaries, for DecimateRun.
struct ChannelBlocks {
    // Held by reference; each instance lives only for one Decimate call over these columns.
    const Columns& columns;
    std::size_t channel;

    std::size_t Blocks() const { return columns.blockLowHigh[channel].size(); }
    bool Clean(std::size_t b, std::int64_t gapMs) const {
        // Uses the same `<= gapMs` rule as DecimateRun's per-tick test, so a clean block has no
        // gap inside it.
        return columns.blockLowHigh[channel][b].first != Columns::kHasBreak &&
               columns.blockWidestMs[b] <= gapMs;
    }
    std::pair<std::size_t, std::size_t> LowHigh(std::size_t b) const {
        return columns.blockLowHigh[channel][b];
    }
};

} // namespace

std::vector<Point> Decimate(const Columns& columns, Channel channel, TimeRange range, int width,
                            std::int64_t gapMs) {
    const std::vector<std::int64_t>& times = columns.timeMs;
    const std::vector<double>& values = columns.values[std::size_t(channel)];
    // The same bounds TicksIn finds, searched on the time array directly.
    const auto first = std::lower_bound(times.begin(), times.end(), range.startMs);
    const auto last = std::upper_bound(first, times.end(), range.endMs);
    return DecimateRun(
        times.size(), {std::size_t(first - times.begin()), std::size_t(last - times.begin())},
        [&times](std::size_t i) { return times[i]; },
        [&values](std::size_t i) {
            // NaN turns back into absent, mirroring Append, so the loop sees what ValueOf gave.
            return std::isnan(values[i]) ? std::nullopt : std::optional<double>(values[i]);
        },
        range, width, gapMs, ChannelBlocks{columns, std::size_t(channel)});
}

std::vector<TimeRange> GapsIn(const std::vector<std::int64_t>& timeMs, TimeRange range,
                              std::int64_t gapMs, std::int64_t mergeMs) {
    std::vector<TimeRange> gaps;
    auto it = std::lower_bound(timeMs.begin(), timeMs.end(), range.startMs);
    // Stepping back one time catches a gap that begins before the range and reaches into it.
    if (it != timeMs.begin())
        --it;
    // Stops at the first interval starting after the range end, or when no following time is left.
    for (; it != timeMs.end() && std::next(it) != timeMs.end() && *it <= range.endMs; ++it) {
        const std::int64_t from = *it, to = *std::next(it);
        if (to - from <= gapMs)
            continue;
        // A gap starting less than mergeMs after the previous one's end extends it: with mergeMs
        // 100, gaps 0 to 5000 and 5050 to 9000 become one from 0 to 9000.
        if (!gaps.empty() && from - gaps.back().endMs < mergeMs)
            gaps.back().endMs = to;
        else
            gaps.push_back({from, to});
    }
    return gaps;
}

} // namespace history

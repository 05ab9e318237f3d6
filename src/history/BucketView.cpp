/*
 * Turns a recording's per-bucket summaries into drawable value spans, merged DSL-down intervals,
 * recording gaps and one range summary, and turns presence events into outages. Each function is a
 * pure pass over vectors the caller gives. SpansOf and DslDownOf share ExtentOf, so a bucket's
 * drawn width is the same in every channel. SummaryOf takes outages such as AwayOf gives for the
 * same range. SpansOf, NotRecordedOf and SummaryOf skip buckets with zero ticks.
 */
#include "BucketView.h"

#include <algorithm>
#include <cmath>

namespace history {

namespace {

// A bucket's stretch: from its first tick to a poll period after its last,
// so that the buckets of a steady recording touch.
std::pair<std::int64_t, std::int64_t> ExtentOf(const record::Bucket& b) {
    // The max guards a last tick before the first; adding kBucketTickMs gives a single-tick bucket
    // width, e.g. first = last = 1000 gives [1000, 1000 + kBucketTickMs).
    return {b.firstTickMs, std::max(b.lastTickMs, b.firstTickMs) + record::kBucketTickMs};
}

// The lowest and highest of two-state time: down counts 0, up counts 1.
std::optional<std::pair<double, double>> TwoState(std::int64_t upMs, std::int64_t downMs) {
    // A bucket with no time in either state gives no range, so SpansOf draws nothing for it.
    if (upMs <= 0 && downMs <= 0)
        return std::nullopt;
    // Example: up 5000 ms and down 2000 ms give (0, 1), a span covering both states; up only gives
    // (1, 1).
    return std::pair{downMs > 0 ? 0.0 : 1.0, upMs > 0 ? 1.0 : 0.0};
}

} // namespace

std::vector<ValueSpan> SpansOf(const std::vector<record::Bucket>& buckets, Channel channel) {
    std::vector<ValueSpan> spans;
    spans.reserve(buckets.size());
    for (const record::Bucket& b : buckets) {
        if (b.ticks <= 0)
            continue;
        std::optional<std::pair<double, double>> range;
        switch (channel) {
        case Channel::NoiseMargin:
            // Values count only when the bucket sampled them (count > 0); otherwise its min and
            // max are not read.
            if (b.noiseMarginDb.count > 0)
                range = std::pair{b.noiseMarginDb.min, b.noiseMarginDb.max};
            break;
        case Channel::DataRate:
            if (b.dataRateKbps.count > 0)
                range = std::pair{b.dataRateKbps.min, b.dataRateKbps.max};
            break;
        case Channel::DslLink:
            range = TwoState(b.dslUpMs, b.dslDownMs);
            break;
        case Channel::EthLink:
            range = TwoState(b.ethUpMs, b.ethDownMs);
            break;
        case Channel::Lff: {
            std::optional<int> low, high;
            // Scans the three LFF states in order: low keeps the first state with time, high the
            // last, e.g. times {0, 400, 900} give the range (1, 2).
            for (int s = 0; s < 3; ++s)
                if (b.lffMs[std::size_t(s)] > 0) {
                    low = low.value_or(s);
                    high = s;
                }
            if (low)
                range = std::pair{double(*low), double(*high)};
            break;
        }
        }
        if (!range)
            continue;
        const auto [start, end] = ExtentOf(b);
        spans.push_back({start, end, range->first, range->second});
    }
    // The output is ordered by start whatever order the buckets came in.
    std::sort(spans.begin(), spans.end(),
              [](const ValueSpan& a, const ValueSpan& b) { return a.startMs < b.startMs; });
    return spans;
}

std::vector<record::Interval> DslDownOf(const std::vector<record::Bucket>& buckets) {
    std::vector<record::Interval> down;
    for (const record::Bucket& b : buckets)
        if (b.dslDownMs > 0) {
            const auto [start, end] = ExtentOf(b);
            down.push_back({start, end});
        }
    std::sort(down.begin(), down.end(), [](const record::Interval& a, const record::Interval& b) {
        return a.startMs < b.startMs;
    });
    // Merges overlapping or touching extents; since each extent reaches a poll period past its
    // last tick, consecutive down buckets of a steady recording join into one interval.
    std::vector<record::Interval> joined;
    for (const record::Interval& at : down) {
        if (!joined.empty() && at.startMs <= joined.back().endMs)
            joined.back().endMs = std::max(joined.back().endMs, at.endMs);
        else
            joined.push_back(at);
    }
    return joined;
}

std::vector<record::Interval> NotRecordedOf(const std::vector<record::Bucket>& buckets,
                                            TimeRange range, std::int64_t gapMs) {
    std::vector<std::pair<std::int64_t, std::int64_t>> extents;
    for (const record::Bucket& b : buckets)
        if (b.ticks > 0)
            extents.push_back({b.firstTickMs, b.lastTickMs});
    std::sort(extents.begin(), extents.end());
    std::vector<record::Interval> gaps;
    // reached is the furthest last tick seen so far, so a long bucket that covers later short ones
    // hides the space between them.
    std::optional<std::int64_t> reached;
    for (const auto& [first, last] : extents) {
        // Only a gap strictly longer than gapMs counts, e.g. with gapMs 60000, reached at 100000
        // and the next first tick at 170000, the gap is [100000, 170000) before clipping.
        if (reached && first - *reached > gapMs) {
            const std::int64_t start = std::max(*reached, range.startMs);
            const std::int64_t end = std::min(first, range.endMs);
            // A gap wholly outside the range clips to empty and is dropped.
            if (end > start)
                gaps.push_back({start, end});
        }
        reached = std::max(reached.value_or(last), last);
    }
    return gaps;
}

// Built once on first call and returned by reference.
const std::vector<std::string>& PresenceKinds() {
    static const std::vector<std::string> kinds{
        record::kind::kConnected,  record::kind::kReconnected, record::kind::kNoReplyEnd,
        record::kind::kDropped,    record::kind::kWaiting,     record::kind::kNoUnit,
        record::kind::kOpenFailed, record::kind::kNoReply,     record::kind::kStopped};
    return kinds;
}

std::vector<record::Outage> AwayOf(const std::vector<record::Event>& events, TimeRange range) {
    std::vector<record::Outage> outages;
    std::optional<record::Outage> away;
    for (const record::Event& e : events) {
        // Events are taken oldest first; the loop stops at the first one at or after the range's
        // end.
        if (e.timeMs >= range.endMs)
            break;
        const record::PresenceChange change = record::PresenceChangeOf(e.kind);
        // Further losses while already away keep the first loss's start and cause.
        if (change == record::PresenceChange::Lost && !away) {
            // A loss before the range opens the outage at the range's start.
            away = record::Outage{{std::max(e.timeMs, range.startMs), 0}, e.kind, e.details};
        } else if ((change == record::PresenceChange::Answered ||
                    e.kind == record::kind::kStopped) &&
                   away) {
            // The max keeps the end from falling before a start moved up to range.startMs; an
            // outage of zero length is dropped.
            away->endMs = std::max(e.timeMs, away->startMs);
            if (away->endMs > away->startMs)
                outages.push_back(*away);
            away.reset();
        }
    }
    // An outage still open after the last event runs to the range's end.
    if (away) {
        away->endMs = range.endMs;
        if (away->endMs > away->startMs)
            outages.push_back(*away);
    }
    return outages;
}

record::Summary SummaryOf(const std::vector<record::Bucket>& buckets,
                          const std::vector<record::Outage>& outages, TimeRange range) {
    record::Summary s;
    std::int64_t tickMs = 0, onlineMs = 0;
    double negotiations = 0;
    std::optional<std::int64_t> first, last;
    std::vector<std::string> serials;
    // Folds one bucket's value range into the running min and max, skipping a bucket that sampled
    // none.
    const auto within = [](const record::ValueRange& v, std::optional<double>& min,
                           std::optional<double>& max) {
        if (v.count <= 0)
            return;
        min = std::min(min.value_or(v.min), v.min);
        max = std::max(max.value_or(v.max), v.max);
    };
    for (const record::Bucket& b : buckets) {
        // A bucket counts if any of its ticks fall inside the range, and it is then added whole,
        // not prorated.
        if (b.ticks <= 0 || b.lastTickMs < range.startMs || b.firstTickMs >= range.endMs)
            continue;
        s.ticks += std::size_t(b.ticks);
        s.completeTicks += std::size_t(b.replies);
        tickMs += b.TotalMs();
        onlineMs += b.dslUpMs + b.dslDownMs;
        s.dslUpMs += b.dslUpMs;
        s.dslDownMs += b.dslDownMs;
        negotiations += b.negotiations;
        first = std::min(first.value_or(b.firstTickMs), b.firstTickMs);
        last = std::max(last.value_or(b.lastTickMs), b.lastTickMs);
        within(b.noiseMarginDb, s.noiseMarginDb.min, s.noiseMarginDb.max);
        within(b.dataRateKbps, s.dataRateKbps.min, s.dataRateKbps.max);
        if (!b.serialAtEnd.empty() &&
            std::find(serials.begin(), serials.end(), b.serialAtEnd) == serials.end())
            serials.push_back(b.serialAtEnd);
    }
    s.facts.outages = outages;
    for (const record::Outage& o : outages) {
        s.outageMs += o.Length();
        s.longestOutageMs = std::max(s.longestOutageMs, o.Length());
        ++s.outageCauses[o.cause];
        // first and last widen over both buckets and outages, then are clipped to the range for
        // facts.span.
        first = std::min(first.value_or(o.startMs), o.startMs);
        last = std::max(last.value_or(o.endMs), o.endMs);
    }
    // Serials are kept once each in order of first appearance, and each unit starts with zero
    // counts.
    for (const std::string& serial : serials)
        s.facts.units.push_back({serial, 0, 0});
    // With no buckets and no outages the summary keeps its defaults.
    if (!first)
        return s;
    s.facts.span = record::Interval{std::max(*first, range.startMs), std::min(*last, range.endMs)};
    // The ticks' time with the unit answered, DSL up or down; what the
    // outages add where no tick stood for it.
    s.answeredMs = onlineMs;
    // Covered time is the larger of the ticks' own time and answered plus outage time, e.g. ticks
    // 3600000, online 3000000, outages 1200000 give 4200000.
    s.coveredMs = std::max(tickMs, onlineMs + s.outageMs);
    if (s.coveredMs > 0) {
        s.answeredShare = double(s.answeredMs) / double(s.coveredMs);
        s.dslUpShare = double(s.dslUpMs) / double(s.coveredMs);
        // Negotiations are summed as doubles and rounded to a whole count; e.g. 3 resyncs over
        // 5400000 ms covered is 2 per hour.
        s.resyncs = std::llround(negotiations);
        s.resyncsPerHour = double(s.resyncs) * 3'600'000.0 / double(s.coveredMs);
    }
    return s;
}

} // namespace history

/*
 * Builds a Summary of a recording, or of a window of it. SummaryBuilder passes every event, tick
 * and stretch to its facts object, whose callbacks add up outages, DSL-down time and resyncs. The
 * builder itself counts the ticks inside the window and keeps histograms of noise margin and data
 * rate. Finish closes the facts, derives the shares, the resync rate and the min, median and max,
 * and moves the totals out, so it must be the builder's last call. Summarize feeds a loaded
 * recording through FeedInOrder.
 */
#include "Summary.h"

#include "Buckets.h"

#include <algorithm>
#include <map>

namespace record {

namespace {

// The min, median and max of the values counted in `histogram`.
Stats StatsOf(const std::map<double, std::int64_t>& histogram) {
    Stats s;
    std::int64_t n = 0;
    for (const auto& [value, count] : histogram)
        n += count;
    // An empty histogram leaves the Stats at their defaults.
    if (n == 0)
        return s;
    s.min = histogram.begin()->first;
    s.max = histogram.rbegin()->first;
    // The values at positions n/2 - 1 and n/2 of the sorted list.
    const std::int64_t upper = n / 2, lower = n % 2 ? upper : upper - 1;
    // For 1, 2, 5, 5 (n = 4), upper is 2 and lower is 1, low becomes 2 and the median is (2 + 5) /
    // 2 = 3.5; for 1, 4, 4 (n = 3), both positions are 1 and the median is 4.
    std::optional<double> low;
    std::int64_t seen = 0;
    for (const auto& [value, count] : histogram) {
        seen += count;
        // `seen > k` means that sorted position k falls within this value's run of counts.
        if (!low && seen > lower)
            low = value;
        if (seen > upper) {
            s.median = n % 2 ? value : (*low + value) / 2;
            break;
        }
    }
    return s;
}

} // namespace

SummaryBuilder::SummaryBuilder(std::int64_t firstMs, std::int64_t lastMs,
                               std::optional<std::int64_t> fromMs, std::optional<std::int64_t> to,
                               std::size_t keep)
    : facts(firstMs, lastMs, fromMs, to, keep), toMs(to) {
    facts.onOutage = [this](const Outage& o) {
        summary.outageMs += o.Length();
        summary.longestOutageMs = std::max(summary.longestOutageMs, o.Length());
        ++summary.outageCauses[o.cause];
    };
    facts.onDslDown = [this](const Interval& d) {
        summary.dslDownMs += d.Length();
        summary.longestDslDownMs = std::max(summary.longestDslDownMs, d.Length());
    };
    facts.onResync = [this](const Resync& r) { summary.resyncs += r.count; };
    // With no span nothing can fall inside it, so the builder starts out as already past it.
    pastSpan = !facts.Span();
}

void SummaryBuilder::Add(const Event& event) {
    facts.Add(event);
    // A later retention event overwrites the ticksKept taken from an earlier one.
    if (event.kind == kind::kRetention)
        summary.ticksKept = event.details;
}

void SummaryBuilder::Add(const Tick& tick) {
    // The facts get every tick, even those outside the window; only the builder's own tallies
    // below are limited to the window.
    facts.Add(tick);
    const std::optional<Interval>& span = facts.Span();
    if (!span || tick.timeMs < span->startMs)
        return;
    // The window's end is exclusive unless it is the recording's own end.
    if (tick.timeMs > span->endMs || (toMs && tick.timeMs >= *toMs)) {
        pastSpan = true;
        return;
    }
    ++summary.ticks;
    if (!tick.complete)
        return;
    ++summary.completeTicks;
    // A missing DSL state counts as down, so such ticks add nothing to the histograms.
    if (!tick.dslUp.value_or(false))
        return;
    if (tick.noiseMarginDb)
        ++margins[*tick.noiseMarginDb];
    if (tick.dataRateKbps)
        ++rates[*tick.dataRateKbps];
}

void SummaryBuilder::Add(const Stretch& stretch) {
    facts.Add(stretch);
    const std::optional<Interval>& span = facts.Span();
    // A stretch is placed by its first time alone, so it is counted whole or not at all.
    const std::int64_t t = stretch.FirstMs();
    if (!span || t < span->startMs)
        return;
    if (t > span->endMs || (toMs && t >= *toMs)) {
        pastSpan = true;
        return;
    }
    summary.ticks += std::size_t(stretch.ticks);
    summary.completeTicks += std::size_t(stretch.replies);
    // The counts hold only ticks with a complete reply and DSL up.
    for (const auto& [value, count] : stretch.noiseMarginCounts)
        margins[value] += count;
    for (const auto& [value, count] : stretch.dataRateCounts)
        rates[value] += count;
}

Summary SummaryBuilder::Finish(const Names& names) {
    // The last stretch is written out, and counted, by the facts' end.
    record::Facts f0 = facts.Finish(names);
    // The totals are moved out, which leaves the builder's summary unusable afterwards.
    Summary s = std::move(summary);
    s.facts = std::move(f0);
    const Facts& f = s.facts;
    s.coveredMs = f.time.CoveredMs();
    s.answeredMs = f.time.AnsweredMs();
    s.dslUpMs = f.time.dslUpMs;
    // With no covered time, the shares and the resync rate keep their defaults instead of dividing
    // by zero.
    if (s.coveredMs > 0) {
        s.answeredShare = double(s.answeredMs) / double(s.coveredMs);
        s.dslUpShare = double(s.dslUpMs) / double(s.coveredMs);
    }
    // For example, 3 resyncs over 7,200,000 ms of covered time give 1.5 per hour.
    if (s.coveredMs > 0)
        s.resyncsPerHour = double(s.resyncs) * 3'600'000.0 / double(s.coveredMs);
    s.noiseMarginDb = StatsOf(margins);
    s.dataRateKbps = StatsOf(rates);
    return s;
}

Summary Summarize(const Recording& recording, std::optional<std::int64_t> fromMs,
                  std::optional<std::int64_t> toMs) {
    const auto span = LoadedSpan(recording);
    if (!span)
        return SummaryBuilder(0, -1, {}, {}).Finish({});
    SummaryBuilder builder(span->first, span->second, fromMs, toMs);
    FeedInOrder(recording, builder);
    return builder.Finish(recording.names);
}

} // namespace record

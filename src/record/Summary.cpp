#include "Summary.h"

#include <algorithm>
#include <vector>

namespace record {

namespace {

Stats StatsOf(std::vector<double>& values) {
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

} // namespace

Summary Summarize(const Recording& recording, std::optional<std::int64_t> fromMs,
                  std::optional<std::int64_t> toMs) {
    Summary s;
    s.facts = DeriveFacts(recording, fromMs, toMs);
    const Facts& f = s.facts;
    s.coveredMs = f.time.CoveredMs();
    s.answeredMs = f.time.AnsweredMs();
    s.dslUpMs = f.time.dslUpMs;
    if (s.coveredMs > 0) {
        s.answeredShare = double(s.answeredMs) / double(s.coveredMs);
        s.dslUpShare = double(s.dslUpMs) / double(s.coveredMs);
    }
    for (const Outage& o : f.outages) {
        s.outageMs += o.Length();
        s.longestOutageMs = std::max(s.longestOutageMs, o.Length());
        ++s.outageCauses[o.cause];
    }
    for (const Interval& d : f.dslDown) {
        s.dslDownMs += d.Length();
        s.longestDslDownMs = std::max(s.longestDslDownMs, d.Length());
    }
    for (const Resync& r : f.resyncs)
        s.resyncs += r.count;
    if (s.coveredMs > 0)
        s.resyncsPerHour = double(s.resyncs) * 3'600'000.0 / double(s.coveredMs);

    std::vector<double> margins, rates;
    if (f.span) {
        for (const Tick& tick : recording.ticks) {
            if (tick.timeMs < f.span->startMs)
                continue;
            // The window's end is exclusive unless it is the recording's own end.
            if (tick.timeMs > f.span->endMs || (toMs && tick.timeMs >= *toMs))
                break;
            ++s.ticks;
            if (!tick.complete)
                continue;
            ++s.completeTicks;
            if (!tick.dslUp.value_or(false))
                continue;
            if (tick.noiseMarginDb)
                margins.push_back(*tick.noiseMarginDb);
            if (tick.dataRateKbps)
                rates.push_back(*tick.dataRateKbps);
        }
    }
    s.noiseMarginDb = StatsOf(margins);
    s.dataRateKbps = StatsOf(rates);
    return s;
}

} // namespace record

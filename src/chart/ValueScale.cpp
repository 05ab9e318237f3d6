#include "ValueScale.h"

#include "Series.h"

#include <algorithm>
#include <cmath>

namespace history {

namespace {

// The smallest 1, 2 or 5 times a power of ten at least `raw`.
double NiceStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw * (1 - 1e-9))
            return m * power;
    return 10 * power;
}

} // namespace

ValueScale RoundScale(std::optional<double> min, std::optional<double> max, double minSpan,
                      int maxTicks) {
    ValueScale scale;
    // Nothing to show: an empty axis from 0 to 1.
    if (!min || !max || !std::isfinite(*min) || !std::isfinite(*max) || *max < *min) {
        min = 0;
        max = 1;
        minSpan = 0;
    }
    minSpan = std::max(minSpan, 1e-9);
    maxTicks = std::max(2, maxTicks);
    double low = *min, high = *max;
    if (high - low < minSpan) {
        const double mid = (low + high) / 2;
        low = mid - minSpan / 2;
        high = mid + minSpan / 2;
        // A margin or a rate is not negative: the room goes above instead.
        if (*min >= 0 && low < 0) {
            high -= low;
            low = 0;
        }
    }
    double step = NiceStep((high - low) / (maxTicks - 1));
    // Rounding the bounds out can add a step at each end: widen the step
    // until the ticks fit.
    for (;;) {
        scale.low = std::floor(low / step) * step;
        scale.high = std::ceil(high / step) * step;
        if (std::llround((scale.high - scale.low) / step) + 1 <= maxTicks)
            break;
        step = NiceStep(step * 1.5);
    }
    scale.step = step;
    const long long count = std::llround((scale.high - scale.low) / step);
    for (long long i = 0; i <= count; ++i) {
        const double v = scale.low + double(i) * step;
        scale.ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    scale.decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    return scale;
}

std::vector<MarkGroup> GroupMarks(const std::vector<record::Event>& events, TimeRange range,
                                  double widthPx, double minGapPx) {
    std::vector<MarkGroup> groups;
    const auto [first, last] = EventsIn(events, range);
    const double msPerPx = double(std::max<std::int64_t>(range.Span(), 1)) / std::max(widthPx, 1.0);
    const double joinMs = minGapPx * msPerPx;
    for (std::size_t i = first; i < last; ++i) {
        const record::Event& e = events[i];
        const bool fault = ToneOf(e.kind) == EventTone::Fault;
        // Measured from the group's first event, not chained from its last:
        // events all along a year would otherwise make one mark at its start.
        if (!groups.empty() && double(e.timeMs - groups.back().timeMs) < joinMs) {
            groups.back().last = i + 1;
            groups.back().fault = groups.back().fault || fault;
            continue;
        }
        groups.push_back({e.timeMs, i, i + 1, fault});
    }
    return groups;
}

} // namespace history

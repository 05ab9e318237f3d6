/*
 * Picks round axis bounds and tick values for a value range, and groups event marks so that marks
 * closer than a few pixels are drawn as one. GroupMarks finds the events in range with EventsIn
 * and buckets them into cells sized by MarkCellMs.
 */
#include "ValueScale.h"

#include "Series.h"

#include <algorithm>
#include <cmath>

namespace history {

namespace {

// The smallest 1, 2 or 5 times a power of ten at least `raw`.
double NiceStep(double raw) {
    // E.g. raw 0.37: the power is 0.1, and 0.1 and 0.2 fall short, so 0.5.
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
        // Ticks counted inclusively; a step too fine to fit grows to the next nice value.
        if (std::llround((scale.high - scale.low) / step) + 1 <= maxTicks)
            break;
        step = NiceStep(step * 1.5);
    }
    scale.step = step;
    const long long count = std::llround((scale.high - scale.low) / step);
    for (long long i = 0; i <= count; ++i) {
        const double v = scale.low + double(i) * step;
        // Snaps values like -1e-17 to zero so the label reads 0.
        scale.ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    // Enough decimals to show the step: 0.5 gives 1, 0.01 gives 2.
    scale.decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    return scale;
}

std::int64_t MarkCellMs(TimeRange range, double widthPx, double minGapPx) {
    const std::int64_t columns = std::max<std::int64_t>(1, std::llround(widthPx));
    const std::int64_t pixelMs = std::max<std::int64_t>(1, range.Span() / columns);
    // E.g. one hour over 1000 px is 3600 ms a pixel; with a 6 px gap, cells are 21,600 ms.
    return std::max<std::int64_t>(1, std::llround(minGapPx)) * pixelMs;
}

std::vector<MarkGroup> GroupMarks(const std::vector<record::Event>& events, TimeRange range,
                                  double widthPx, double minGapPx) {
    std::vector<MarkGroup> groups;
    const auto [first, last] = EventsIn(events, range);
    const std::int64_t cellMs = MarkCellMs(range, widthPx, minGapPx);
    std::int64_t lastCell = -1;
    for (std::size_t i = first; i < last; ++i) {
        const record::Event& e = events[i];
        const bool fault = ToneOf(e.kind) == EventTone::Fault;
        // Events from EventsIn are not before the range start, so cells are non-negative and the
        // -1 start never matches.
        const std::int64_t cell = (e.timeMs - range.startMs) / cellMs;
        // Only neighbouring events in the same cell join; a group takes its first event's time and
        // is a fault if any member is.
        if (!groups.empty() && cell == lastCell) {
            groups.back().last = i + 1;
            groups.back().fault = groups.back().fault || fault;
            continue;
        }
        groups.push_back({e.timeMs, i, i + 1, fault});
        lastCell = cell;
    }
    return groups;
}

} // namespace history

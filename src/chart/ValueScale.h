#pragma once

#include "Recording.h"
#include "TimeAxis.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace history {

// A value axis: round bounds and ticks on a 1-2-5 step.
struct ValueScale {
    double low = 0;
    double high = 1;
    double step = 0.2;
    std::vector<double> ticks; // low, low + step, ..., high
    int decimals = 0;          // enough to tell the ticks apart
};

// The axis for values from `min` to `max` (none: no values): round bounds that
// hold them and at least `minSpan`, so a steady line is not magnified into
// noise, with at most `maxTicks` ticks. Values that are all at or above zero
// keep the axis there.
ValueScale RoundScale(std::optional<double> min, std::optional<double> max, double minSpan,
                      int maxTicks = 6);

// The spans the window and the report give a steady value of a channel.
inline constexpr double kMarginMinSpanDb = 3;
inline constexpr double kRateMinSpanKbps = 1000;

// Event marks as drawn: the events in one cell of `minGapPx` whole pixels
// (counted from the range's start) share a mark at the first of them, so a
// flapping line gives a mark every few pixels rather than a bar of them, and
// events all along a year marks all along it. A cell is `minGapPx` times the
// range's span divided by its whole pixels.
std::int64_t MarkCellMs(TimeRange range, double widthPx, double minGapPx = 4);
struct MarkGroup {
    std::int64_t timeMs = 0;      // the first event's
    std::size_t first = 0;        // indices into the events, [first, last)
    std::size_t last = 0;
    bool fault = false;           // any of them went wrong
    std::size_t Count() const { return last - first; }
};
std::vector<MarkGroup> GroupMarks(const std::vector<record::Event>& events, TimeRange range,
                                  double widthPx, double minGapPx = 4);

} // namespace history

#pragma once

#include "Series.h"
#include "TimeAxis.h"

#include <cstdint>
#include <optional>
#include <vector>

// A long range drawn from summaries: each summary knows only the lowest and
// the highest value over its stretch of time, so each pixel column shows the
// lowest and the highest of the summaries that reach into it. A single low
// tick in a year stays as deep as it was, whatever the zoom.
namespace history {

// The lowest and highest value over [startMs, endMs).
struct ValueSpan {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    double low = 0;
    double high = 0;
};

// One pixel column of an envelope; absent where no span reaches into it.
struct EnvelopeColumn {
    double low = 0;
    double high = 0;
};

// The columns of `range` split into `columns` equal parts: each the lowest
// low and the highest high of the spans that overlap it. A span that covers
// several columns counts in each (where in it the extreme was is not known).
std::vector<std::optional<EnvelopeColumn>> Envelope(const std::vector<ValueSpan>& spans,
                                                    TimeRange range, int columns);

// The envelope as two lines to fill between, one point per column at its
// middle; NaN where a column is empty, so the band breaks there.
struct EnvelopeLines {
    std::vector<Point> low;
    std::vector<Point> high;
};
EnvelopeLines EnvelopeLinesOf(const std::vector<std::optional<EnvelopeColumn>>& envelope,
                              TimeRange range);

} // namespace history

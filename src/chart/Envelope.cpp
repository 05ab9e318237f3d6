/*
 * Reduces time spans that carry only a low and a high value to one low/high pair per pixel column,
 * then to two lines for a filled band. Envelope maps each span's first and last millisecond to
 * columns with one clamped formula and widens every column from the first to the last.
 * EnvelopeLinesOf turns each filled column into points at both of its edges and adds one NaN point
 * after each run of filled columns, so the band breaks over gaps.
 */
#include "Envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace history {

std::vector<std::optional<EnvelopeColumn>> Envelope(const std::vector<ValueSpan>& spans,
                                                    TimeRange range, int columns) {
    std::vector<std::optional<EnvelopeColumn>> out(std::size_t(std::max(columns, 0)));
    // When columns is 0 or less, or the range is empty or inverted, no span is placed: out is
    // empty for no columns and all absent otherwise.
    if (columns <= 0 || range.endMs <= range.startMs)
        return out;
    const double span = double(range.Span());
    // The column holding `ms` (clamped), by the same arithmetic both ends use.
    const auto column = [&](std::int64_t ms) {
        // For a range of 0–1000 ms split into 10 columns, ms 250 gives 2.5, which is column 2; ms
        // 1000 would give 10 and is clamped to 9.
        const double at = double(ms - range.startMs) / span * columns;
        return std::clamp(int(std::floor(at)), 0, columns - 1);
    };
    for (const ValueSpan& s : spans) {
        // Spans outside the range, spans with no length and spans with a NaN bound are skipped.
        if (s.endMs <= range.startMs || s.startMs >= range.endMs || s.endMs <= s.startMs ||
            std::isnan(s.low) || std::isnan(s.high))
            continue;
        const int first = column(std::max(s.startMs, range.startMs));
        // endMs is exclusive: the column of its last millisecond.
        const int last = column(std::min(s.endMs, range.endMs) - 1);
        for (int c = first; c <= last; ++c) {
            std::optional<EnvelopeColumn>& slot = out[std::size_t(c)];
            // The first span seeds a column; each later span can only lower its low or raise its
            // high.
            if (!slot)
                slot = EnvelopeColumn{s.low, s.high};
            else {
                slot->low = std::min(slot->low, s.low);
                slot->high = std::max(slot->high, s.high);
            }
        }
    }
    return out;
}

EnvelopeLines EnvelopeLinesOf(const std::vector<std::optional<EnvelopeColumn>>& envelope,
                              TimeRange range) {
    EnvelopeLines lines;
    const int columns = int(envelope.size());
    if (columns == 0)
        return lines;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double width = double(range.Span()) / columns;
    // Starting as broken means no NaN point comes before the first filled column, and each gap
    // adds exactly one.
    bool broken = true;
    for (int c = 0; c < columns; ++c) {
        const double start = double(range.startMs) + width * c;
        const std::optional<EnvelopeColumn>& column = envelope[std::size_t(c)];
        if (!column) {
            if (!broken) {
                lines.low.push_back({start, nan});
                lines.high.push_back({start, nan});
            }
            broken = true;
            continue;
        }
        // Both edges of the column: a lone column is a bar, not a point.
        for (const double t : {start, start + width * 0.999}) {
            lines.low.push_back({t, column->low});
            lines.high.push_back({t, column->high});
        }
        broken = false;
    }
    return lines;
}

} // namespace history

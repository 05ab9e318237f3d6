/*
 * Builds chart shades from the facts' interval lists: each interval is clipped to the shown range,
 * and neighbours of one kind closer than a pixel are joined. Kinds are appended in drawing order,
 * DSL down, then away, then not recorded.
 */
#include "Shades.h"

#include <algorithm>

namespace history {

std::vector<Shade> ShadesIn(const record::Facts& facts, TimeRange shown, std::int64_t pixelMs) {
    std::vector<Shade> merged;
    const auto add = [&](const std::vector<record::Interval>& intervals, Shade::Kind kind) {
        // Merging looks back only as far as this kind's first shade, so shades of different kinds
        // are never joined.
        const std::size_t first = merged.size();
        for (const record::Interval& at : intervals) {
            const TimeRange range{std::max(at.startMs, shown.startMs),
                                  std::min(at.endMs, shown.endMs)};
            if (range.endMs <= range.startMs)
                continue;
            if (merged.size() > first && range.startMs - merged.back().range.endMs < pixelMs)
                merged.back().range.endMs = std::max(merged.back().range.endMs, range.endMs);
            else
                merged.push_back({range, kind});
        }
    };
    add(facts.dslDown, Shade::Kind::DslDown);
    // Outages are copied into a vector of intervals to share the same loop.
    add({facts.outages.begin(), facts.outages.end()}, Shade::Kind::Away);
    add(facts.notRecorded, Shade::Kind::NotRecorded);
    return merged;
}

} // namespace history

#pragma once

#include "Facts.h"
#include "TimeAxis.h"

#include <cstdint>
#include <vector>

namespace history {

// A stretch a chart shades, from the facts: DSL down, the unit not
// answering, nothing recorded. Neighbours of a kind closer than a pixel
// share a shade, so a flapping line is a band, not a barcode.
struct Shade {
    enum class Kind { DslDown, Away, NotRecorded };
    TimeRange range;
    Kind kind = Kind::Away;
    bool operator==(const Shade&) const = default;
};

// In drawing order: DSL down first, so that the unit away covers it.
std::vector<Shade> ShadesIn(const record::Facts& facts, TimeRange shown, std::int64_t pixelMs);

} // namespace history

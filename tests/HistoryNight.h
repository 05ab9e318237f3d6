#pragma once

#include "Recording.h"
#include "SyntheticRecording.h"

#include <cstddef>
#include <cstdint>

// The night the History window tests open: six hours at 1 Hz with DSL drops
// and gaps. The file holds all of it but the last kLaterTicks ticks (and the
// events after them), which a test writes while the window follows the file.
namespace history_night {

constexpr std::int64_t kT0 = 1'781'503'200'000; // 2026-06-15 06:00:00 UTC
constexpr std::int64_t kSpanMs = 6 * 3'600'000;
constexpr std::size_t kLaterTicks = 300;

inline record::Recording All() {
    return SyntheticRecording(kT0, int(kSpanMs / 1000), 1800, 7200);
}

// What the file holds when a test opens it.
inline record::Recording Shown(const record::Recording& all) {
    record::Recording shown = all;
    shown.ticks.resize(all.ticks.size() - kLaterTicks);
    while (shown.events.back().timeMs > shown.ticks.back().timeMs)
        shown.events.pop_back();
    return shown;
}

} // namespace history_night

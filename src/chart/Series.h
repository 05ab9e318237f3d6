#pragma once

#include "Recording.h"
#include "TimeAxis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the History window and the report draw from a recording: the values of
// each channel, where the recording has gaps, and few enough points for the
// pixels at hand. Gaps stay gaps: nothing is interpolated across them.
namespace history {

enum class Channel { NoiseMargin, DataRate, DslLink, EthLink, Lff };

// The channel's value in one tick; absent where the unit sent nothing or the
// tick had no complete reply. Links are 1 up, 0 down; LFF is its state code.
std::optional<double> ValueOf(const record::Tick& tick, Channel channel);

// Two ticks further apart than this have a gap between them: two and a half
// times the usual (median) poll period, and at least 2.5 s.
std::int64_t GapThresholdMs(const std::vector<record::Tick>& ticks);

// The stretches without ticks, each from the tick before to the tick after.
std::vector<TimeRange> Gaps(const std::vector<record::Tick>& ticks, std::int64_t gapMs);

// The gaps among tick times (oldest first) that reach into `range`, those
// less than `mergeMs` apart drawn as one: at most one shade a pixel.
std::vector<TimeRange> GapsIn(const std::vector<std::int64_t>& timeMs, TimeRange range,
                              std::int64_t gapMs, std::int64_t mergeMs);

// A point to draw; a NaN value breaks the line there.
struct Point {
    double timeMs = 0;
    double value = 0;
};

// The channel over `range` for about `columns` columns, in time order. With
// few ticks per column every tick is kept; otherwise each column keeps its
// first, lowest, highest and last value, so spikes and steps survive. A NaN
// point separates runs divided by a gap or an absent value. The ticks just
// outside the range are included so lines reach the edges.
std::vector<Point> Decimate(const std::vector<record::Tick>& ticks, Channel channel,
                            TimeRange range, int columns, std::int64_t gapMs);

// The ticks' times and each channel's values (NaN where absent) side by side:
// what the window decimates on every redraw, a fraction of the memory the
// ticks take, so a week redraws within a frame.
struct Columns {
    std::vector<std::int64_t> timeMs;
    std::array<std::vector<double>, 5> values; // by Channel

    // Per block of kBlock ticks (whole blocks only): the widest interval
    // inside it, and per channel where its first lowest and first highest
    // values are (offsets in the block; kHasBreak where a value is absent).
    // When a pixel column spans whole blocks, decimation reads these four
    // points instead of every tick and draws the same.
    static constexpr std::size_t kBlock = 64;
    static constexpr std::uint8_t kHasBreak = 0xFF;
    std::vector<std::int64_t> blockWidestMs;
    std::array<std::vector<std::pair<std::uint8_t, std::uint8_t>>, 5> blockLowHigh;

    // Adds ticks[from...], which follow what is there.
    void Append(const std::vector<record::Tick>& ticks, std::size_t from);
};

// The same points as Decimate over the ticks the columns were made from.
std::vector<Point> Decimate(const Columns& columns, Channel channel, TimeRange range, int width,
                            std::int64_t gapMs);

// The indices [first, last) of the ticks or events whose time lies in `range`;
// both vectors are oldest first.
std::pair<std::size_t, std::size_t> TicksIn(const std::vector<record::Tick>& ticks,
                                            TimeRange range);
std::pair<std::size_t, std::size_t> EventsIn(const std::vector<record::Event>& events,
                                             TimeRange range);

// How an event's mark is coloured: what went wrong, what came back, the rest.
enum class EventTone { Fault, Recovery, Neutral };
EventTone ToneOf(const std::string& kind);
// The kinds ToneOf calls faults.
const std::vector<std::string>& FaultKinds();

// From the first to the last tick or event.
std::optional<TimeRange> Extent(const record::Recording& recording);

} // namespace history

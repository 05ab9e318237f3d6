#pragma once

#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <vector>

// The arithmetic of the History window's shared time axis: what is visible,
// how a wheel turn or a drag moves it, and where its labels go. Milliseconds
// since the epoch (UTC) throughout; no widget.
namespace history {

struct TimeRange {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    std::int64_t Span() const { return endMs - startMs; }
    bool Contains(std::int64_t ms) const { return ms >= startMs && ms <= endMs; }
    bool operator==(const TimeRange&) const = default;
};

// Closer than this the axis would show less than a few ticks at 1 Hz.
inline constexpr std::int64_t kMinSpanMs = 10'000;

// `range` moved (never resized, unless it is wider than `bounds`) to lie
// inside `bounds`, and widened to kMinSpanMs around its centre if narrower.
// A recording shorter than kMinSpanMs shows kMinSpanMs from its start.
TimeRange Clamp(TimeRange range, TimeRange bounds);

// Zooms by `factor` (below 1 zooms in) keeping the time under the pointer,
// `anchorMs`, at the same place on the axis.
TimeRange ZoomAround(TimeRange range, std::int64_t anchorMs, double factor, TimeRange bounds);

// Moves the visible range by `deltaMs` (positive shows later times).
TimeRange Pan(TimeRange range, std::int64_t deltaMs, TimeRange bounds);

// The same span with `atMs` in the middle, as far as the bounds allow.
TimeRange CentreOn(TimeRange range, std::int64_t atMs, TimeRange bounds);

// The zoom factor of one wheel notch (120 units of angle delta).
inline constexpr double kWheelNotchFactor = 0.8;
double WheelFactor(int angleDelta);

// How far apart the axis labels are and what they show: the date for steps of
// a day or more, hours and minutes below that, seconds below a minute.
enum class LabelUnit { Seconds, Minutes, Hours, Days };
struct LabelStep {
    std::int64_t stepMs = 0;
    LabelUnit unit = LabelUnit::Hours;
    bool operator==(const LabelStep&) const = default;
};

// The smallest step from a fixed ladder (1 s ... 1 week) that keeps the
// labels of `span` at `maxLabels` or fewer.
LabelStep ChooseLabelStep(std::int64_t spanMs, int maxLabels);

// The label times inside `range`: multiples of the step in local time in
// `zone`, so hour labels fall on the hour and day labels at midnight, under
// the offset in force at each label (a summer-time change moves them with it).
std::vector<std::int64_t> LabelTimes(TimeRange range, LabelStep step, const QTimeZone& zone);

// One label: "Tue 15 Dec" for days and for midnight, "08:30" for hours and
// minutes, "08:30:15" for seconds; local time in `zone`.
QString LabelText(std::int64_t ms, LabelStep step, const QTimeZone& zone);

// The labels of a time axis showing `range` with room for `maxLabels`: the
// History window's and the report's alike.
struct AxisLabel {
    std::int64_t ms = 0;
    QString text;
    bool operator==(const AxisLabel&) const = default;
};
std::vector<AxisLabel> AxisLabels(TimeRange range, int maxLabels, const QTimeZone& zone);

} // namespace history

#pragma once

#include "Recording.h"
#include "Series.h"

#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The support report: one HTML file that explains a recording to someone who
// has neither the tool nor the unit. No scripts and nothing fetched (its
// Content-Security-Policy forbids both), charts as inline SVG, readable on
// paper. Every text that came from the unit or the file is escaped.
namespace report {

// What the summary table says about a recording.
struct Summary {
    std::optional<history::TimeRange> span; // first to last tick or event
    std::size_t ticks = 0;
    std::size_t completeTicks = 0;
    double coverage = 0;        // completeTicks / ticks, 0 without ticks
    int drops = 0;              // the link to the unit dropped
    int reconnects = 0;         // ... and came back
    int renegotiations = 0;     // the DSL link came up again after being down
    std::int64_t dslUpMs = 0;   // time between ticks that saw the DSL link up
    std::int64_t coveredMs = 0; // time between ticks without a gap
    std::size_t gaps = 0;
    std::optional<double> noiseMin, noiseMedian, noiseMax; // dB
    std::optional<double> rateMin, rateMax;                // kbit/s
};

Summary Summarize(const record::Recording& recording);

// The cable, environment and length to check the line against, as the
// calculator takes them.
struct LineSetup {
    int cable = 0;       // 0 to 5
    int environment = 0; // 0 to 2
    float length = 0;    // metres
};

struct Options {
    std::optional<LineSetup> line;
    std::int64_t generatedMs = 0; // when the report was made, UTC ms
    QTimeZone zone = QTimeZone::systemTimeZone(); // the times and axes are local to it
};

// `text` with &, <, >, " and ' replaced by their entities.
std::string EscapeHtml(std::string_view text);

// The channel over the whole recording as an SVG element, `width` by
// `height` user units: a line broken at every gap and absent value, gaps
// shaded, a mark for every event, the time axis labelled in `zone`.
std::string ChartSvg(const record::Recording& recording, history::Channel channel, int width,
                     int height, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The whole report as UTF-8.
std::string RenderHtml(const record::Recording& recording, const Options& options);

// A time as the report prints it: date and time in `zone` with its offset.
std::string FormatTime(std::int64_t ms, const QTimeZone& zone = QTimeZone::systemTimeZone());
// A duration as "3 d 04:05:06", "04:05:06".
std::string FormatDuration(std::int64_t ms);

} // namespace report

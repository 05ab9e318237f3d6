#pragma once

#include "Recording.h"
#include "Series.h"
#include "Summary.h"

#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The support report: one HTML file that explains a recording to someone who
// has neither the tool nor the unit. No scripts and nothing fetched (its
// Content-Security-Policy forbids both), charts as inline SVG, readable on
// paper. Every text that came from the unit or the file is escaped.
namespace report {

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
    // The noise-margin event threshold the recording was made with, when
    // known: the summary's words measure the margin against it.
    std::optional<double> snmThresholdDb;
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
// A share as the summary prints it: percent with one decimal ("47.3").
std::string FormatPercent(double share);

// The summary table's rows, heading and value, as plain text: the report
// shows them first, `vkr-cli summary` prints the same lines.
struct SummaryLine {
    std::string key; // a stable name for scripts and tests ("coverage", "unit 2")
    std::string head;
    std::string value;
};
std::vector<SummaryLine> SummaryLines(const record::Summary& summary,
                                      const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace report

#pragma once

#include "Recording.h"
#include "Series.h"
#include "Buckets.h"
#include "Shades.h"
#include "Summary.h"

#include <QString>
#include <QTimeZone>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // The most ticks a chart draws one by one; a recording with more is
    // drawn from its buckets.
    std::size_t chartTicks = 200'000;
};

// `text` with &, <, >, " and ' replaced by their entities.
std::string EscapeHtml(std::string_view text);

// What a chart of the report draws, from a loaded recording or read from a
// file row by row: bounded by the chart's width, whatever the recording's length.
struct ChartMark {
    std::int64_t timeMs = 0; // the first event's
    std::int64_t lastMs = 0; // the last one's
    std::size_t count = 0;
    bool fault = false;       // any of them went wrong
    std::string kind, details; // the first event's
};
struct ChartInput {
    history::TimeRange range;
    // Every tick, when the range holds few enough to draw them; otherwise
    // null, and `buckets` (of every port) give the line as a band from
    // their lowest to their highest value.
    const std::vector<record::Tick>* ticks = nullptr;
    std::vector<record::Bucket> buckets;
    std::int64_t gapMs = 0;
    std::vector<history::Shade> shades;
    std::vector<ChartMark> marks;
};
// The width of the plot in a chart `width` units wide: a column per unit.
double PlotWidth(int width);
std::string ChartSvg(const ChartInput& input, history::Channel channel, int width, int height,
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

// The channel over the whole recording as an SVG element, `width` by
// `height` user units: a line broken at every gap and absent value, gaps
// shaded, a mark for every event, the time axis labelled in `zone`.
std::string ChartSvg(const record::Recording& recording, history::Channel channel, int width,
                     int height, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The whole report as UTF-8.
std::string RenderHtml(const record::Recording& recording, const Options& options);

// What the report says, gathered row by row (events and ticks in the
// facts' order, EventBeforeTick) without holding the rows: the summary, the
// grouped drops, the first and the last events for the table, each chart's
// shades and marks, and the ticks while few enough to draw.
class ReportBuilder {
  public:
    // `span`: the recording's first and last row; `ticks`: how many it holds.
    ReportBuilder(std::optional<history::TimeRange> span, std::size_t ticks,
                  std::size_t chartTicks = Options().chartTicks);
    ~ReportBuilder();
    ReportBuilder(const ReportBuilder&) = delete;
    ReportBuilder& operator=(const ReportBuilder&) = delete;
    void Add(const record::Event& event);
    void Add(const record::Tick& tick);
    // Only for a recording whose charts need the buckets: no tick of it is
    // drawn.
    void Add(const record::Stretch& stretch);
    // Whether the charts need the stored buckets: too many ticks to draw.
    bool ChartNeedsBuckets() const;
    const history::TimeRange& ChartRange() const;
    // How many columns a chart's plot has.
    static double ChartColumns();
    // The report; `buckets` for the charts when ChartNeedsBuckets().
    // `names` names the ticks' ids.
    std::string Render(const QString& path, const std::string& port, const std::string& adapter,
                       const record::Names& names, const std::optional<UnitReading>& latest,
                       std::vector<record::Bucket> buckets, const Options& options);

    // Rows each table and list holds at most.
    static constexpr std::size_t kEventRows = 500; // first and last, each
    static constexpr std::size_t kDropLines = 200; // clusters of each kind
    static constexpr std::size_t kFactRows = 100;  // the facts' own lists

  private:
    friend std::string RenderHtml(const record::Recording&, const Options&);
    struct State;
    std::unique_ptr<State> state;
};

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

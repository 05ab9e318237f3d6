/*
 * Builds the HTML support report and its SVG charts. ReportBuilder takes events and ticks (or
 * condensed stretches) in time order through Add. These rows feed one SummaryBuilder, whose
 * FactsBuilder callbacks also fill the drop lines and the chart shades. Alongside, the builder
 * keeps the first and last events, the chart marks, a histogram and sample of tick intervals for
 * the gap threshold, and, when there are few enough, the ticks to draw. Render finishes the
 * summary and writes the page: verdicts and summary table, then line check, charts, recording and
 * unit details, and events. ChartSvg draws one channel either from ticks or from stored buckets
 * reduced to one min/max stroke per column.
 */
#include "Report.h"

#include "BuildConfig.h"
#include "DiagLogic.h"
#include "HomeLogic.h"
#include "LineCheck.h"
#include "Shades.h"
#include "TimeAxis.h"
#include "TimeText.h"
#include "ValueScale.h"
#include "Verdicts.h"
#include "zcable.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <map>
#include <cmath>
#include <cstdio>
#include <vector>

namespace report {

namespace {

// Texts the unit sent are bytes, one character each (as the pages show
// them), cleaned of control characters.
std::string FromUnit(const std::string& bytes) {
    return TextForPeople(bytes);
}

std::string Esc(const std::string& text) {
    return EscapeHtml(text);
}

// Fixed-point with `decimals` places: Num(12.345, 1) gives "12.3".
std::string Num(double value, int decimals) {
    return QString::number(value, 'f', decimals).toStdString();
}

// The clean text of a field of the newest reading, "?" when the unit sent none.
std::string Field(const std::optional<UnitReading>& latest, std::string_view name) {
    if (!latest)
        return "?";
    // Either a null pointer or an empty optional shows as "?".
    const std::optional<std::string>* value = latest->Clean(name);
    return value && *value ? **value : "?";
}

// True only when there is a reading and it lists `name` among its rejected fields.
bool Rejected(const std::optional<UnitReading>& latest, std::string_view name) {
    return latest && std::any_of(latest->rejected.begin(), latest->rejected.end(),
                                 [&](const RejectedField& f) { return f.field == name; });
}

// A table row of a heading and its value, both as plain text: the row
// escapes them, so no caller can forget to.
std::string Row(const std::string& head, const std::string& value) {
    return "<tr><th>" + EscapeHtml(head) + "</th><td>" + EscapeHtml(value) + "</td></tr>\n";
}

// What switch `index` means in the position the bank has it in: of "ON: CO"
// and "OFF: CPE" the line that holds. The speed mode switches are read as the
// unit reads them: manual only with S1-2 and S1-3 both OFF; turbo with S1-1
// ON. A description that names no positions, or a position not known, stays
// whole.
std::string MeaningInPosition(const std::string& description, const SwitchBank& bank,
                              int index) {
    // Index 0 is S1-1 and index 8 is S2-1, matching the names Render builds with i / 8 + 1 and i %
    // 8 + 1.
    const SwitchPosition position = bank[std::size_t(index)];
    if (position == SwitchPosition::Unknown)
        return description;
    // S1-1 alone decides turbo, so its position gives the text outright.
    if (index == 0)
        return position == SwitchPosition::On ? "Turbo speed mode: enabled"
                                              : "Turbo speed mode: disabled";
    // S1-2 and S1-3 share one meaning, so both rows show the same words. If either position is
    // unknown, the description is shown whole.
    if (index == 1 || index == 2) {
        if (bank[1] == SwitchPosition::Unknown || bank[2] == SwitchPosition::Unknown)
            return description;
        return bank[1] == SwitchPosition::Off && bank[2] == SwitchPosition::Off
                   ? "DSL speed mode: manual (S1-2 and S1-3 OFF)"
                   : "DSL speed mode: auto (S1-2 or S1-3 ON)";
    }
    // For the other switches, the result is the description line that starts with the prefix for
    // the current position. For example, with the switch OFF and the description "Mode\n  OFF:
    // CPE\n  ON: CO", the result is "CPE".
    const QString prefix = position == SwitchPosition::On ? "ON: " : "OFF: ";
    for (const QString& line : QString::fromStdString(description).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(prefix))
            return trimmed.mid(prefix.size()).toStdString();
    }
    return description;
}

// A row of the event table, its three cells as plain text.
std::string EventRow(const std::string& time, const std::string& kind, const std::string& details) {
    return "<tr><td>" + EscapeHtml(time) + "</td><td>" + EscapeHtml(kind) +
           "</td><td class=\"text\">" + EscapeHtml(details) + "</td></tr>\n";
}

// Marks in the charts: red for what went wrong, green for recoveries.
const char* MarkColour(const std::string& kind) {
    // Only faults and recoveries get a colour. Neutral events, and anything that falls out of the
    // switch, are grey.
    switch (history::ToneOf(kind)) {
    case history::EventTone::Fault:
        return "#c0392b";
    case history::EventTone::Recovery:
        return "#2e8b57";
    case history::EventTone::Neutral:
        break;
    }
    return "#777";
}

const char* ChannelTitle(history::Channel channel) {
    switch (channel) {
    case history::Channel::NoiseMargin:
        return "Noise margin (dB)";
    case history::Channel::DataRate:
        return "DSL data rate (kbit/s)";
    case history::Channel::DslLink:
        return "DSL link (1 up)";
    case history::Channel::EthLink:
        return "Ethernet link (1 up)";
    case history::Channel::Lff:
        return "LFF state";
    }
    // A channel not named above gets an empty title.
    return "";
}

} // namespace

std::string EscapeHtml(std::string_view text) {
    // Qt's escaping covers &, <, > and "; an apostrophe is escaped too, so
    // the text is safe in attributes whichever quote they use.
    return QString::fromUtf8(text.data(), qsizetype(text.size()))
        .toHtmlEscaped()
        .replace(QLatin1Char('\''), QLatin1String("&#39;"))
        .toStdString();
}

std::string FormatTime(std::int64_t ms, const QTimeZone& zone) {
    return TimeText(ms, TimeStyle::Readable, &zone).toStdString();
}

// A negative length shows as zero. At a day or more, days are written separately: 90061000 ms is
// 90061 s, which shows as "1 d 01:01:01".
std::string FormatDuration(std::int64_t ms) {
    const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
    char text[48];
    const auto days = seconds / 86400;
    if (days > 0)
        std::snprintf(text, sizeof text, "%lld d %02lld:%02lld:%02lld", (long long)days,
                      (long long)(seconds / 3600 % 24), (long long)(seconds / 60 % 60),
                      (long long)(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(seconds / 3600),
                      (long long)(seconds / 60 % 60), (long long)(seconds % 60));
    return text;
}

// A share of 1 gives "100.0"; the caller adds the percent sign.
std::string FormatPercent(double share) {
    return Num(share * 100, 1);
}

// Each line carries a stable key, used in the page's data-key attribute, plus a heading and a
// value. An empty span yields that single line and nothing else.
std::vector<SummaryLine> SummaryLines(const record::Summary& s, const QTimeZone& zone) {
    std::vector<SummaryLine> lines;
    const auto add = [&](std::string key, std::string head, std::string value) {
        lines.push_back({std::move(key), std::move(head), std::move(value)});
    };
    const auto share = [](const std::optional<double>& v) {
        return v ? " (" + FormatPercent(*v) + " % of the time covered)" : std::string();
    };
    const record::Facts& f = s.facts;
    if (!f.span) {
        add("span", "Time covered", "The recording is empty.");
        return lines;
    }
    add("span", "From / to",
        FormatTime(f.span->startMs, zone) + " to " + FormatTime(f.span->endMs, zone));
    add("covered", "Time covered", FormatDuration(s.coveredMs));
    add("answered", "Unit answered", FormatDuration(s.answeredMs) + share(s.answeredShare));
    add("dslUp", "DSL link up", FormatDuration(s.dslUpMs) + share(s.dslUpShare));
    // The counts come from the facts, while the durations come from the summary's totals.
    if (f.DslDownCount() == 0)
        add("dslDown", "DSL link down", "never");
    else
        add("dslDown", "DSL link down",
            (f.DslDownCount() == 1 ? std::string("once")
                                   : std::to_string(f.DslDownCount()) + " times") +
                ", " + FormatDuration(s.dslDownMs) + " in all, longest " +
                FormatDuration(s.longestDslDownMs));
    if (f.OutageCount() == 0) {
        add("outages", "Outages (unit not answering)", "none");
    } else {
        add("outages", "Outages (unit not answering)",
            std::to_string(f.OutageCount()) + ", " + FormatDuration(s.outageMs) +
                " in all, longest " + FormatDuration(s.longestOutageMs));
        std::string causes;
        // Causes appear in the map's key order, joined as "cause count, cause count".
        for (const auto& [cause, count] : s.outageCauses)
            causes += (causes.empty() ? "" : ", ") + cause + " " + std::to_string(count);
        add("causes", "Outage causes", causes);
    }
    // The rate and the counter-reset note are each added only when present. A single reset reads
    // "once".
    add("resyncs", "DSL resyncs",
        std::to_string(s.resyncs) +
            (s.resyncsPerHour ? " (" + Num(*s.resyncsPerHour, 2) + " per hour)" : std::string()) +
            (f.counterResets == 1  ? std::string(", counter reset once")
             : f.counterResets > 1 ? ", counter reset " + std::to_string(f.counterResets) + " times"
                                   : std::string()));
    // A missing statistic shows as "?", so a window where DSL was never up shows "? / ? / ?".
    const auto stats = [](const record::Stats& v, int decimals) {
        const auto one = [&](const std::optional<double>& x) {
            return x ? Num(*x, decimals) : std::string("?");
        };
        return one(v.min) + " / " + one(v.median) + " / " + one(v.max);
    };
    add("noiseMargin", "Noise margin min / median / max (dB), DSL up", stats(s.noiseMarginDb, 1));
    add("dataRate", "DSL data rate min / median / max (kbit/s), DSL up", stats(s.dataRateKbps, 0));
    // Keys are numbered from 1, so they stay distinct even when two units report the same serial.
    for (std::size_t i = 0; i < f.units.size(); ++i) {
        const record::UnitSeen& u = f.units[i];
        add("unit " + std::to_string(i + 1), "Unit " + u.serial,
            FormatTime(u.firstMs, zone) + " to " + FormatTime(u.lastMs, zone));
    }
    if (f.units.empty())
        add("units", "Units", "none answered");
    // This line appears only when a retention event said that ticks were deleted.
    if (!s.ticksKept.empty())
        add("ticksKept", "Ticks",
            s.ticksKept + "; older ticks were deleted, their summaries and the events kept");
    return lines;
}

namespace {

// A shade's class, colour and words: as the History window colours them.
struct Look {
    const char* name;
    const char* fill;
    const char* words;
};
// NotRecorded, and any kind not listed above, gets the grey look.
Look ShadeLook(history::Shade::Kind kind) {
    switch (kind) {
    case history::Shade::Kind::DslDown:
        return {"dsl-down", "#fff0be", "DSL down"};
    case history::Shade::Kind::Away:
        return {"away", "#f4d4d4", "The unit did not answer"};
    case history::Shade::Kind::NotRecorded:
        break;
    }
    return {"not-recorded", "#ddd", "Nothing recorded"};
}

} // namespace

namespace {

// The stretches of one kind a chart shades, as history::ShadesIn merges
// them, taken one by one: neighbours closer than a pixel share a shade, so
// the list is bounded by the chart's width.
class ShadeList {
  public:
    // Clips the stretch to the shown range and drops it if nothing remains. A stretch starting
    // less than a pixel after the last shade's end extends that shade: with pixelMs 600, a shade
    // ending at 10000 and a stretch from 10400 become one. Only the last shade is compared, so
    // stretches must arrive in start order.
    void Add(const record::Interval& at, history::TimeRange shown, std::int64_t pixelMs,
             history::Shade::Kind kind) {
        const history::TimeRange range{std::max(at.startMs, shown.startMs),
                                       std::min(at.endMs, shown.endMs)};
        if (range.endMs <= range.startMs)
            return;
        if (!shades.empty() && range.startMs - shades.back().range.endMs < pixelMs)
            shades.back().range.endMs = std::max(shades.back().range.endMs, range.endMs);
        else
            shades.push_back({range, kind});
    }
    std::vector<history::Shade> shades;
};

// Events as history::GroupMarks groups them, taken one by one.
class MarkList {
  public:
    // Events are grouped into cells of cellMs from the range start; the cell width comes from
    // history::MarkCellMs.
    MarkList(history::TimeRange range, double widthPx, double minGapPx = 4)
        : range(range), cellMs(history::MarkCellMs(range, widthPx, minGapPx)) {}
    void Add(const record::Event& e) {
        // Both ends of the range are inclusive; events outside it make no mark.
        if (e.timeMs < range.startMs || e.timeMs > range.endMs)
            return;
        const bool fault = history::ToneOf(e.kind) == history::EventTone::Fault;
        // In cells, as the History window groups them.
        const std::int64_t cell = (e.timeMs - range.startMs) / cellMs;
        // Only the previous mark's cell is compared, so events must arrive in time order. For
        // example, with cellMs 60000 from a start of 0, events at 30000 and 59000 share a mark,
        // and one at 61000 starts a new mark.
        if (!marks.empty() && cell == lastCell) {
            ChartMark& m = marks.back();
            m.lastMs = e.timeMs;
            ++m.count;
            // A group counts as a fault if any of its events is one.
            m.fault = m.fault || fault;
            return;
        }
        // The first event of a group gives the group its kind and details.
        marks.push_back({e.timeMs, e.timeMs, 1, fault, e.kind, e.details});
        lastCell = cell;
    }
    std::vector<ChartMark> marks;

  private:
    history::TimeRange range;
    std::int64_t cellMs;
    std::int64_t lastCell = -1;
};

// Plot margins in SVG units: the left one leaves room for the value labels.
constexpr double kChartLeft = 64, kChartRight = 12;
constexpr int kChartWidth = 900, kChartHeight = 240;

history::TimeRange ChartRangeOf(const std::optional<history::TimeRange>& extent) {
    // An empty recording still gets a range of non-zero span, from 0 to kMinSpanMs.
    return extent ? history::Clamp(*extent, *extent) : history::TimeRange{0, history::kMinSpanMs};
}

// Milliseconds per plot pixel, at least 1. For example, a day (86400000 ms) over 824 units gives
// 104854.
std::int64_t PixelMs(history::TimeRange range, double plotW) {
    return std::max<std::int64_t>(1, std::int64_t(double(range.Span()) / plotW));
}

// A bucket's range of the channel; none for a channel buckets do not keep.
const record::ValueRange* RangeOf(const record::Bucket& b, history::Channel channel) {
    // Only noise margin and data rate have ranges in a bucket.
    switch (channel) {
    case history::Channel::NoiseMargin:
        return &b.noiseMarginDb;
    case history::Channel::DataRate:
        return &b.dataRateKbps;
    default:
        return nullptr;
    }
}

} // namespace

// Width less both margins: 900 gives 824. The floor of 1 keeps divisions by the width away from
// zero.
double PlotWidth(int width) {
    return std::max(1.0, width - kChartLeft - kChartRight);
}

std::string ChartSvg(const ChartInput& input, history::Channel channel, int width, int height,
                     const QTimeZone& zone) {
    // The marks of events sit in the top margin.
    constexpr double kMarkHeight = 8;
    constexpr double left = kChartLeft, top = 14, bottom = 26;
    const double plotW = PlotWidth(width);
    const double plotH = std::max(1.0, height - top - bottom);
    const history::TimeRange range = input.range;

    // The buckets of every port, one band per start.
    std::map<std::int64_t, record::ValueRange> band;
    // The end of the bucket at each start, used below to spot missing buckets between consecutive
    // bands.
    std::map<std::int64_t, std::int64_t> bandEnd;
    // Bounds of everything given for this channel; they stay empty when no value exists.
    std::optional<double> low, high;
    if (input.ticks) {
        for (const record::Tick& tick : *input.ticks)
            if (const std::optional<double> v = history::ValueOf(tick, channel)) {
                low = std::min(low.value_or(*v), *v);
                high = std::max(high.value_or(*v), *v);
            }
    } else {
        for (const record::Bucket& b : input.buckets) {
            const record::ValueRange* r = RangeOf(b, channel);
            // A bucket without this channel, or with no values in it, neither widens the bounds
            // nor makes a band.
            if (!r || r->count == 0)
                continue;
            record::ValueRange& at = band[b.startMs];
            // The first port's range at a start is taken whole. Later ports widen min and max and
            // add to count; sum is not combined, since the chart reads only min and max.
            if (at.count == 0)
                at = *r;
            else {
                at.min = std::min(at.min, r->min);
                at.max = std::max(at.max, r->max);
                at.count += r->count;
            }
            bandEnd[b.startMs] = b.EndMs();
            low = std::min(low.value_or(r->min), r->min);
            high = std::max(high.value_or(r->max), r->max);
        }
    }
    // Round bounds and 1-2-5 ticks; a steady line stays a steady line.
    const history::ValueScale scale =
        history::RoundScale(low, high,
                            channel == history::Channel::DataRate ? history::kRateMinSpanKbps
                                                                  : history::kMarginMinSpanDb);
    const double y0 = scale.low, y1 = scale.high;

    const auto X = [&](double ms) {
        // Linear in time: range.startMs maps to `left`, and range.endMs maps to left + plotW.
        return left + (ms - double(range.startMs)) / double(range.Span()) * plotW;
    };
    // Inverted, so that higher values sit nearer the top.
    const auto Y = [&](double v) { return top + (y1 - v) / (y1 - y0) * plotH; };

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) +
                      "\" role=\"img\" aria-label=\"" + ChannelTitle(channel) + "\">\n";
    svg += "<rect x=\"" + Num(left, 0) + "\" y=\"" + Num(top, 0) + "\" width=\"" + Num(plotW, 0) +
           "\" height=\"" + Num(plotH, 0) + "\" fill=\"#fff\" stroke=\"#999\"/>\n";

    // What the facts say of the time: shaded as the History window shades
    // it, at most a shade a unit of width.
    for (const history::Shade& shade : input.shades) {
        // Shades are at least one unit wide, so a very short stretch stays visible.
        const double x = X(double(shade.range.startMs));
        const auto [name, fill, words] = ShadeLook(shade.kind);
        svg += std::string("<rect class=\"shade ") + name + "\" x=\"" + Num(x, 1) + "\" y=\"" +
               Num(top, 0) + "\" width=\"" +
               Num(std::max(1.0, X(double(shade.range.endMs)) - x), 1) + "\" height=\"" +
               Num(plotH, 0) + "\" fill=\"" + fill + "\"><title>" + words + " " +
               Esc(FormatTime(shade.range.startMs, zone)) + " to " +
               Esc(FormatTime(shade.range.endMs, zone)) + "</title></rect>\n";
    }

    // Value grid and labels.
    for (const double v : scale.ticks) {
        const double y = Y(v);
        const int decimals = scale.decimals;
        svg += "<line x1=\"" + Num(left, 0) + "\" x2=\"" + Num(left + plotW, 0) + "\" y1=\"" +
               Num(y, 1) + "\" y2=\"" + Num(y, 1) + "\" stroke=\"#eee\"/>";
        svg += "<text x=\"" + Num(left - 4, 0) + "\" y=\"" + Num(y + 4, 1) +
               "\" text-anchor=\"end\">" + Num(v, decimals) + "</text>\n";
    }

    // Time labels in the zone, as the History window steps them.
    for (const history::AxisLabel& label : history::AxisLabels(range, int(plotW / 90), zone)) {
        // One label is asked for per 90 units of plot width, which is 9 for the 824 units of a
        // 900-wide chart.
        const double x = X(double(label.ms));
        svg += "<line x1=\"" + Num(x, 1) + "\" x2=\"" + Num(x, 1) + "\" y1=\"" + Num(top, 0) +
               "\" y2=\"" + Num(top + plotH, 0) + "\" stroke=\"#eee\"/>";
        svg += "<text x=\"" + Num(x, 1) + "\" y=\"" + Num(height - 8, 0) +
               "\" text-anchor=\"middle\">" + Esc(label.text.toStdString()) + "</text>\n";
    }

    // The line, a new subpath after every break. From buckets: each one's
    // lowest and highest value at its middle, so spikes survive; a bucket
    // without a value or a missing one breaks it.
    std::vector<history::Point> points;
    if (input.ticks) {
        // Ticks are reduced by history::Decimate to at most the plot's width in columns, with the
        // gap threshold passed along.
        points = history::Decimate(*input.ticks, channel, range, int(plotW), input.gapMs);
    } else {
        // The buckets of one column of the plot together: a week of minutes
        // draws one stroke a column, not twelve.
        struct Column {
            double min = 0, max = 0;
            bool breakBefore = false;
        };
        std::map<std::int64_t, Column> columns;
        std::optional<std::int64_t> previousEnd;
        for (const auto& [start, r] : band) {
            // For example, a range from 0 to 86400000 over 824 units puts a bucket starting at
            // 3600000 in column 34.
            const auto column = std::int64_t(double(start - range.startMs) /
                                             double(range.Span()) * plotW);
            // A band whose start is not where the previous band ended has buckets missing before
            // it, so the line breaks there.
            const bool gap = previousEnd && *previousEnd != start;
            previousEnd = bandEnd[start];
            // Only the first band of a column sets its break flag. A gap between two bands within
            // the same column does not break the line.
            const auto [at, fresh] = columns.try_emplace(column, Column{r.min, r.max, gap});
            if (!fresh) {
                at->second.min = std::min(at->second.min, r.min);
                at->second.max = std::max(at->second.max, r.max);
            }
        }
        const double msPerColumn = double(range.Span()) / plotW;
        for (const auto& [column, c] : columns) {
            // Each column is drawn at its middle. Column 34 at 104854.4 ms per column sits at
            // about 3617476 ms.
            const double middle = double(range.startMs) + (double(column) + 0.5) * msPerColumn;
            if (c.breakBefore)
                points.push_back({middle, std::nan("")});
            // Min then max at the same x draws a vertical stroke across the column's range, joined
            // to the next column's.
            points.push_back({middle, c.min});
            points.push_back({middle, c.max});
        }
    }
    std::string path;
    bool pen = false;
    for (const history::Point& p : points) {
        if (std::isnan(p.value)) {
            pen = false;
            continue;
        }
        // "M" starts a subpath, at the beginning or after a break; "L" continues the current one.
        path += (pen ? "L" : "M") + Num(X(p.timeMs), 1) + " " + Num(Y(p.value), 1);
        pen = true;
    }
    if (!path.empty())
        svg += "<path class=\"line\" d=\"" + path +
               "\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.2\"/>\n";

    // Events a few units apart share a mark above the plot: a flapping line
    // gives a row of marks, each saying how many events it stands for, and
    // leaves the line readable.
    for (const ChartMark& mark : input.marks) {
        const double x = X(double(mark.timeMs));
        // A single event names itself; a group gives its count and first and last times.
        const std::string title =
            mark.count == 1
                ? FormatTime(mark.timeMs, zone) + " " + mark.kind + " " + mark.details
                : std::to_string(mark.count) + " events from " + FormatTime(mark.timeMs, zone) +
                      " to " + FormatTime(mark.lastMs, zone);
        svg += std::string("<path class=\"event\" d=\"M") + Num(x - 4, 1) + " " +
               Num(top - kMarkHeight, 0) + "L" + Num(x + 4, 1) + " " + Num(top - kMarkHeight, 0) +
               "L" + Num(x, 1) + " " + Num(top - 1, 0) + "Z\" fill=\"" +
               (mark.fault ? MarkColour(record::kind::kDropped) : MarkColour(mark.kind)) +
               "\"><title>" + Esc(title) + "</title></path>\n";
    }
    svg += "</svg>\n";
    return svg;
}

std::string ChartSvg(const record::Recording& recording, history::Channel channel, int width,
                     int height, const QTimeZone& zone) {
    // For a loaded recording: ticks are drawn directly, the facts are derived again for the
    // shades, and every event is offered to the marks.
    ChartInput input;
    input.range = ChartRangeOf(history::Extent(recording));
    input.ticks = &recording.ticks;
    input.gapMs = history::GapThresholdMs(recording.ticks);
    const record::Facts facts = record::DeriveFacts(recording);
    input.shades = history::ShadesIn(facts, input.range, PixelMs(input.range, PlotWidth(width)));
    MarkList marks(input.range, PlotWidth(width));
    for (const record::Event& e : recording.events)
        marks.Add(e);
    input.marks = std::move(marks.marks);
    return ChartSvg(input, channel, width, height, zone);
}

struct ReportBuilder::State {
    // An empty recording starts the summary at 0 and ends it at -1. The stride samples one
    // interval per tickCount / 4096 ticks, at least 1: for 100000 ticks the stride is 24, giving
    // about 4167 samples.
    State(std::optional<history::TimeRange> span, std::size_t tickCount, std::size_t drawn)
        : extent(span),
          summary(span ? span->startMs : 0, span ? span->endMs : -1, std::nullopt, std::nullopt,
                  kFactRows),
          drops(kDropLines),
          range(ChartRangeOf(span)),
          pixelMs(PixelMs(range, PlotWidth(kChartWidth))),
          marks(range, PlotWidth(kChartWidth)),
          ticks(tickCount),
          chartTicks(drawn),
          stride(std::max<std::size_t>(1, tickCount / 4096)) {
        record::FactsBuilder& facts = summary.Builder();
        // The builder's own callbacks are captured as `count` and called first, so what they
        // record still happens; the drops and the shades follow. The lambdas hold `this`, which
        // stays valid because State lives behind the builder's unique_ptr and never moves.
        facts.onOutage = [this, count = facts.onOutage](const record::Outage& o) {
            count(o);
            drops.AddOutage(o);
            away.Add(o, range, pixelMs, history::Shade::Kind::Away);
        };
        facts.onDslDown = [this, count = facts.onDslDown](const record::Interval& d) {
            count(d);
            drops.AddDslDown(d);
            dslDown.Add(d, range, pixelMs, history::Shade::Kind::DslDown);
        };
        // This callback is replaced rather than wrapped: only the grey shades need the unrecorded
        // stretches.
        facts.onNotRecorded = [this](const record::Interval& gap) {
            notRecorded.Add(gap, range, pixelMs, history::Shade::Kind::NotRecorded);
        };
        // Ticks are kept only when the whole recording fits within chartTicks, so the reserve is
        // made only in that case.
        if (ticks <= chartTicks)
            drawnTicks.reserve(ticks);
    }

    // The threshold history::GapThresholdMs finds over all the ticks, from
    // the same sample of their intervals.
    std::int64_t GapMs() {
        // Uses the median sample times 2.5, never below 2500: a median of 1000 gives 2500, and
        // 2000 gives 5000. nth_element only reorders the sample.
        constexpr std::int64_t kFloor = 2500;
        if (seen < 2 || sample.empty())
            return kFloor;
        // For an even count this takes the upper of the two middle values, for example index 2 of
        // 4.
        auto middle = sample.begin() + std::ptrdiff_t(sample.size() / 2);
        std::nth_element(sample.begin(), middle, sample.end());
        return std::max(kFloor, *middle * 5 / 2);
    }

    std::optional<history::TimeRange> extent;
    record::SummaryBuilder summary;
    DropLineBuilder drops;
    history::TimeRange range;
    std::int64_t pixelMs;
    ShadeList dslDown, away, notRecorded;
    MarkList marks;
    // At most kEventRows events from the start of the recording.
    std::vector<record::Event> firstEvents;
    // At most kEventRows of the latest events, counted only after firstEvents is full, so no event
    // lands in both lists.
    std::deque<record::Event> lastEvents;
    std::size_t events = 0;
    std::size_t ticks;  // in the whole recording
    std::size_t chartTicks; // the most drawn one by one
    std::size_t seen = 0;   // so far
    std::size_t stride;
    std::optional<std::int64_t> previousTickMs;
    std::vector<std::int64_t> sample;
    // Every interval between consecutive ticks, for counting the ones above the gap threshold at
    // render time.
    std::map<std::int64_t, std::size_t> intervals; // length: how many
    // The ticks to draw, while few enough; the recording's own when loaded.
    std::vector<record::Tick> drawnTicks;
    // Set by RenderHtml, so the recording's own ticks are drawn instead of copies.
    const std::vector<record::Tick>* loadedTicks = nullptr;
};

ReportBuilder::ReportBuilder(std::optional<history::TimeRange> span, std::size_t ticks,
                             std::size_t chartTicks)
    : state(std::make_unique<State>(span, ticks, chartTicks)) {}

ReportBuilder::~ReportBuilder() = default;

void ReportBuilder::Add(const record::Event& event) {
    State& s = *state;
    s.summary.Add(event);
    s.marks.Add(event);
    ++s.events;
    // With, say, 5 rows and 12 events, events 1 to 5 and 8 to 12 are kept, and events 6 and 7 are
    // only counted.
    if (s.firstEvents.size() < kEventRows) {
        s.firstEvents.push_back(event);
        return;
    }
    s.lastEvents.push_back(event);
    if (s.lastEvents.size() > kEventRows)
        s.lastEvents.pop_front();
}

void ReportBuilder::Add(const record::Tick& tick) {
    State& s = *state;
    s.summary.Add(tick);
    // The first tick has no interval before it.
    if (s.previousTickMs) {
        const std::int64_t interval = tick.timeMs - *s.previousTickMs;
        ++s.intervals[interval];
        // Sampled by the tick's position: every stride-th tick contributes its interval.
        if (s.seen % s.stride == 0)
            s.sample.push_back(interval);
    }
    s.previousTickMs = tick.timeMs;
    ++s.seen;
    // Copies are made only when nothing was loaded and the whole recording fits in chartTicks.
    if (!s.loadedTicks && s.ticks <= s.chartTicks)
        s.drawnTicks.push_back(tick);
}

void ReportBuilder::Add(const record::Stretch& stretch) {
    State& s = *state;
    s.summary.Add(stretch);
    // The interval into the stretch's first tick is known exactly, so it is counted as it stands.
    if (s.previousTickMs)
        ++s.intervals[stretch.sincePreviousMs];
    // The intervals inside it are each at most the summaries' break, below
    // any gap threshold: counted there, and sampled at their mean.
    const std::int64_t inner = stretch.ticks - 1;
    s.intervals[record::kBucketBreakMs] += std::size_t(inner);
    // For example, first 0, last 10000 and 6 ticks give inner 5 and a mean of 2000. The max keeps
    // a single-tick stretch from dividing by zero.
    const std::int64_t mean =
        (stretch.LastMs() - stretch.FirstMs()) / std::max<std::int64_t>(1, inner);
    // The interval into the stretch is sampled at position `seen`, as a lone tick's would be.
    if (s.previousTickMs && s.seen % s.stride == 0)
        s.sample.push_back(stretch.sincePreviousMs);
    // The positions seen + 1 ... seen + inner that the stride samples.
    const std::size_t sampled = (s.seen + std::size_t(inner)) / s.stride - s.seen / s.stride;
    s.sample.insert(s.sample.end(), sampled, mean);
    // The next interval is measured from the stretch's last tick, and `seen` counts every tick the
    // stretch holds.
    s.previousTickMs = stretch.LastMs();
    s.seen += std::size_t(stretch.ticks);
}

bool ReportBuilder::ChartNeedsBuckets() const {
    // Buckets are needed only when the ticks were neither loaded nor few enough to keep.
    return !state->loadedTicks && state->ticks > state->chartTicks;
}

double ReportBuilder::ChartColumns() {
    // The number of columns a bucket-based chart draws: the plot width of a kChartWidth chart.
    return PlotWidth(kChartWidth);
}

const history::TimeRange& ReportBuilder::ChartRange() const {
    return state->range;
}

std::string ReportBuilder::Render(const QString& path, const std::string& port,
                                  const std::string& adapter, const record::Names& names,
                                  const std::optional<UnitReading>& latest,
                                  std::vector<record::Bucket> buckets, const Options& options) {
    State& st = *state;
    const record::Summary summary = st.summary.Finish(names);
    const std::optional<history::TimeRange>& span = st.extent;
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing runs and nothing is fetched, whatever the recording holds.
    html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'none'; connect-src 'none'; img-src 'none'; style-src 'unsafe-inline'; "
            "form-action 'none'; base-uri 'none'\">\n";
    // Only the file name goes in the title; the full path appears in the Recording table.
    const std::string fileName = QFileInfo(path).fileName().toStdString();
    html += "<title>VKR-Tool report: " + Esc(fileName) + "</title>\n";
    html += R"(<style>
body { font-family: sans-serif; color: #000; background: #fff; margin: 1.5em; max-width: 60em; }
h1 { font-size: 1.5em; } h2 { font-size: 1.15em; border-bottom: 1px solid #999; margin-top: 1.5em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; font-weight: normal; }
td.text { white-space: pre-wrap; }
svg { width: 100%; height: auto; font-size: 11px; font-family: sans-serif; }
figure { margin: 0.5em 0; } figcaption { font-weight: bold; }
.note { color: #444; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  h2, figure, tr { break-inside: avoid; page-break-inside: avoid; }
  h2 { break-after: avoid; }
}
</style>
</head>
<body>
)";
    html += "<h1>VKR-Tool support report</h1>\n";
    html += "<p class=\"note\">Made by VKR-Tool " + Esc(buildconfig::kVersion) + " on " +
            Esc(FormatTime(options.generatedMs, options.zone)) + ".</p>\n";

    // What happened first: a reader with one page needs nothing else.
    html += "<h2>Summary</h2>\n<ul class=\"verdicts\">\n";
    for (const std::string& verdict : Verdicts(summary, options.snmThresholdDb, options.zone))
        html += "<li>" + Esc(verdict) + "</li>\n";
    html += "</ul>\n<table class=\"summary\">\n";
    for (const SummaryLine& line : SummaryLines(summary, options.zone))
        html += "<tr data-key=\"" + Esc(line.key) + "\"><th>" + Esc(line.head) + "</th><td>" +
                Esc(line.value) + "</td></tr>\n";
    html += "</table>\n";

    // The sections in the order a reader needs them: what happened, whether
    // the line is to blame, how it went, then the unit and the full list.
    std::string details, charts, events, lineCheck;
    details += "<h2>Recording</h2>\n<table>\n";
    details += Row("File", path.toStdString());
    if (span) {
        details += Row("From", FormatTime(span->startMs, options.zone));
        details += Row("To", FormatTime(span->endMs, options.zone));
        details += Row("Duration", FormatDuration(span->Span()));
    } else {
        details += Row("Time span", "The recording is empty.");
    }
    details += Row("Ticks", std::to_string(summary.ticks) + ", " +
                                std::to_string(summary.completeTicks) + " with a complete reply");
    // upper_bound counts only intervals strictly longer than the threshold: with gapMs 2500, an
    // interval of 2500 is not a gap and one of 2501 is.
    const std::int64_t gapMs = st.GapMs();
    std::size_t gaps = 0;
    for (auto it = st.intervals.upper_bound(gapMs); it != st.intervals.end(); ++it)
        gaps += it->second;
    details += Row("Gaps between ticks", std::to_string(gaps));
    details += Row("Port", port.empty() ? "?" : port);
    details += Row("Adapter", adapter.empty() ? "?" : adapter);
    details += "</table>\n";

    details += "<h2>Unit</h2>\n";
    if (!latest)
        details += "<p>No complete reply was recorded.</p>\n";
    // The unit table is written even without a reading; every row then shows "?".
    details += "<table>\n";
    const struct {
        const char* head;
        const char* field;
    } identity[] = {{"Unit", "unit"},
                    {"Serial number", "serialNumber"},
                    {"Software version", "softwareVersion"},
                    {"Article number", "articleNumber"},
                    {"CO/CPE", "coCpe"}};
    for (const auto& row : identity)
        details += Row(row.head, FromUnit(Field(latest, row.field)));
    const std::string uptime = Field(latest, "uptime");
    // Uptime shows "?" when it is absent or was rejected; otherwise it goes through FormatUptime.
    details +=
        Row("Uptime", FromUnit(uptime == "?" || Rejected(latest, "uptime") ? std::string("?")
                                                                           : FormatUptime(uptime)));
    details += "</table>\n";

    details += "<h2>DIP switches</h2>\n";
    SwitchBank switches;
    // All positions start unknown. If ApplyDipSettings fails, the section only says no settings
    // were reported.
    switches.fill(SwitchPosition::Unknown);
    const std::string dip = Field(latest, "dipSettings");
    if (dip == "?" || !ApplyDipSettings(dip, switches)) {
        details += "<p>The unit reported no DIP switch settings.</p>\n";
    } else {
        details += "<p>As reported: <code>" + Esc(FromUnit(dip)) + "</code></p>\n";
        details += "<table>\n<tr><th>Switch</th><th>Position</th><th>Meaning</th></tr>\n";
        const std::string speed = SpeedTooltip(true, switches);
        for (int i = 0; i < 16; ++i) {
            const std::string name =
                "S" + std::to_string(i / 8 + 1) + "-" + std::to_string(i % 8 + 1);
            const char* position = switches[std::size_t(i)] == SwitchPosition::On    ? "ON"
                                   : switches[std::size_t(i)] == SwitchPosition::Off ? "OFF"
                                                                                     : "?";
            // From S2-4 onward (index 11), every switch shows the shared speed tooltip; earlier
            // switches show their own.
            const std::string meaning =
                MeaningInPosition(i >= 11 ? speed : SwitchTooltip(i), switches, i);
            // CRLF becomes LF, so the pre-wrap cell shows single line breaks.
            details += "<tr><td>" + name + "</td><td>" + position + "</td><td class=\"text\">" +
                       Esc(QString::fromStdString(meaning).replace("\r\n", "\n").toStdString()) +
                       "</td></tr>\n";
        }
        details += "</table>\n";
    }

    details += "<h2>Latest state</h2>\n<table>\n";
    UnitStatus status;
    // Each status field is filled through its member pointer, "?" where the reading lacks it,
    // before ReadUnit and TranslateEth turn the status into the words shown.
    for (const UnitStatusField& f : kUnitStatusFields)
        status.*f.member = Field(latest, f.name);
    const UnitReading reading = ReadUnit(status);
    const EthWords words = TranslateEth(reading);
    // A number no unit can mean shows as one the unit did not send.
    const auto shown = [&](const std::string& text, const char* name) {
        return FromUnit(Rejected(latest, name) ? std::string("?") : text);
    };
    const std::string linkUptime = Field(latest, "dslLinkUptime");
    details += Row("DSL link", FromUnit(status.dslLinkState));
    details += Row("DSL data rate (kbit/s)", shown(status.dslDataRate, "dslDataRate"));
    details += Row("Noise margin (dB)", shown(status.dslNoiseMargin, "dslNoiseMargin"));
    details += Row("DSL negotiations", shown(status.dslNegotiations, "dslNegotiations"));
    details +=
        Row("DSL link uptime",
            shown(linkUptime == "?" ? linkUptime : FormatUptime(linkUptime), "dslLinkUptime"));
    details += Row("Ethernet link", FromUnit(words.linkState));
    details += Row("Ethernet speed (Mbit/s)", FromUnit(words.dataRate));
    details += Row("Ethernet duplex", FromUnit(words.duplex));
    details += Row("LFF", FromUnit(words.lffEnabled));
    details += Row("LFF status", FromUnit(words.lffStatus));
    details += "</table>\n";

    charts += "<h2>Charts</h2>\n<p class=\"note\">Shaded: DSL down (yellow), the unit not "
              "answering (red), nothing recorded (grey). Marks above: events (red: a fault, "
              "green: a recovery); events close together share a mark.</p>\n";
    ChartInput chart;
    chart.range = st.range;
    if (ChartNeedsBuckets()) {
        chart.buckets = std::move(buckets);
        charts += "<p class=\"note\">Each chart shows the lowest and the highest value of every "
                  "stretch of time it has a column for.</p>\n";
    } else {
        // The recording's own ticks when loaded, otherwise the copies kept during Add.
        chart.ticks = st.loadedTicks ? st.loadedTicks : &st.drawnTicks;
    }
    chart.gapMs = gapMs;
    // Shades are joined by kind: DSL down, then away, then not recorded. In SVG a later shape
    // paints over an earlier one, so where they overlap the later kind shows.
    for (ShadeList* list : {&st.dslDown, &st.away, &st.notRecorded})
        chart.shades.insert(chart.shades.end(), list->shades.begin(), list->shades.end());
    // The marks are moved out, so the builder's state no longer holds them after Render.
    chart.marks = std::move(st.marks.marks);
    for (const history::Channel channel :
         {history::Channel::NoiseMargin, history::Channel::DataRate}) {
        charts += std::string("<figure><figcaption>") + ChannelTitle(channel) + "</figcaption>\n";
        charts += ChartSvg(chart, channel, kChartWidth, kChartHeight, options.zone);
        charts += "</figure>\n";
    }

    events += "<h2>Events</h2>\n";
    // The drops first, close ones as one line: a flapping line reads as one
    // fact, not as a page of events.
    const std::vector<std::string> drops = st.drops.Lines(summary.facts.span, options.zone);
    if (!drops.empty()) {
        events += "<p>DSL drops and times the unit did not answer (drops at most " +
                  LengthText(kFlapGapMs) + " apart on one line):</p>\n<ul class=\"drops\">\n";
        for (const std::string& line : drops)
            events += "<li>" + Esc(line) + "</li>\n";
        events += "</ul>\n";
        if (const std::size_t more = st.drops.LeftOut())
            events += "<p class=\"note\">... and " + std::to_string(more) +
                      " more groups of drops; every event: vkr-cli export --events " +
                      Esc(path.toStdString()) + "</p>\n";
    }
    if (st.events == 0) {
        events += "<p>No events were recorded.</p>\n";
    } else {
        events +=
            "<table class=\"events\">\n<tr><th>Time</th><th>Event</th><th>Details</th></tr>\n";
        for (const record::Event& event : st.firstEvents)
            events += EventRow(FormatTime(event.timeMs, options.zone), event.kind, event.details);
        // A long list shows its beginning and its end, and says where the rest is.
        const std::size_t more = st.events - st.firstEvents.size() - st.lastEvents.size();
        if (more)
            events += "<tr class=\"more\"><td colspan=\"3\">... and " + std::to_string(more) +
                      " more events; the full list: vkr-cli export --events " +
                      Esc(path.toStdString()) + "</td></tr>\n";
        for (const record::Event& event : st.lastEvents)
            events += EventRow(FormatTime(event.timeMs, options.zone), event.kind, event.details);
        events += "</table>\n";
    }

    if (options.line) {
        const LineSetup& line = *options.line;
        lineCheck += "<h2>Line check</h2>\n<table>\n";
        // The name lives in the model's table: the model must outlive it.
        const zcable cables;
        const char* cableName = cables.GetCableName(line.cable);
        lineCheck += Row("Cable", cableName ? cableName : "?");
        lineCheck += Row("Environment", zcable::GetEnvironmentName(line.environment));
        lineCheck += Row("Length (m)", Num(line.length, 0));
        const LineCheck check =
            CheckLineAndSwitches(line.cable, line.environment, line.length, reading);
        if (check.measuredRate)
            lineCheck += Row("Measured (kbit/s)", Num(*check.measuredRate, 0));
        // When the switches fixed the rate, only that rate and the calculator's figure are shown;
        // the share and the length read back are left out.
        if (check.switchRate) {
            // The switches chose the rate: it tells nothing of the line, so
            // no share of the prediction and no length read back from it.
            lineCheck += Row("Rate set by the DIP switches (kbit/s)", Num(*check.switchRate, 0));
            if (check.predictedRate)
                lineCheck += Row("The line could carry, by the calculator (kbit/s)",
                                 Num(*check.predictedRate, 0));
        } else {
            if (check.predictedRate)
                lineCheck += Row("Calculator (kbit/s)", Num(*check.predictedRate, 0));
            if (check.percent)
                lineCheck += Row("Measured / calculator", Num(*check.percent, 0) + " %");
            if (check.modelLength)
                lineCheck += Row("Length the calculator gives for the measured rate (m)",
                                 Num(*check.modelLength, 0));
        }
        lineCheck += Row("Result", check.text);
        lineCheck += "</table>\n";
    }
    // The line check comes first, and the unit and events sections last, as the order of sections
    // above lays out.
    html += lineCheck + charts + details + events;
    html += "</body>\n</html>\n";
    return html;
}

} // namespace report

namespace report {

std::string RenderHtml(const record::Recording& recording, const Options& options) {
    // loadedTicks is set before any Add, so ticks are never copied and ChartNeedsBuckets is false;
    // the empty bucket list passed to Render is therefore never drawn.
    ReportBuilder builder(history::Extent(recording), recording.ticks.size());
    builder.state->loadedTicks = &recording.ticks;
    const auto& ticks = recording.ticks;
    const auto& events = recording.events;
    std::size_t i = 0, j = 0;
    // Merges the two time-ordered lists. An event goes first whenever EventBeforeTick says so, and
    // that function decides ties at equal times.
    while (i < ticks.size() || j < events.size()) {
        if (j < events.size() &&
            (i == ticks.size() || record::EventBeforeTick(events[j], ticks[i].timeMs)))
            builder.Add(events[j++]);
        else
            builder.Add(ticks[i++]);
    }
    return builder.Render(recording.path, recording.port, recording.adapter, recording.names,
                          recording.latest, {}, options);
}

} // namespace report

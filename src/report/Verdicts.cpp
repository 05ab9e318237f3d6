/*
 * Turns a recording's summary into the sentences a technician reads, and groups close DSL drops
 * and outages into one line each. Verdicts checks the summary fact by fact, each adding a sentence
 * unless an early case ends it. DropLineBuilder takes drops one at a time in time order: each
 * joins its list's open cluster when it starts within gapMs of that cluster's end. Otherwise it
 * closes that cluster, which is kept while the list has fewer than keep clusters and counted as
 * left out past that. Lines merges both lists by start time, and DropLines feeds it a whole Facts.
 */
#include "Verdicts.h"

#include "Report.h"
#include "TimeText.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Always exactly `decimals` digits after the point, e.g. Fixed(6.04, 1) gives "6.0".
std::string Fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals).toStdString();
}

// What a technician reads for an outage's cause.
std::string CauseWords(const std::string& cause) {
    static const std::pair<const char*, const char*> words[] = {
        {"dropped", "link dropped"},         {"no_reply", "no reply"},
        {"no_unit", "no unit found"},        {"open_failed", "the port did not open"},
        {"waiting", "waiting for the unit"}, {"connecting", "connecting"},
    };
    // A cause not in the table falls through and is shown as its raw key.
    for (const auto& [kind, text] : words)
        if (cause == kind)
            return text;
    return cause;
}

// Example: 1 gives "once", 2 "twice", 3 "3 times"; 0 also takes the last branch, "0 times".
std::string Times(std::int64_t n) {
    return n == 1   ? std::string("once")
           : n == 2 ? std::string("twice")
                    : std::to_string(n) + " times";
}

// The causes as the table counts them, in words: "link dropped twice, no reply once".
std::string CausesText(const std::map<std::string, int>& causes) {
    std::string text;
    // std::map walks its keys in sorted order, so {dropped: 2, no_reply: 1} gives "link dropped
    // twice, no reply once"; an empty map gives an empty string.
    for (const auto& [cause, count] : causes)
        text += (text.empty() ? "" : ", ") + CauseWords(cause) + " " + Times(count);
    return text;
}

// Whether the span runs over a midnight in `zone`: times then show their date.
bool AcrossMidnight(const std::optional<record::Interval>& span, const QTimeZone& zone) {
    if (!span)
        return false;
    // The first space-separated section of the readable time is taken as the date, so differing
    // first sections at the two ends mean the span crosses a midnight.
    const auto day = [&](std::int64_t ms) {
        return TimeText(ms, TimeStyle::Readable, &zone).section(' ', 0, 0);
    };
    return day(span->startMs) != day(span->endMs);
}

// The report's time without its offset: the time of day, or date and time.
std::string ShortTime(std::int64_t ms, const QTimeZone& zone, bool withDate) {
    const QString text = TimeText(ms, TimeStyle::Readable, &zone);
    // Sections 0 to 1 are date and time, section 1 alone is the time; anything after them, such as
    // the offset, is dropped.
    return (withDate ? text.section(' ', 0, 1) : text.section(' ', 1, 1)).toStdString();
}

// A figure as the table rounds it, for comparing with a mark.
double Rounded(double value, int decimals) {
    // Going through the same text as Fixed keeps the Low check in step with the printed figure: a
    // minimum of 5.96 prints as "6.0", rounds to 6.0 and is not below a 6.0 mark.
    return QString::number(value, 'f', decimals).toDouble();
}

} // namespace

std::vector<std::string> Verdicts(const record::Summary& s, std::optional<double> snmThresholdDb,
                                  const QTimeZone& zone) {
    const record::Facts& f = s.facts;
    // Without a span nothing else can be said, so this is the only sentence.
    if (!f.span)
        return {"The recording is empty."};
    std::vector<std::string> out;
    // One outage's cause alone; of several, each cause with how often.
    const std::string causes =
        f.OutageCount() == 1 ? CauseWords(f.outages.front().cause) : CausesText(s.outageCauses);
    // No answered time and no unit seen: this one sentence replaces all the others, naming causes
    // only when there were outages.
    if (s.answeredMs == 0 && f.units.empty())
        return {f.OutageCount() == 0 ? "The unit never answered."
                                     : "The unit never answered (" + causes + ")."};

    if (f.OutageCount() == 0)
        out.push_back("The unit answered the whole time.");
    else if (f.OutageCount() == 1)
        out.push_back("The unit did not answer once, for " + LengthText(s.outageMs) + " (" +
                      causes + ").");
    else
        out.push_back("The unit did not answer " + Times(std::int64_t(f.OutageCount())) + ", " +
                      LengthText(s.outageMs) + " in all (longest " + LengthText(s.longestOutageMs) +
                      "; " + causes + ").");

    const std::string upShare =
        s.dslUpShare ? "; it was up " + FormatPercent(*s.dslUpShare) + " % of the time"
                     : std::string();
    // The order of checks matters: no down events with some up time means up throughout; no down
    // events and no up time means no reply told the state; down events with no up time means down
    // throughout; otherwise the drops are counted, with the up share when the summary has it.
    if (f.DslDownCount() == 0 && s.dslUpMs > 0)
        out.push_back(f.OutageCount() == 0 ? "DSL was up the whole time."
                                           : "DSL was up the whole time the unit answered.");
    else if (f.DslDownCount() == 0)
        out.push_back("No reply said whether DSL was up.");
    else if (s.dslUpMs == 0)
        out.push_back("DSL was down the whole time the unit answered.");
    else if (f.DslDownCount() == 1)
        out.push_back("DSL went down once, for " + LengthText(s.dslDownMs) + upShare + ".");
    else
        out.push_back("DSL went down " + Times(std::int64_t(f.DslDownCount())) + ", " +
                      LengthText(s.dslDownMs) + " in all (longest " +
                      LengthText(s.longestDslDownMs) + ")" + upShare + ".");

    // The hourly rate appears only when the summary has one; at kManyResyncsPerHour or more the
    // sentence calls the line unstable, e.g. "DSL resynced 6 times, 2.50 per hour: many, the line
    // is unstable."
    if (s.resyncs == 0)
        out.push_back("DSL did not resync.");
    else
        out.push_back(
            "DSL resynced " + Times(s.resyncs) +
            (s.resyncsPerHour ? ", " + Fixed(*s.resyncsPerHour, 2) + " per hour" : std::string()) +
            (s.resyncsPerHour && *s.resyncsPerHour >= kManyResyncsPerHour
                 ? ": many, the line is unstable."
                 : "."));

    const record::Stats& m = s.noiseMarginDb;
    if (!m.min || !m.max) {
        out.push_back("No noise margin was measured with DSL up.");
    } else {
        // Minimum and maximum are compared as printed, so 12.46 and 12.54 both read "12.5" and
        // give the single-value sentence.
        std::string text = Fixed(*m.min, 1) == Fixed(*m.max, 1)
                               ? "Noise margin stayed at " + Fixed(*m.min, 1) + " dB."
                               : "Noise margin stayed between " + Fixed(*m.min, 1) + " and " +
                                     Fixed(*m.max, 1) + " dB.";
        // Without the recording's threshold the mark is kLowNoiseMarginDb, and the sentence says
        // the real threshold is not known.
        const double mark = snmThresholdDb.value_or(kLowNoiseMarginDb);
        if (Rounded(*m.min, 1) < mark)
            text += " Low: the minimum is below " + Fixed(mark, 1) + " dB, " +
                    (snmThresholdDb ? std::string("the threshold of the recording's events.")
                                    : std::string("the recorder's default event threshold (the "
                                                  "one this recording used is not known)."));
        out.push_back(text);
    }

    const bool dated = AcrossMidnight(f.span, zone);
    // A unit that gave no serial is shown as "?".
    const auto serial = [](const record::UnitSeen& u) {
        return u.serial.empty() ? std::string("?") : u.serial;
    };
    if (f.units.empty()) {
        out.push_back("No unit told its serial number.");
    } else if (f.units.size() == 1) {
        out.push_back("One unit answered: " + serial(f.units.front()) + ".");
    } else {
        std::string text =
            (f.units.size() == 2 ? std::string("Two") : std::to_string(f.units.size())) +
            " units answered: ";
        // Every unit but the last gets the time it was last seen: "A until 02:10:05, then B until
        // 03:00:00, then C", with dates when the span crosses midnight.
        for (std::size_t i = 0; i < f.units.size(); ++i) {
            text += (i ? ", then " : "") + serial(f.units[i]);
            if (i + 1 < f.units.size())
                text += " until " + ShortTime(f.units[i].lastMs, zone, dated);
        }
        out.push_back(text + ".");
    }
    return out;
}

std::vector<DropCluster> ClusterDrops(const std::vector<record::Interval>& drops,
                                      std::int64_t gapMs) {
    std::vector<DropCluster> clusters;
    for (const record::Interval& d : drops) {
        // A drop starting more than gapMs after the cluster's end opens a new cluster; a gap of
        // exactly gapMs still joins. A new cluster starts at count 0 so the shared steps below
        // count its first drop.
        if (clusters.empty() || d.startMs - clusters.back().endMs > gapMs)
            clusters.push_back({0, d.startMs, d.endMs, 0});
        DropCluster& c = clusters.back();
        ++c.count;
        // endMs takes the maximum because an overlapping drop may end before one already in the
        // cluster did.
        c.endMs = std::max(c.endMs, d.endMs);
        c.longestMs = std::max(c.longestMs, d.Length());
    }
    return clusters;
}

void DropLineBuilder::Add(std::vector<Cluster>& list, std::optional<Cluster>& open,
                          std::size_t& leftOut, const record::Interval& d,
                          const std::string& cause) {
    // Joining follows ClusterDrops' rule; the cluster keeps the cause of its first outage, since
    // merging never changes it.
    if (open && d.startMs - open->drops.endMs <= gapMs) {
        DropCluster& c = open->drops;
        ++c.count;
        c.endMs = std::max(c.endMs, d.endMs);
        c.longestMs = std::max(c.longestMs, d.Length());
        return;
    }
    // The open cluster closes only when a drop too far from it arrives; it is kept while the list
    // holds fewer than keep clusters and counted in leftOut after that.
    if (open) {
        if (list.size() < keep)
            list.push_back(std::move(*open));
        else
            ++leftOut;
    }
    // The new open cluster holds just this drop: count 1, its own start, end and length.
    open = Cluster{{1, d.startMs, d.endMs, d.Length()}, cause};
}

std::size_t DropLineBuilder::LeftOut() const {
    // Open clusters are not yet in the counters; each is added here when its list is full,
    // matching Lines, which shows an open cluster only when its list has room.
    return dslLeftOut + outageLeftOut + std::size_t(dslOpen && dsl.size() >= keep) +
           std::size_t(outageOpen && outages.size() >= keep);
}

void DropLineBuilder::AddDslDown(const record::Interval& drop) {
    // DSL drops carry no cause.
    Add(dsl, dslOpen, dslLeftOut, drop, {});
}

void DropLineBuilder::AddOutage(const record::Outage& outage) {
    // The outage goes in as its interval, with its cause passed separately for the line.
    Add(outages, outageOpen, outageLeftOut, outage, outage.cause);
}

std::vector<std::string> DropLineBuilder::Lines(const std::optional<record::Interval>& span,
                                                const QTimeZone& zone) const {
    const bool dated = AcrossMidnight(span, zone);
    const auto at = [&](std::int64_t ms) { return ShortTime(ms, zone, dated); };
    // A drop cut by the span's edge lasted longer than the span shows.
    const auto edges = [&](const DropCluster& c, const std::string& state) {
        std::string text;
        // A cluster touching the span's start or end gets the matching clause, e.g. ", already
        // down when the recording began".
        if (span && c.startMs <= span->startMs)
            text += ", already " + state + " when the recording began";
        if (span && c.endMs >= span->endMs)
            text += ", still " + state + " when it ended";
        return text;
    };
    // The open cluster closes the list when the list has room for it.
    const auto all = [&](const std::vector<Cluster>& list, const std::optional<Cluster>& open) {
        std::vector<const Cluster*> out;
        for (const Cluster& c : list)
            out.push_back(&c);
        if (open && list.size() < keep)
            out.push_back(&*open);
        return out;
    };
    // Each line is paired with its cluster's start so the two lists can be merged by time.
    std::vector<std::pair<std::int64_t, std::string>> lines;
    for (const Cluster* cluster : all(dsl, dslOpen)) {
        const DropCluster& c = cluster->drops;
        lines.emplace_back(
            c.startMs,
            c.count == 1
                ? "DSL down " + at(c.startMs) + " for " + LengthText(c.longestMs) + edges(c, "down")
                : std::to_string(c.count) + " DSL drops between " + at(c.startMs) + " and " +
                      at(c.endMs) + ", longest " + LengthText(c.longestMs) + edges(c, "down"));
    }
    for (const Cluster* cluster : all(outages, outageOpen)) {
        const DropCluster& c = cluster->drops;
        const std::string edge = edges(c, "away");
        lines.emplace_back(c.startMs, c.count == 1
                                          ? "Unit not answering " + at(c.startMs) + " for " +
                                                LengthText(c.longestMs) + " (" +
                                                CauseWords(cluster->cause) + ")" + edge
                                          : std::to_string(c.count) +
                                                " times the unit did not answer between " +
                                                at(c.startMs) + " and " + at(c.endMs) +
                                                ", longest " + LengthText(c.longestMs) + edge);
    }
    // A stable sort keeps DSL lines, added first, ahead of outage lines that start at the same
    // millisecond.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& line : lines)
        out.push_back(std::move(line.second));
    return out;
}

std::vector<std::string> DropLines(const record::Facts& f, const QTimeZone& zone) {
    // The default keep leaves no cluster out, so every drop in the facts reaches a line.
    DropLineBuilder builder;
    for (const record::Interval& d : f.dslDown)
        builder.AddDslDown(d);
    for (const record::Outage& o : f.outages)
        builder.AddOutage(o);
    return builder.Lines(f.span, zone);
}

} // namespace report

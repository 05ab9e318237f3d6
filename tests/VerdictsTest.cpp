// The report's sentences: one verdict per fact of the summary, and the DSL
// drops and outages with the close ones on one line.
#include "Verdicts.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kT0 = 1'781'575'200'000; // 2026-06-16 02:00:00 UTC
// Milliseconds in a minute and in an hour. Every time in these tests is a millisecond count since
// the epoch, so each moment is written as kT0 plus sums of these.
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 3'600'000;

// The expected sentences print clock times in UTC, whatever the zone of the machine running the
// tests. That is why kT0 + 10 * kMin reads as 02:10:00 below.
const QTimeZone kUtc = QTimeZone::utc();

// Builds an outage from a start and a length, so endMs is startMs plus lengthMs. For example,
// OutageAt(kT0 + kHour, 40'000, ...) ends 40 s after 03:00:00. Only the three fields the verdicts
// read are set; the rest keep their defaults.
record::Outage OutageAt(std::int64_t startMs, std::int64_t lengthMs, const char* cause) {
    record::Outage o;
    o.startMs = startMs;
    o.endMs = startMs + lengthMs;
    o.cause = cause;
    return o;
}

// A summary of four hours from kT0 as Summarize leaves it, figures set by hand.
record::Summary FourHours() {
    // Covered, answered and DSL-up time all equal the four-hour span, and both shares are 1.0.
    // Left unchanged, the summary therefore gives the five quiet-night sentences with no outage or
    // drop counts.
    record::Summary s;
    s.facts.span = record::Interval{kT0, kT0 + 4 * kHour};
    s.facts.units = {{"SIM-000001", kT0, kT0 + 4 * kHour}};
    s.coveredMs = s.answeredMs = s.dslUpMs = 4 * kHour;
    s.answeredShare = s.dslUpShare = 1.0;
    s.resyncsPerHour = 0;
    // The first and last of these are printed as the low and high ends with one decimal. 9.04
    // becomes 9.0 and 10.2 stays, giving "between 9.0 and 10.2 dB".
    s.noiseMarginDb = {9.04, 9.5, 10.2};
    return s;
}

} // namespace

// Each case starts from FourHours and applies its change before comparing the whole sentence list.
// The threshold is the recording's noise-margin event threshold, or empty when it is unknown; it
// decides which limit the Low remark cites.
TEST(Verdicts, OneSentencePerFactATechnicianActsOn) {
    struct Case {
        const char* name;
        std::function<void(record::Summary&)> change;
        std::optional<double> threshold;
        std::vector<std::string> verdicts;
    };
    const Case cases[] = {
        {"a quiet night",
         [](record::Summary&) {},
         {},
         {"The unit answered the whole time.", "DSL was up the whole time.", "DSL did not resync.",
          "Noise margin stayed between 9.0 and 10.2 dB.", "One unit answered: SIM-000001."}},
        {"pulled cables, a flapping line, a swapped unit",
         [](record::Summary& s) {
             // These figures are set by hand to agree with the list: 40 + 20 + 10 s gives 70'000
             // ms, printed as 1 min 10 s. The causes count two drops and one missing reply,
             // printed as "twice" and "once".
             s.facts.outages = {OutageAt(kT0 + kHour, 40'000, "dropped"),
                                OutageAt(kT0 + 2 * kHour, 20'000, "dropped"),
                                OutageAt(kT0 + 3 * kHour, 10'000, "no_reply")};
             s.outageMs = 70'000;
             s.longestOutageMs = 40'000;
             s.outageCauses = {{"dropped", 2}, {"no_reply", 1}};
             // Fourteen drops of 30 s each, ten minutes apart, make 14 × 30 s = 420 s of DSL down
             // time. The sentence prints that as 7 min.
             for (int i = 0; i < 14; ++i)
                 s.facts.dslDown.push_back({kT0 + i * 10 * kMin, kT0 + i * 10 * kMin + 30'000});
             s.dslDownMs = 14 * 30'000;
             s.longestDslDownMs = 30'000;
             // Printed to one decimal, so 0.4734 appears as 47.3 %.
             s.dslUpShare = 0.4734;
             s.resyncs = 12;
             s.resyncsPerHour = 3.0;
             s.noiseMarginDb = {4.5, 7.0, 10.2};
             // The first unit stops 2 h 16 min after kT0, which is 04:16:00 in UTC, the time the
             // sentence gives for the swap. The second unit starts two minutes later.
             s.facts.units = {{"SIM-000001", kT0, kT0 + 2 * kHour + 16 * kMin},
                              {"SIM-000002", kT0 + 2 * kHour + 18 * kMin, kT0 + 4 * kHour}};
         },
         {},
         {"The unit did not answer 3 times, 1 min 10 s in all (longest 40 s; link dropped twice, "
          "no reply once).",
          "DSL went down 14 times, 7 min in all (longest 30 s); it was up 47.3 % of the time.",
          "DSL resynced 12 times, 3.00 per hour: many, the line is unstable.",
          "Noise margin stayed between 4.5 and 10.2 dB. Low: the minimum is below 6.0 dB, the "
          "recorder's default event threshold (the one this recording used is not known).",
          "Two units answered: SIM-000001 until 04:16:00, then SIM-000002."}},
        {"one outage, one drop, few resyncs",
         [](record::Summary& s) {
             // With a single event the sentence says "once, for" a length, with no total and no
             // longest. The 90 s drop below prints as 1 min 30 s.
             s.facts.outages = {OutageAt(kT0 + kHour, 40'000, "no_unit")};
             s.outageMs = s.longestOutageMs = 40'000;
             s.outageCauses = {{"no_unit", 1}};
             s.facts.dslDown = {{kT0 + 2 * kHour, kT0 + 2 * kHour + 90'000}};
             s.dslDownMs = s.longestDslDownMs = 90'000;
             s.dslUpShare = 0.99;
             s.resyncs = 1;
             // 0.25 resyncs per hour gets no verdict on stability, unlike the 3.00 per hour of the
             // case above.
             s.resyncsPerHour = 0.25;
         },
         {},
         {"The unit did not answer once, for 40 s (no unit found).",
          "DSL went down once, for 1 min 30 s; it was up 99.0 % of the time.",
          "DSL resynced once, 0.25 per hour.", "Noise margin stayed between 9.0 and 10.2 dB.",
          "One unit answered: SIM-000001."}},
        {"DSL up whenever the unit answered",
         [](record::Summary& s) {
             // An outage with no DSL drops and the DSL share still 1.0 changes the DSL sentence to
             // "up the whole time the unit answered".
             s.facts.outages = {OutageAt(kT0 + kHour, 40'000, "dropped")};
             s.outageMs = s.longestOutageMs = 40'000;
             s.outageCauses = {{"dropped", 1}};
         },
         {},
         {"The unit did not answer once, for 40 s (link dropped).",
          "DSL was up the whole time the unit answered.", "DSL did not resync.",
          "Noise margin stayed between 9.0 and 10.2 dB.", "One unit answered: SIM-000001."}},
        {"the threshold known and the minimum above it",
         [](record::Summary& s) {
             // The known threshold of 4.0 lies below the minimum, so there is no Low remark. 5.0
             // and 5.04 both print as 5.0, so the range shrinks to "stayed at 5.0 dB".
             s.noiseMarginDb = {5.0, 5.0, 5.04};
         },
         4.0,
         {"The unit answered the whole time.", "DSL was up the whole time.", "DSL did not resync.",
          "Noise margin stayed at 5.0 dB.", "One unit answered: SIM-000001."}},
        {"the threshold known and the minimum below it",
         [](record::Summary& s) {
             // 5.0 is under the known 5.5, so the Low remark cites the recording's own threshold
             // instead of the 6.0 dB default.
             s.noiseMarginDb = {5.0, 6.0, 7.0};
         },
         5.5,
         {"The unit answered the whole time.", "DSL was up the whole time.", "DSL did not resync.",
          "Noise margin stayed between 5.0 and 7.0 dB. Low: the minimum is below 5.5 dB, the "
          "threshold of the recording's events.",
          "One unit answered: SIM-000001."}},
        {"a minimum that rounds to the mark is not below it",
         [](record::Summary& s) {
             // No threshold is known, so the 6.0 dB default applies. The minimum 5.96 prints as
             // 6.0, and the expected text shows it is judged not below that mark.
             s.noiseMarginDb = {5.96, 7.0, 8.0};
         },
         {},
         {"The unit answered the whole time.", "DSL was up the whole time.", "DSL did not resync.",
          "Noise margin stayed between 6.0 and 8.0 dB.", "One unit answered: SIM-000001."}},
        {"DSL never up, no margin",
         [](record::Summary& s) {
             // A single down interval covers the whole span, DSL-up time is zero and there are no
             // margin samples. Both the DSL sentence and the margin sentence take their forms for
             // a line that was never up.
             s.facts.dslDown = {{kT0, kT0 + 4 * kHour}};
             s.dslDownMs = s.longestDslDownMs = 4 * kHour;
             s.dslUpMs = 0;
             s.dslUpShare = 0.0;
             s.noiseMarginDb = {};
         },
         {},
         {"The unit answered the whole time.", "DSL was down the whole time the unit answered.",
          "DSL did not resync.", "No noise margin was measured with DSL up.",
          "One unit answered: SIM-000001."}},
        {"the unit never answered",
         [](record::Summary& s) {
             // With no answered time and no units, the whole verdict shrinks to one sentence that
             // names the outage's cause.
             s.answeredMs = s.dslUpMs = 0;
             s.facts.units.clear();
             s.facts.outages = {OutageAt(kT0, 4 * kHour, "no_unit")};
             s.outageCauses = {{"no_unit", 1}};
         },
         {},
         {"The unit never answered (no unit found)."}},
        {"an empty recording", [](record::Summary& s) { s = {}; }, {}, {"The recording is empty."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record::Summary s = FourHours();
        c.change(s);
        // The verdicts are computed from the summary, the optional threshold and the zone in which
        // clock times are printed.
        EXPECT_EQ(report::Verdicts(s, c.threshold, kUtc), c.verdicts);
    }
}

// The span runs from 23:00 to 03:00 UTC, so the swap times after midnight fall on another day than
// the start. The sentence then prints full dates instead of bare times.
TEST(Verdicts, AUnitSwapAcrossMidnightGivesTheDate) {
    record::Summary s = FourHours();
    s.facts.span = record::Interval{kT0 - 3 * kHour, kT0 + kHour}; // 23:00 to 03:00
    // The middle unit has an empty name and is printed as "?". Three units are counted with a
    // numeral, where one and two are spelled out above.
    s.facts.units = {{"SIM-000001", kT0 - 3 * kHour, kT0 - kHour},
                     {"", kT0 - kHour + kMin, kT0},
                     {"SIM-000003", kT0 + kMin, kT0 + kHour}};
    // Only the last sentence, the one about units, is compared.
    EXPECT_EQ(report::Verdicts(s, {}, kUtc).back(),
              "3 units answered: SIM-000001 until 2026-06-16 01:00:00, then ? until 2026-06-16 "
              "02:00:00, then SIM-000003.");
}

// Drops close enough together share one line that gives their count, the first start, the last end
// and the longest. An isolated drop gets a "for" line of its own, and outages are grouped the same
// way and sorted in among the drops by time.
TEST(DropLines, CloseDropsMakeOneLine) {
    struct Case {
        const char* name;
        record::Interval span;
        std::vector<record::Interval> dslDown;
        std::vector<record::Outage> outages;
        std::vector<std::string> lines;
    };
    const std::int64_t t = kT0 + 10 * kMin; // 02:10:00
    // A cluster that starts at the span's start is marked as already down when the recording
    // began. One that ends at the span's end is marked as still down when the recording ended.
    const Case cases[] = {
        {"a single drop",
         {kT0, kT0 + kHour},
         {{t, t + 40'000}},
         {},
         {"DSL down 02:10:00 for 40 s"}},
        {"a flapping line, then a drop just too far",
         {kT0, kT0 + kHour},
         {{t, t + 40'000},
          {t + 2 * kMin, t + 2 * kMin + 10'000},
          // Starts exactly kFlapGapMs after the one before ended: still in.
          {t + 2 * kMin + 10'000 + report::kFlapGapMs, t + 8 * kMin},
          // One millisecond further: a line of its own.
          {t + 8 * kMin + report::kFlapGapMs + 1, t + 14 * kMin}},
         {},
         {"3 DSL drops between 02:10:00 and 02:18:00, longest 50 s", "DSL down 02:23:00 for 59 s"}},
        {"clusters at both edges of the window",
         {t, t + kHour},
         {{t, t + 5'000},
          {t + kMin, t + kMin + 7'000},
          {t + 30 * kMin, t + 30 * kMin + 3'000},
          {t + kHour - kMin, t + kHour}},
         {},
         {"2 DSL drops between 02:10:00 and 02:11:07, longest 7 s, already down when the "
          "recording began",
          "DSL down 02:40:00 for 3 s", "DSL down 03:09:00 for 1 min, still down when it ended"}},
        {"across midnight the times have their date",
         {kT0 - 3 * kHour, kT0},
         {{kT0 - 2 * kHour - 2 * kMin, kT0 - 2 * kHour - kMin},
          {kT0 - 2 * kHour + kMin, kT0 - 2 * kHour + kMin + 20'000}},
         {},
         {"2 DSL drops between 2026-06-15 23:58:00 and 2026-06-16 00:01:20, longest 1 min"}},
        {"outages among the drops, in time order",
         {kT0, kT0 + kHour},
         {{t, t + 40'000}, {t + 3 * kMin, t + 3 * kMin + 10'000}},
         {OutageAt(t + 20 * kMin, 40'000, "dropped"), OutageAt(t + 22 * kMin, 10'000, "no_reply"),
          OutageAt(t - 5 * kMin - 1, 1000, "no_reply")},
         {"Unit not answering 02:04:59 for 1 s (no reply)",
          "2 DSL drops between 02:10:00 and 02:13:10, longest 40 s",
          "2 times the unit did not answer between 02:30:00 and 02:32:10, longest 40 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record::Facts f;
        f.span = c.span;
        f.dslDown = c.dslDown;
        f.outages = c.outages;
        // Sorted by start as the summary holds them. The last case lists an outage out of order,
        // and its line must still come first in the output.
        std::sort(f.outages.begin(), f.outages.end(),
                  [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
        // Only span, dslDown and outages are set; every other field of Facts keeps its default.
        EXPECT_EQ(report::DropLines(f, kUtc), c.lines);
    }
}

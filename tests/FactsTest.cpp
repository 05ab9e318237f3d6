// What a recording says happened: outages from the moment the unit stopped
// answering to the moment it answered the connection again, DSL down
// stretches, resyncs told from counter resets, time per state, units seen.
// Small recordings written by hand, one row of the table each.
#include "Facts.h"
#include "Summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr std::int64_t kT0 = 1'781'503'200'000; // 2026-06-15 06:00:00 UTC

// Converts seconds after the base to truncated milliseconds. Expected spans go through it too, so
// At(10.5) is kT0 + 10500 on both sides of a comparison.
std::int64_t At(double seconds) {
    return kT0 + std::int64_t(seconds * 1000);
}

// One row of a recording: an event, or a tick (`kind` empty).
struct Row {
    double at;
    std::string kind; // an event's kind; empty for a tick
    // By default a bare row is a complete tick from unit "A" with DSL up. Make copies DSL, counter
    // and serial only when `complete` is true.
    bool complete = true;
    std::optional<bool> dsl = true;
    std::optional<double> negotiations = {};
    std::string serial = "A";
};

// Make reads only `at` and `kind` of an event row, so the reading fields stay empty.
Row Ev(double at, std::string kind) {
    return {at, std::move(kind), false, {}, {}, {}};
}
// An empty `dsl` means the reply gave no DSL state, and an empty `count` means it gave no
// negotiation counter.
Row Tk(double at, std::optional<bool> dsl = true, std::optional<double> count = {},
       std::string serial = "A") {
    return {at, {}, true, dsl, count, std::move(serial)};
}
// An incomplete tick keeps only its time. The no-reply case pairs these rows with a no_reply
// event.
Row Silent(double at) {
    return {at, {}, false, {}, {}, {}};
}

record::Recording Make(const std::vector<Row>& rows) {
    record::Recording r;
    for (const Row& row : rows) {
        if (!row.kind.empty()) {
            // Each event gets a filler text built from its kind.
            r.events.push_back({At(row.at), row.kind, row.kind + " words"});
            continue;
        }
        record::Tick t;
        t.timeMs = At(row.at);
        t.complete = row.complete;
        if (row.complete) {
            t.dslUp = row.dsl;
            t.negotiations = row.negotiations;
            // An empty serial leaves serialId unset.
            if (!row.serial.empty()) {
                // Ids as a file's: one per number, in the order first seen.
                const auto named = std::find_if(
                    r.names.serials.begin(), r.names.serials.end(),
                    [&](const auto& n) { return n.second == row.serial; });
                // Ids count from 1 in the order serials are first seen, so in the counter case "A"
                // gets 1 and "B" gets 2.
                t.serialId = named != r.names.serials.end()
                                 ? named->first
                                 : r.names.serials.emplace(r.names.serials.size() + 1, row.serial)
                                       .first->first;
            }
            // Up ticks carry 9 dB and the rest carry 0.0, the placeholder a unit sends while DSL
            // is down. The summary test overrides these values.
            t.noiseMarginDb = row.dsl.value_or(false) ? 9.0 : 0.0;
        }
        r.ticks.push_back(t);
    }
    return r;
}

struct Span {
    double from, to;
    // Holds an outage's cause. The DSL-down and gap lists leave it empty, and `units` stores the
    // serial here.
    std::string cause = {};
};

struct Case {
    const char* name;
    std::vector<Row> rows;
    std::optional<double> from, to; // the window, seconds
    std::vector<Span> outages;
    std::vector<Span> dslDown;
    std::vector<Span> notRecorded;
    // Seconds: DSL up, DSL down, answered with DSL unknown, away, connecting.
    std::tuple<double, double, double, double, double> time;
    // The expected total of every Resync's count, so one rise of 2 counts twice.
    int resyncs = 0;
    int resets = 0;
    std::vector<Span> units; // serial in `cause`
};

std::vector<Case> Cases() {
    // A unit pulled at 10.5 s for 25 s: the first tick after a connect comes
    // 2 s later, after a return 3 s later.
    const std::vector<Row> pulled = {
        Ev(0, "started"),     Ev(1, "connected"), Tk(3),           Tk(4),
        Tk(5),                Tk(10),             Ev(10.5, "dropped"), Ev(10.5, "waiting"),
        Ev(35.5, "reconnected"), Tk(38.5),        Tk(40),          Ev(41, "stopped")};
    // First case: connecting runs 0-1 s. DSL up runs 1-10.5 and 35.5-41, giving 9.5 + 5.5 = 15,
    // although ticks start at 3 and 38.5: answered time before a tick takes that tick's state.
    // Away is 10.5-35.5 = 25. With the 20-38 window, the outage is cut to 20-35.5 and up runs
    // 35.5-38. No tick falls inside that window, so no units. In the counter case, 3→4, 4→6, 2→3
    // and B's 0→1 give 1+2+1+1 = 5 resyncs, while 6→2 and the switch to B are the 2 resets.
    return {
        {"presence starts when the unit answers the connection",
         pulled,
         {},
         {},
         {{10.5, 35.5, "dropped"}},
         {},
         {},
         {15, 0, 0, 25, 1},
         0,
         0,
         {{3, 40, "A"}}},
        {"a window cuts the outage and opens in the state before it",
         pulled,
         20,
         38,
         {{20, 35.5, "dropped"}},
         {},
         {},
         {2.5, 0, 0, 15.5, 0},
         0,
         0,
         {}},
        {"a run without replies is an outage until the next complete reply",
         {Tk(0), Tk(1), Silent(2), Ev(2, "no_reply"), Silent(3), Tk(4), Ev(4, "no_reply_end"),
          Tk(5)},
         {},
         {},
         {{2, 4, "no_reply"}},
         {},
         {},
         {3, 0, 0, 2, 0},
         0,
         0,
         {{0, 5, "A"}}},
        {"DSL down while the unit answers; an outage ends it, a return restarts it",
         {Tk(0), Tk(1, false), Tk(2, false), Ev(2.5, "dropped"), Ev(5, "reconnected"),
          Tk(6, false), Tk(7), Tk(8)},
         {},
         {},
         {{2.5, 5, "dropped"}},
         {{1, 2.5}, {5, 7}},
         {},
         {2, 3.5, 0, 2.5, 0},
         0,
         0,
         {{0, 8, "A"}}},
        {"a counter that goes up is a resync, one that goes down or a new unit a reset",
         {Tk(0, true, 3), Tk(1, true, 3), Tk(2, true, 4), Tk(3, true, 6), Tk(4, true, 2),
          Tk(5, true, 3), Ev(5.5, "unit_changed"), Tk(6, true, 0, "B"), Tk(7, true, 1, "B")},
         {},
         {},
         {},
         {},
         {},
         {7, 0, 0, 0, 0},
         5,
         2,
         {{0, 5, "A"}, {6, 7, "B"}}},
        {"no unit at the start is an outage from the start; a quick connect is none",
         {Ev(0, "started"), Ev(0.3, "no_unit"), Ev(0.3, "waiting"), Ev(5, "connected"), Tk(7),
          Ev(8, "stopped")},
         {},
         {},
         {{0, 5, "no_unit"}},
         {},
         {},
         {3, 0, 0, 5, 0},
         0,
         0,
         {{7, 7, "A"}}},
        {"answered before the first tick said the DSL state, and a stop with nothing known",
         {Ev(0, "started"), Ev(0.1, "connected"), Ev(1, "stopped")},
         {},
         {},
         {},
         {},
         {},
         {0, 0, 0.9, 0, 0.1},
         0,
         0,
         {}},
        {"between a stop and the next start nothing was recorded",
         {Ev(0, "started"), Ev(0, "connected"), Tk(1), Tk(3), Ev(4, "stopped"), Ev(10, "gap"),
          Ev(10, "started"), Ev(10, "connected"), Tk(12, false), Ev(13, "stopped")},
         {},
         {},
         {},
         {{10, 13}},
         {{4, 10}},
         {4, 3, 0, 0, 0},
         0,
         0,
         {{1, 12, "A"}}},
        {"a recorder that ended without a stop: its last row ends what it saw",
         {Tk(0), Tk(1), Silent(2), Ev(20, "started"), Ev(20.5, "connected"), Tk(22)},
         {},
         {},
         {{2, 2, "no_reply"}},
         {},
         {{2, 20}},
         {3.5, 0, 0, 0, 0.5},
         0,
         0,
         {{0, 22, "A"}}},
    };
}

} // namespace

TEST(Facts, OutagesDslDownResyncsAndTimeFromHandWrittenRecordings) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const record::Recording r = Make(c.rows);
        // Window bounds go through At like every expected time, so 20 s becomes kT0 + 20000; an
        // unset bound stays nullopt.
        const std::optional<std::int64_t> from =
            c.from ? std::optional<std::int64_t>(At(*c.from)) : std::nullopt;
        const std::optional<std::int64_t> to =
            c.to ? std::optional<std::int64_t>(At(*c.to)) : std::nullopt;
        const record::Facts f = record::DeriveFacts(r, from, to);
        // Every case has rows, and the coverage check below measures against this span.
        ASSERT_TRUE(f.span);

        // A zero-length expected outage is none at all.
        std::vector<Span> outages;
        // The last case lists {2, 2, "no_reply"}: a silent tick at 2 s with no later complete
        // reply before the recorder ended. This filter drops it, so the facts must report no
        // outage there.
        for (const Span& s : c.outages)
            if (s.to > s.from)
                outages.push_back(s);
        // Outages, DSL-down stretches and gaps are compared in order, one to one.
        ASSERT_EQ(f.outages.size(), outages.size());
        for (std::size_t i = 0; i < outages.size(); ++i) {
            SCOPED_TRACE("outage " + std::to_string(i));
            EXPECT_EQ(f.outages[i].startMs, At(outages[i].from));
            EXPECT_EQ(f.outages[i].endMs, At(outages[i].to));
            EXPECT_EQ(f.outages[i].cause, outages[i].cause);
        }
        ASSERT_EQ(f.dslDown.size(), c.dslDown.size());
        for (std::size_t i = 0; i < c.dslDown.size(); ++i) {
            EXPECT_EQ(f.dslDown[i].startMs, At(c.dslDown[i].from));
            EXPECT_EQ(f.dslDown[i].endMs, At(c.dslDown[i].to));
        }
        ASSERT_EQ(f.notRecorded.size(), c.notRecorded.size());
        for (std::size_t i = 0; i < c.notRecorded.size(); ++i) {
            EXPECT_EQ(f.notRecorded[i].startMs, At(c.notRecorded[i].from));
            EXPECT_EQ(f.notRecorded[i].endMs, At(c.notRecorded[i].to));
        }
        const auto [up, down, unknown, away, connecting] = c.time;
        // Expected seconds become whole milliseconds, for example 3.5 s becomes 3500.
        EXPECT_EQ(f.time.dslUpMs, std::int64_t(up * 1000));
        EXPECT_EQ(f.time.dslDownMs, std::int64_t(down * 1000));
        EXPECT_EQ(f.time.dslUnknownMs, std::int64_t(unknown * 1000));
        EXPECT_EQ(f.time.awayMs, std::int64_t(away * 1000));
        EXPECT_EQ(f.time.connectingMs, std::int64_t(connecting * 1000));
        // Every moment of the span is in exactly one state, or not recorded.
        std::int64_t gaps = 0;
        // In the stop-and-start case, 4 s up and 3 s down are covered and 4-10 is a 6 s gap, so 7
        // + 6 equals the 13 s span.
        for (const record::Interval& g : f.notRecorded)
            gaps += g.Length();
        EXPECT_EQ(f.time.CoveredMs() + gaps, f.span->Length());

        int resyncs = 0;
        for (const record::Resync& s : f.resyncs)
            resyncs += s.count;
        EXPECT_EQ(resyncs, c.resyncs);
        // Resets are counted apart from resyncs: each is a counter that fell or a unit that
        // changed.
        EXPECT_EQ(f.counterResets, c.resets);
        ASSERT_EQ(f.units.size(), c.units.size());
        for (std::size_t i = 0; i < c.units.size(); ++i) {
            // Units are checked in order: the serial comes from `cause`, and the first and last
            // tick times come from `from` and `to`.
            EXPECT_EQ(f.units[i].serial, c.units[i].cause);
            EXPECT_EQ(f.units[i].firstMs, At(c.units[i].from));
            EXPECT_EQ(f.units[i].lastMs, At(c.units[i].to));
        }
    }
}

// Coverage by time, shares of the whole time covered, and the margin and
// rate over DSL-up ticks only: the 0.0 a unit sends while DSL is down is no
// measurement.
TEST(Facts, SummaryCountsTimeAndLeavesThePlaceholderOut) {
    // 0-10 s up at 9 dB, 10-20 s down (0.0 sent), dropped 20-50 s, up to 60 s.
    std::vector<Row> rows = {Ev(0, "started"), Ev(0, "connected")};
    // Ticks 1-9 are up and 10-19 are down. With 52-59 below, that makes the 27 ticks expected.
    for (int s = 1; s <= 19; ++s)
        rows.push_back(Tk(s, s < 10));
    rows.push_back(Ev(20, "dropped"));
    rows.push_back(Ev(50, "reconnected"));
    for (int s = 52; s <= 59; ++s)
        rows.push_back(Tk(s));
    rows.push_back(Ev(60, "stopped"));
    record::Recording r = Make(rows);
    for (record::Tick& t : r.ticks)
        if (t.dslUp.value_or(false)) {
            // The margin cycles with whole seconds: 1 s gives 9, 2 s gives 10 and 3 s gives 8.
            // Over up ticks at 1-9 and 52-59 that is five 8s, six 9s and six 10s, so the median is
            // 9.
            t.noiseMarginDb = 8 + (t.timeMs - kT0) / 1000 % 3; // 8, 9, 10
            t.dataRateKbps = 5760;
        } else {
            // Down ticks send rate 0, and Make gave them margin 0.0; the expected minimums of 8 dB
            // and 5760 kbps show both are left out.
            t.dataRateKbps = 0;
        }

    const record::Summary s = record::Summarize(r);
    EXPECT_EQ(s.coveredMs, 60'000);
    // Answered time is 0-20 and 50-60 s, which is 30 s of the 60 covered, hence the share of 0.5.
    EXPECT_EQ(s.answeredMs, 30'000);
    ASSERT_TRUE(s.answeredShare && s.dslUpShare);
    EXPECT_DOUBLE_EQ(*s.answeredShare, 0.5);
    // Up 0-10 s and 50-60 s: a third of the minute, the outage included.
    EXPECT_DOUBLE_EQ(*s.dslUpShare, 20.0 / 60.0);
    EXPECT_EQ(s.outageMs, 30'000);
    EXPECT_EQ(s.longestOutageMs, 30'000);
    EXPECT_EQ(s.outageCauses, (std::map<std::string, int>{{"dropped", 1}}));
    EXPECT_EQ(s.noiseMarginDb.min, 8);
    EXPECT_EQ(s.noiseMarginDb.median, 9);
    EXPECT_EQ(s.noiseMarginDb.max, 10);
    EXPECT_EQ(s.dataRateKbps.min, 5760);
    EXPECT_EQ(s.ticks, 27u);

    // An empty recording has no span, so the shares and median stay unset rather than zero.
    const record::Summary empty = record::Summarize(record::Recording{});
    EXPECT_FALSE(empty.facts.span);
    EXPECT_FALSE(empty.answeredShare);
    EXPECT_FALSE(empty.noiseMarginDb.median);
}

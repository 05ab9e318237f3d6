// The alert rules on simulated time: each limit's edge, a flapping line, a
// margin hovering at its threshold, a line that is down; and the watch that
// ticks the rules itself while a session has no link.
#include "AlertRules.h"
#include "AlertWatch.h"
#include "FakeHost.h"
#include "SimulatedClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using record::Alert;
using record::AlertInput;
using record::AlertLimits;
using record::AlertName;
using record::AlertRules;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

// One tick of a healthy line, and its variations.
AlertInput Up(std::int64_t t, double snm = 12, double negotiations = 1, double rate = 5696) {
    AlertInput in;
    in.timeMs = t;
    in.answered = true;
    in.dslUp = true;
    in.noiseMarginDb = snm;
    in.dataRateKbps = rate;
    in.negotiations = negotiations;
    return in;
}
// A unit whose line is down reports a margin and a rate of 0, as real ones do.
AlertInput Down(std::int64_t t, double negotiations = 1) {
    AlertInput in = Up(t, 0, negotiations, 0);
    in.dslUp = false;
    return in;
}
AlertInput Away(std::int64_t t) {
    AlertInput in;
    in.timeMs = t;
    return in;
}

struct Change {
    AlertName name;
    bool firing;
    std::int64_t timeMs;
    bool operator==(const Change&) const = default;
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << record::AlertWord(c.name) << (c.firing ? " firing" : " resolved") << " at " << c.timeMs;
}

std::vector<Change> Changes(const AlertLimits& limits, const std::vector<AlertInput>& ticks) {
    AlertRules rules(limits);
    std::vector<Alert> out;
    for (const AlertInput& in : ticks)
        rules.Tick(in, out);
    std::vector<Change> changes;
    for (const Alert& a : out)
        changes.push_back({a.name, a.firing, a.timeMs});
    return changes;
}

// Ticks once a second from `from` (included) to `to` (excluded).
void Every(std::vector<AlertInput>& ticks, std::int64_t from, std::int64_t to,
           const std::function<AlertInput(std::int64_t)>& tick) {
    for (std::int64_t t = from; t < to; t += kSecond)
        ticks.push_back(tick(t));
}

AlertLimits WithRate(double kbps, std::int64_t forMs) {
    AlertLimits limits;
    limits.rateBelowKbps = kbps;
    limits.rateForMs = forMs;
    return limits;
}

} // namespace

// Each time limit at its edge, the condition having begun at 0. A duration
// one millisecond short of its limit fires nothing and at the limit fires,
// at that tick; for flapping the third drop or resync one millisecond inside
// the window fires and one a whole window after the first does not.
TEST(AlertRules, EachTimeLimitAtItsEdge) {
    const AlertLimits defaults;
    const AlertLimits rate = WithRate(4000, 20 * kSecond);
    struct Row {
        const char* name;
        AlertLimits limits;
        AlertName alert;
        std::int64_t limitMs;
        bool firesAtLimit; // durations fire at it; a window holds less than it
        std::function<std::vector<AlertInput>(std::int64_t at)> line;
    };
    const std::vector<Row> rows = {
        {"unreachable", defaults, AlertName::Unreachable, 30 * kSecond, true,
         [](std::int64_t at) {
             return std::vector{Up(-kSecond), Away(0), Away(at)};
         }},
        {"DSL down", defaults, AlertName::DslDown, 30 * kSecond, true,
         [](std::int64_t at) {
             return std::vector{Up(-kSecond), Down(0), Down(at)};
         }},
        {"margin below 6 dB", defaults, AlertName::LowMargin, 60 * kSecond, true,
         [](std::int64_t at) {
             return std::vector{Up(-kSecond), Up(0, 5.9), Up(at, 5.9)};
         }},
        {"data rate below 4000 kbit/s", rate, AlertName::LowRate, 20 * kSecond, true,
         [](std::int64_t at) {
             return std::vector{Up(-kSecond), Up(0, 12, 1, 3999), Up(at, 12, 1, 3999)};
         }},
        {"the third drop", defaults, AlertName::Flapping, defaults.flapWindowMs, false,
         [](std::int64_t at) {
             return std::vector{Up(-kSecond),      Down(0),          Up(kMinute),
                                Down(2 * kMinute), Up(at - kSecond), Down(at)};
         }},
        {"the third resync", defaults, AlertName::Flapping, defaults.flapWindowMs, false,
         [](std::int64_t at) {
             return std::vector{Up(-kSecond, 12, 10), Up(0, 12, 11), Up(kMinute, 12, 12),
                                Up(at, 12, 13)};
         }},
    };
    for (const Row& row : rows) {
        for (const std::int64_t at : {row.limitMs - 1, row.limitMs}) {
            SCOPED_TRACE(std::string(row.name) + " seen at " + std::to_string(at) + " ms");
            const std::vector<AlertInput> line = row.line(at);
            const bool fires = (at == row.limitMs) == row.firesAtLimit;
            const std::vector<Change> expected =
                fires ? std::vector{Change{row.alert, true, at}} : std::vector<Change>{};
            EXPECT_EQ(Changes(row.limits, line), expected);
        }
    }
}

// Each level at its edge: the value that starts an excursion and the one
// that ends it, both for the margin (clearing only at 6 + 1 dB) and the rate.
TEST(AlertRules, EachLevelAtItsEdge) {
    const AlertLimits defaults;
    const AlertLimits rate = WithRate(4000, 0);
    const auto margin = [](double snm) { return [snm](std::int64_t t) { return Up(t, snm); }; };
    const auto rateOf = [](double kbps) {
        return [kbps](std::int64_t t) { return Up(t, 12, 1, kbps); };
    };
    struct Row {
        const char* name;
        AlertLimits limits;
        // Two minutes of the first, then two minutes of the second.
        std::function<AlertInput(std::int64_t)> first, then;
        std::vector<Change> expected;
    };
    const std::int64_t low = 60 * kSecond, back = 2 * kMinute;
    const std::vector<Row> rows = {
        {"margin at 6 dB is not low", defaults, margin(6.0), margin(12), {}},
        {"margin just below 6 dB",
         defaults,
         margin(5.99),
         margin(12),
         {{AlertName::LowMargin, true, low}, {AlertName::LowMargin, false, back}}},
        {"6.99 dB does not clear it",
         defaults,
         margin(5.0),
         margin(6.99),
         {{AlertName::LowMargin, true, low}}},
        {"7 dB clears it",
         defaults,
         margin(5.0),
         margin(7.0),
         {{AlertName::LowMargin, true, low}, {AlertName::LowMargin, false, back}}},
        {"rate at the limit is not low", rate, rateOf(4000), rateOf(5696), {}},
        {"rate just below the limit, then at it",
         rate,
         rateOf(3999.9),
         rateOf(4000),
         {{AlertName::LowRate, true, 0}, {AlertName::LowRate, false, back}}},
        {"no rate limit, no rate alert", defaults, rateOf(64), rateOf(5696), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<AlertInput> line;
        Every(line, 0, back, row.first);
        Every(line, back, 2 * back, row.then);
        EXPECT_EQ(Changes(row.limits, line), row.expected);
    }
}

// A flapping line fires one flapping alert and resolves it once, a whole
// quiet window after its last drop or resync; its short outages fire no
// DSL-down alert, and the zeros a down line reports no margin alert.
TEST(AlertRules, AFlappingLineFiresOnceAndResolvesOnce) {
    const AlertLimits limits;
    struct Row {
        const char* name;
        std::vector<AlertInput> line;
        std::int64_t fires, lastFlap;
    };
    std::vector<Row> rows;
    {
        // Down at every other 15 s for 10 minutes, renegotiating each time
        // it comes back, then steady for 40 minutes.
        Row row{"down every other 15 s", {}, 0, 0};
        double negotiations = 1;
        for (std::int64_t t = 0; t < 10 * kMinute; t += 15 * kSecond) {
            const bool down = (t / (15 * kSecond)) % 2 == 1;
            if (!down && t > 0)
                ++negotiations;
            if (t > 0)
                row.lastFlap = t; // a drop, or a resync
            for (std::int64_t s = t; s < t + 15 * kSecond; s += kSecond)
                row.line.push_back(down ? Down(s, negotiations) : Up(s, 12, negotiations));
        }
        // The third drop, before the third resync: at 15 s, 45 s, 75 s.
        row.fires = 75 * kSecond;
        ++negotiations;
        row.lastFlap = 10 * kMinute;
        Every(row.line, 10 * kMinute, 50 * kMinute,
              [&](std::int64_t t) { return Up(t, 12, negotiations); });
        rows.push_back(std::move(row));
    }
    {
        // A 20 s outage every 6 minutes for an hour: never more than three
        // within 15 minutes, and at times only two, yet one flapping line.
        // The counter does not move (a unit that counts only first links).
        // Drops at 1, 7, 13 ... 55 minutes.
        Row row{"down every 6 minutes", {}, 13 * kMinute, 55 * kMinute};
        for (std::int64_t t = 0; t < 90 * kMinute; t += kSecond) {
            const std::int64_t phase = (t - kMinute) % (6 * kMinute);
            const bool down = t >= kMinute && t < 61 * kMinute && phase < 20 * kSecond;
            row.line.push_back(down ? Down(t) : Up(t));
        }
        rows.push_back(std::move(row));
    }
    {
        // Up at every poll, but renegotiated between polls every 2 minutes.
        Row row{"resyncs between polls", {}, 6 * kMinute, 20 * kMinute};
        for (std::int64_t t = 0; t < 60 * kMinute; t += kSecond)
            row.line.push_back(Up(t, 12, 1 + double(std::min(t, 20 * kMinute) / (2 * kMinute))));
        rows.push_back(std::move(row));
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Changes(limits, row.line),
                  (std::vector<Change>{
                      {AlertName::Flapping, true, row.fires},
                      {AlertName::Flapping, false, row.lastFlap + limits.flapWindowMs}}));
    }
}

// A unit that restarted counts its negotiations from 0 again: a counter that
// goes down is no resync, and the count goes on from its new value; ticks
// without a reply between them change nothing.
TEST(AlertRules, ACounterThatGoesDownIsNoResync) {
    struct Row {
        std::vector<double> counts;
        bool fires;
    };
    const Row rows[] = {
        {{10, 11, 0, 1}, false},    // two resyncs and a restart
        {{10, 11, 0, 1, 2}, true},  // three resyncs
        {{10, 10, 0, 0, 10}, true}, // ten since the restart
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.counts));
        std::vector<AlertInput> line;
        std::int64_t t = 0;
        for (const double n : row.counts) {
            line.push_back(Up(t, 12, n));
            line.push_back(Away(t + kSecond));
            t += 2 * kSecond;
        }
        const std::vector<Change> changes = Changes(AlertLimits{}, line);
        EXPECT_EQ(changes.size(), row.fires ? 1u : 0u) << testing::PrintToString(changes);
        for (const Change& c : changes)
            EXPECT_EQ(c, (Change{AlertName::Flapping, true, t - 2 * kSecond}));
    }
}

// A margin hovering at the threshold: the first excursion fires once and
// stays firing while it hovers below the clearing level; a hover around the
// threshold itself never holds for the minute it takes; a second real
// excursion fires again.
TEST(AlertRules, AMarginHoveringAtTheThresholdFiresAtMostOncePerExcursion) {
    std::vector<AlertInput> line;
    // 70 s at 5.9 dB: fires at 60 s.
    Every(line, 0, 70 * kSecond, [](std::int64_t t) { return Up(t, 5.9); });
    // 10 minutes between 5.5 and 6.99 dB: stays firing, nothing new.
    const double hover[] = {5.5, 6.0, 6.5, 6.99, 6.2, 5.9};
    Every(line, 70 * kSecond, 11 * kMinute,
          [&](std::int64_t t) { return Up(t, hover[(t / kSecond) % 6]); });
    // Back at 7 dB: resolves.
    Every(line, 11 * kMinute, 12 * kMinute, [](std::int64_t t) { return Up(t, 7.0); });
    // 30 minutes around 6 dB, below for 50 s, above for a second, again.
    Every(line, 12 * kMinute, 42 * kMinute,
          [](std::int64_t t) { return Up(t, (t / kSecond) % 51 == 50 ? 6.05 : 5.95); });
    // Above for a second, then a second excursion: a minute at 5 dB.
    Every(line, 42 * kMinute, 42 * kMinute + kSecond, [](std::int64_t t) { return Up(t, 6.5); });
    Every(line, 42 * kMinute + kSecond, 44 * kMinute, [](std::int64_t t) { return Up(t, 5.0); });
    EXPECT_EQ(Changes(AlertLimits{}, line),
              (std::vector<Change>{{AlertName::LowMargin, true, 60 * kSecond},
                                   {AlertName::LowMargin, false, 11 * kMinute},
                                   {AlertName::LowMargin, true, 43 * kMinute + kSecond}}));
}

// A line that is down has no margin or rate to judge, whatever the unit
// reports for them: no margin or rate alert, and a down tick starts the
// minute below afresh.
TEST(AlertRules, ADownLineNeverFiresTheMarginOrRateAlert) {
    AlertLimits limits = WithRate(4000, 0);
    limits.dslDownMs = 365LL * 24 * 3600 * kSecond; // only the margin and the rate here
    struct Row {
        const char* name;
        std::vector<AlertInput> line;
    };
    std::vector<Row> rows;
    {
        Row row{"an hour down, reporting 0 dB and 0 kbit/s", {}};
        Every(row.line, 0, 60 * kMinute, [](std::int64_t t) { return Down(t); });
        rows.push_back(std::move(row));
    }
    {
        Row row{"an hour down, reporting no margin or rate", {}};
        Every(row.line, 0, 60 * kMinute, [](std::int64_t t) {
            AlertInput in = Down(t);
            in.noiseMarginDb.reset();
            in.dataRateKbps.reset();
            return in;
        });
        rows.push_back(std::move(row));
    }
    {
        // 40 s below, 10 s down, 40 s below: never a minute below while up.
        Row row{"low margin interrupted by outages", {}};
        for (std::int64_t t = 0; t < 60 * kMinute; t += kSecond)
            row.line.push_back(t % (50 * kSecond) < 40 * kSecond ? Up(t, 4.0) : Down(t));
        rows.push_back(std::move(row));
    }
    {
        Row row{"unknown link state, low margin", {}};
        Every(row.line, 0, 60 * kMinute, [](std::int64_t t) {
            AlertInput in = Up(t, 1.0, 1, 100);
            in.dslUp.reset();
            return in;
        });
        rows.push_back(std::move(row));
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Change& c : Changes(limits, row.line))
            EXPECT_TRUE(c.name != AlertName::LowMargin && c.name != AlertName::LowRate)
                << testing::PrintToString(c);
    }
}

// While a session has no link no poll tick comes; the watch ticks itself
// once a second, so a unit away from the start is unreachable after the
// limit, on the simulated clock.
TEST(AlertWatch, TicksItselfWhileTheSessionHasNoLink) {
    CFakeHost host;
    CSimulatedClock time;
    CCom com(host, time);
    std::int64_t now = 1'000'000;
    AlertLimits limits;
    limits.unreachableMs = 5 * kSecond;
    time.SetWallMs(now);
    record::AlertWatch watch({limits, &time});
    std::vector<Alert> alerts;
    QObject::connect(&watch, &record::AlertWatch::alert,
                     [&](const Alert& a) { alerts.push_back(a); });
    watch.Attach(com);
    time.Advance(5 * kSecond);
    EXPECT_TRUE(alerts.empty()); // the first own tick is at 1 s: 4 s unreachable
    time.Advance(kSecond);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].name, AlertName::Unreachable);
    EXPECT_TRUE(alerts[0].firing);
    EXPECT_EQ(alerts[0].timeMs, now + 6 * kSecond);
    EXPECT_EQ(alerts[0].value, 5.0);
    time.Advance(10 * kMinute);
    EXPECT_EQ(alerts.size(), 1u); // fired once
}

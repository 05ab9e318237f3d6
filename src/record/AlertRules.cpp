/*
 * Turns a stream of per-tick inputs into alert transitions. Each rule keeps its own timing state,
 * and Set records an alert only when a rule's on/off state actually changes, so each firing and
 * each resolve appears once. Tick runs the five rules in a fixed order on the same input. The
 * duration rules remember when their condition began and fire once it has lasted its limit.
 * Flapping counts DSL drops and rises in the negotiation count within a sliding window, and
 * resolves only after a whole window without either.
 */
#include "AlertRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace record {

namespace {

// One decimal place; for example, 6 gives "6.0" and 5.96 gives "6.0".
std::string OneDecimal(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

double Seconds(std::int64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

// For example, 30000 ms gives "30.0 s".
std::string SecondsText(std::int64_t ms) {
    return OneDecimal(Seconds(ms)) + " s";
}

} // namespace

const char* AlertWord(AlertName name) {
    switch (name) {
    case AlertName::Unreachable:
        return "unreachable";
    case AlertName::DslDown:
        return "dsl_down";
    case AlertName::Flapping:
        return "flapping";
    case AlertName::LowMargin:
        return "noise_margin_low";
    case AlertName::LowRate:
        return "data_rate_low";
    }
    // Reached only for a value outside the enumerators, such as a cast from an out-of-range int.
    return "unknown";
}

// A null reading leaves answered false and every optional empty, which the rules treat as a tick
// without a reply.
AlertInput AlertInputOf(std::int64_t timeMs, const UnitReading* reading) {
    AlertInput in;
    in.timeMs = timeMs;
    if (!reading)
        return in;
    in.answered = true;
    in.dslUp = reading->dslUp;
    in.noiseMarginDb = reading->dslNoiseMarginDb;
    in.dataRateKbps = reading->dslDataRateKbps;
    in.negotiations = reading->dslNegotiations;
    return in;
}

AlertRules::AlertRules(AlertLimits l) : limits(std::move(l)) {}

void AlertRules::Tick(const AlertInput& in, std::vector<Alert>& out) {
    Unreachable(in, out);
    DslDown(in, out);
    Flapping(in, out);
    LowMargin(in, out);
    LowRate(in, out);
}

void AlertRules::Set(AlertName name, bool on, const AlertInput& in, double value, double threshold,
                     std::string details, std::vector<Alert>& out) {
    // The per-name flag makes a call with the current state a no-op. A rule whose condition holds
    // over many ticks therefore emits firing only once.
    bool& state = firing[static_cast<int>(name)];
    if (state == on)
        return;
    state = on;
    out.push_back(Alert{name, on, in.timeMs, value, threshold, std::move(details)});
}

void AlertRules::Unreachable(const AlertInput& in, std::vector<Alert>& out) {
    const AlertName name = AlertName::Unreachable;
    if (in.answered) {
        // The resolve reports how long the silence lasted. For example, silence since 1000 and an
        // answer at 46000 gives 45.0 s.
        if (Firing(name) && unanswered.since) {
            const std::int64_t lasted = in.timeMs - *unanswered.since;
            Set(name, false, in, Seconds(lasted), Seconds(limits.unreachableMs),
                "the unit answered again after " + SecondsText(lasted), out);
        }
        unanswered.since.reset();
        return;
    }
    // The first unanswered tick only starts the clock. With the default limit of 30000, ticks at
    // 0, 10000, 20000 and 30000 fire on the fourth, where lasted is exactly 30000.
    if (!unanswered.since)
        unanswered.since = in.timeMs;
    const std::int64_t lasted = in.timeMs - *unanswered.since;
    if (!Firing(name) && lasted >= limits.unreachableMs)
        Set(name, true, in, Seconds(lasted), Seconds(limits.unreachableMs),
            "no complete reply from the unit for " + SecondsText(lasted), out);
}

void AlertRules::DslDown(const AlertInput& in, std::vector<Alert>& out) {
    // Only what the unit says counts: a unit that does not answer says
    // nothing about its line either way.
    if (!in.answered || !in.dslUp)
        return;
    const AlertName name = AlertName::DslDown;
    // An up report resolves a firing alert and clears the start time, so the next down period is
    // timed afresh.
    if (*in.dslUp) {
        if (Firing(name) && down.since) {
            const std::int64_t lasted = in.timeMs - *down.since;
            Set(name, false, in, Seconds(lasted), Seconds(limits.dslDownMs),
                "DSL link up again after " + SecondsText(lasted) + " down", out);
        }
        down.since.reset();
        return;
    }
    if (!down.since)
        down.since = in.timeMs;
    const std::int64_t lasted = in.timeMs - *down.since;
    if (!Firing(name) && lasted >= limits.dslDownMs)
        Set(name, true, in, Seconds(lasted), Seconds(limits.dslDownMs),
            "DSL link down for " + SecondsText(lasted), out);
}

void AlertRules::Flapping(const AlertInput& in, std::vector<Alert>& out) {
    const std::int64_t now = in.timeMs;
    // A drop is an up-to-down change between answered ticks that report dslUp. Other ticks leave
    // lastDslUp alone, so up, no reply, down still counts as a drop. A first report of down does
    // not count, through value_or(false).
    if (in.answered && in.dslUp) {
        if (lastDslUp.value_or(false) && !*in.dslUp) {
            drops.push_back(now);
            lastFlapMs = now;
        }
        lastDslUp = in.dslUp;
    }
    if (in.answered && in.negotiations) {
        // A count that went down is a unit that restarted, not a resync.
        if (lastNegotiations && *in.negotiations > *lastNegotiations) {
            // The counts are doubles; for example, 10 then 12.5 adds 2.
            const double more = std::floor(*in.negotiations - *lastNegotiations);
            if (more >= 1) {
                // Enough to fire is all that matters; a counter that leapt
                // cannot overflow the sum.
                const int n = static_cast<int>(std::min(more, double(limits.flapResyncs)));
                resyncs.emplace_back(now, n);
                resyncsInWindow += n;
                lastFlapMs = now;
            }
        }
        lastNegotiations = in.negotiations;
    }
    // In the window: less than its length ago.
    while (!drops.empty() && now - drops.front() >= limits.flapWindowMs)
        drops.pop_front();
    // resyncsInWindow stays equal to the sum of the counts still held in resyncs.
    while (!resyncs.empty() && now - resyncs.front().first >= limits.flapWindowMs) {
        resyncsInWindow -= resyncs.front().second;
        resyncs.pop_front();
    }

    const AlertName name = AlertName::Flapping;
    const std::string window = SecondsText(limits.flapWindowMs);
    if (!Firing(name)) {
        const int dropCount = static_cast<int>(drops.size());
        // When both counts qualify, drops supply the value and threshold. For example, 3 drops and
        // 5 resyncs report 3 against flapDrops.
        const bool byDrops = dropCount >= limits.flapDrops;
        if (byDrops || resyncsInWindow >= limits.flapResyncs)
            Set(name, true, in, byDrops ? dropCount : resyncsInWindow,
                byDrops ? limits.flapDrops : limits.flapResyncs,
                std::to_string(dropCount) + " drops and " + std::to_string(resyncsInWindow) +
                    " resyncs within " + window,
                out);
        // Returning here means the alert cannot fire and resolve on the same tick.
        return;
    }
    // Resolved only by a whole quiet window: a line that drops every few
    // minutes, fewer than K at a time, is still the same flapping line.
    if (lastFlapMs && now - *lastFlapMs >= limits.flapWindowMs)
        Set(name, false, in, 0, limits.flapDrops, "no drop or resync for " + window, out);
}

void AlertRules::LowMargin(const AlertInput& in, std::vector<Alert>& out) {
    if (!in.answered || !in.dslUp)
        return;
    // A line that is down has no margin to judge; the wait starts afresh
    // once it is up. A firing alert stays until a margin clears it.
    if (!*in.dslUp) {
        lowMargin.since.reset();
        return;
    }
    if (!in.noiseMarginDb)
        return;
    const AlertName name = AlertName::LowMargin;
    const double snm = *in.noiseMarginDb;
    const double below = limits.marginBelowDb;
    // Only the hysteresis level clears a firing alert. With below 6 and hysteresis 1, a margin of
    // 6.5 keeps it firing and 7.0 resolves it.
    if (Firing(name)) {
        const double clear = below + limits.marginHysteresisDb;
        if (snm >= clear)
            Set(name, false, in, snm, clear,
                "noise margin " + OneDecimal(snm) + " dB, back at " + OneDecimal(clear) +
                    " dB or above",
                out);
        return;
    }
    // A margin at or above the limit, while not firing, cancels any wait in progress.
    if (snm >= below) {
        lowMargin.since.reset();
        return;
    }
    if (!lowMargin.since)
        lowMargin.since = in.timeMs;
    const std::int64_t lasted = in.timeMs - *lowMargin.since;
    // With the default 60000, a first low tick at 0 starts the wait, and the first low tick at
    // 60000 or later fires.
    if (lasted >= limits.marginForMs)
        Set(name, true, in, snm, below,
            "noise margin " + OneDecimal(snm) + " dB, below " + OneDecimal(below) + " dB for " +
                SecondsText(lasted),
            out);
}

void AlertRules::LowRate(const AlertInput& in, std::vector<Alert>& out) {
    // The rule is off unless rateBelowKbps is set.
    if (!limits.rateBelowKbps || !in.answered || !in.dslUp)
        return;
    if (!*in.dslUp) {
        lowRate.since.reset();
        return;
    }
    if (!in.dataRateKbps)
        return;
    const AlertName name = AlertName::LowRate;
    const double rate = *in.dataRateKbps;
    const double below = *limits.rateBelowKbps;
    // Unlike the margin rule, there is no hysteresis: the threshold itself both clears the wait
    // and resolves.
    if (rate >= below) {
        lowRate.since.reset();
        if (Firing(name))
            Set(name, false, in, rate, below,
                "data rate " + OneDecimal(rate) + " kbit/s, back at " + OneDecimal(below) +
                    " kbit/s or above",
                out);
        return;
    }
    // While firing and still low, nothing changes until the rate reaches the threshold.
    if (Firing(name))
        return;
    if (!lowRate.since)
        lowRate.since = in.timeMs;
    const std::int64_t lasted = in.timeMs - *lowRate.since;
    // With the default rateForMs of 0, the first low tick fires at once.
    if (lasted >= limits.rateForMs)
        Set(name, true, in, rate, below,
            "data rate " + OneDecimal(rate) + " kbit/s, below " + OneDecimal(below) + " kbit/s",
            out);
}

} // namespace record

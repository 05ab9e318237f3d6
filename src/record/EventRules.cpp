/*
 * Turns a session's signals and each polled reading into events for the sink, each with the text
 * people read. Start clears what the readings last said and announces the run, with a gap note
 * first when the file already held a recording. Tick hands each complete reply to Derive, which
 * compares it with the remembered states; a missing reply opens a no-reply run, and the next
 * reply, a link drop or Stop closes that run with its count. Waiting and link drops record since
 * when the unit was away, and ConnectFinished reads that time to say how long a reconnect took.
 */
#include "EventRules.h"

#include "DiagLogic.h"
#include "Recording.h"
#include "TimeText.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace record {

// Numbers for people with one decimal, however large: no buffer to cut them.
std::string Number(double v) {
    // The 'f' format with precision 1 always writes exactly one decimal, so 12 becomes "12.0" and
    // 12.46 becomes "12.5", at any magnitude.
    return QString::number(v, 'f', 1).toStdString();
}

std::string DecibelText(double db) {
    return Number(db) + " dB";
}

namespace {

// Speed and duplex are unknown independently: speed 100 with duplex unset gives "100 Mbit/s,
// duplex unknown".
std::string EthMode(std::optional<int> speed, std::optional<bool> full) {
    return (speed ? std::to_string(*speed) + " Mbit/s" : std::string("speed unknown")) + ", " +
           (full ? (*full ? "full duplex" : "half duplex") : "duplex unknown");
}

std::string IsoText(std::int64_t ms) {
    return TimeText(ms, TimeStyle::Iso).toStdString();
}

// Empty when no start time was kept, so the sentence simply ends; otherwise the elapsed time from
// since to now is appended.
std::string After(const std::optional<std::int64_t>& sinceMs, std::int64_t nowMs) {
    return sinceMs ? " after " + LengthText(nowMs - *sinceMs) : std::string();
}

} // namespace

// waiting and awaySinceMs are not cleared, so a wait that began before this recording still ends
// in a reconnect message with its length. Every per-reading memory is cleared, so the first reply
// of the run is compared with nothing.
void EventRules::Start(Options opts, std::optional<std::int64_t> lastBeforeMs, std::int64_t nowMs) {
    options = std::move(opts);
    dslUp = ethUp = ethFull = std::nullopt;
    ethSpeed = std::nullopt;
    lff = std::nullopt;
    snmLow = false;
    identifyNext = true;
    noReplyRun = 0;
    lastSnm = std::nullopt;
    dslDownSinceMs = std::nullopt;
    // The gap event goes out before the started event.
    if (lastBeforeMs)
        Emit(kind::kGap,
             "nothing recorded from " + IsoText(*lastBeforeMs) + " to " + IsoText(nowMs));
    Emit(kind::kStarted, "recording " + options.port);
}

void EventRules::Stop() {
    EndNoReplyRun();
    Emit(kind::kStopped, "recording stopped");
}

void EventRules::ConnectFinished(const ConnectResult& result, std::int64_t nowMs) {
    switch (result.outcome) {
    // Whether this counts as a reconnect depends on the waiting flag set by WaitingChanged.
    // Setting identifyNext makes the next complete reply emit the unit's identity.
    case ConnectResult::Identified:
        Emit(waiting ? kind::kReconnected : kind::kConnected,
             waiting ? "the unit answered again on " + options.port + After(awaySinceMs, nowMs)
                     : "connected on " + options.port);
        waiting = false;
        awaySinceMs = std::nullopt;
        identifyNext = true;
        break;
    case ConnectResult::NoUnit:
        Emit(kind::kNoUnit, "no unit answered on " + options.port);
        break;
    case ConnectResult::OpenFailed:
        Emit(kind::kOpenFailed, options.port + " did not open: " + result.reason);
        break;
    }
}

// Only the first missing reply of a run emits kNoReply; later ones only count. For example, three
// misses followed by a reply give one kNoReply, then "3 ticks without a complete reply".
void EventRules::Tick(const UnitStatus* status, std::int64_t nowMs) {
    if (status) {
        const UnitReading r = ReadUnit(*status);
        // The run is closed before Derive, so its end event comes before any change that the reply
        // reveals.
        EndNoReplyRun();
        Derive(r, nowMs);
        // lastSnm keeps the raw margin even when Derive ignores it because DSL is down.
        lastSnm = r.dslNoiseMarginDb;
    } else if (noReplyRun++ == 0) {
        Emit(kind::kNoReply, "no complete reply");
    }
}

void EventRules::EndNoReplyRun() {
    if (noReplyRun == 0)
        return;
    const int run = std::exchange(noReplyRun, 0);
    Emit(kind::kNoReplyEnd,
         std::to_string(run) + (run == 1 ? " tick" : " ticks") + " without a complete reply");
}

void EventRules::Derive(const UnitReading& r, std::int64_t nowMs) {
    if (identifyNext) {
        identifyNext = false;
        Emit(kind::kIdentified, r.Shown("unit") + ", serial number " + r.Shown("serialNumber") +
                                    ", firmware " + r.Shown("softwareVersion"));
    }
    // A first value is news only when it is bad.
    if (r.dslUp && r.dslUp != dslUp && (dslUp || !*r.dslUp))
        Emit(*r.dslUp ? kind::kDslUp : kind::kDslDown,
             *r.dslUp ? (dslDownSinceMs ? "DSL link up again" + After(dslDownSinceMs, nowMs)
                                        : std::string("DSL link up")) +
                            (r.dslDataRateKbps ? ", " + Number(*r.dslDataRateKbps) + " kbit/s"
                                               : std::string())
                      : std::string("DSL link down"));
    if (r.dslUp) {
        // The down time is set only on the first down reading of a stretch. For example, down at
        // 1000 and again at 5000, then up at 9000, reports "up again" after 8000 ms.
        if (!*r.dslUp && !dslDownSinceMs)
            dslDownSinceMs = nowMs;
        else if (*r.dslUp)
            dslDownSinceMs = std::nullopt;
        dslUp = r.dslUp;
    }

    // The same first-value rule applies as for DSL. A mode change is reported only when both
    // readings are up and all four speed and duplex values are known.
    if (r.ethUp && r.ethUp != ethUp && (ethUp || !*r.ethUp))
        Emit(*r.ethUp ? kind::kEthUp : kind::kEthDown,
             *r.ethUp ? "Ethernet link up, " + EthMode(r.ethSpeedMbps, r.ethFullDuplex)
                      : std::string("Ethernet link down"));
    else if (r.ethUp.value_or(false) && ethUp.value_or(false) && r.ethSpeedMbps &&
             r.ethFullDuplex && ethSpeed && ethFull &&
             (r.ethSpeedMbps != ethSpeed || r.ethFullDuplex != ethFull))
        Emit(kind::kEthMode, "Ethernet " + EthMode(r.ethSpeedMbps, r.ethFullDuplex) +
                                 ", previously " + EthMode(ethSpeed, ethFull));
    // A reading that lacks a value leaves the remembered one in place. Speed and duplex are stored
    // only as a pair.
    if (r.ethUp)
        ethUp = r.ethUp;
    if (r.ethSpeedMbps && r.ethFullDuplex) {
        ethSpeed = r.ethSpeedMbps;
        ethFull = r.ethFullDuplex;
    }

    // A first LFF state of Ok is not reported; any later change is.
    if (r.lffState && r.lffState != lff && (lff || *r.lffState != LffState::Ok))
        Emit(kind::kLff, std::string("LFF ") + LffWord(*r.lffState) +
                             (lff ? std::string(", previously ") + LffWord(*lff) : std::string()));
    if (r.lffState)
        lff = r.lffState;

    // A line that is down reports no margin worth comparing.
    if (r.dslNoiseMarginDb && r.dslUp.value_or(true)) {
        const double snm = *r.dslNoiseMarginDb;
        // Good again only clear of the threshold; the margins are tenths of
        // a dB, the sum of the two settings may not be exactly one.
        const double okAt = options.snmThresholdDb + options.snmHysteresisDb;
        // With the defaults (threshold 6, hysteresis 1): 5.9 emits low, 6.5 stays low silently,
        // and 7.0 emits ok. A margin hovering near 6 alerts only once.
        if (!snmLow && snm < options.snmThresholdDb) {
            snmLow = true;
            Emit(kind::kSnmLow, "noise margin " + DecibelText(snm) + ", below " +
                                    DecibelText(options.snmThresholdDb));
        } else if (snmLow && snm >= okAt - 1e-9) {
            snmLow = false;
            Emit(kind::kSnmOk, "noise margin " + DecibelText(snm) + ", back at " +
                                   DecibelText(okAt) + " or above");
        }
    }
}

void EventRules::LinkDropped(const std::string& reason, std::int64_t nowMs) {
    EndNoReplyRun();
    // A second drop during the same absence keeps the earlier start time.
    if (!awaySinceMs)
        awaySinceMs = nowMs;
    Emit(kind::kDropped, "the link dropped: " + reason);
}

void EventRules::WaitingChanged(bool now, std::int64_t nowMs) {
    // The session stops waiting just before it announces the reconnect, so
    // the flag is cleared there.
    if (now && !waiting)
        Emit(kind::kWaiting, "waiting for the unit on " + options.port);
    // Repeated waiting signals keep the earliest away time. A false signal changes nothing here.
    if (now) {
        waiting = true;
        if (!awaySinceMs)
            awaySinceMs = nowMs;
    }
}

void EventRules::UnitChanged(const std::string& formerSerial, const std::string& serial) {
    Emit(kind::kUnitChanged,
         "another unit answered: serial number " + serial + ", previously " + formerSerial);
}

void EventRules::IdentityGarbled(int changes, std::int64_t spanMs) {
    // A garbled identity is stored under the same kind as a real unit change.
    Emit(kind::kUnitChanged, IdentityGarbledText(changes, spanMs));
}

void EventRules::LogFailed(LogChannel channel, const std::string& logPath,
                           const std::string& reason) {
    // Any channel other than Snm is named as the Ethernet log.
    Emit(kind::kLogFailed, std::string(channel == LogChannel::Snm ? "SNM log " : "Ethernet log ") +
                               logPath + ": " + reason + "; that log is off");
}

} // namespace record

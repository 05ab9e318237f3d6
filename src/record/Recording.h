#pragma once

#include "UnitReading.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A recording as its readers see it (export, the History window, the report):
// plain values loaded from the file, oldest first. The file itself is written
// only by the recorder.
namespace record {

// What the ids a tick carries stand for, as the file names them: a tick
// holds numbers only, so that millions of them stay small and cheap to read.
struct Names {
    std::map<std::int64_t, std::string> ports; // a port's id: its device path or text
    // A serial number's id (1, 2, ... as the file's units first carry
    // them): the number for people.
    std::map<std::int64_t, std::string> serials;

    // Empty for an id not named.
    const std::string& Port(std::int64_t id) const { return Find(ports, id); }
    const std::string& Serial(std::int64_t id) const { return Find(serials, id); }
    // Adds the names `more` has (a file's ids never change their names).
    void Merge(const Names& more) {
        ports.insert(more.ports.begin(), more.ports.end());
        serials.insert(more.serials.begin(), more.serials.end());
    }

  private:
    static const std::string& Find(const std::map<std::int64_t, std::string>& names,
                                   std::int64_t id) {
        static const std::string kNone;
        const auto it = names.find(id);
        return it == names.end() ? kNone : it->second;
    }
};

// One poll tick. Absent values where the unit sent nothing or the tick had
// no complete reply.
struct Tick {
    std::int64_t timeMs = 0; // UTC, milliseconds since the epoch
    std::int64_t portId = 0; // the port polled (Names::ports)
    int linkState = 0;       // LINK_STATE_OFFLINE ... LINK_STATE_ERROR
    bool complete = false;   // a complete reply arrived for this tick
    std::optional<double> noiseMarginDb;
    std::optional<double> dataRateKbps;
    std::optional<bool> dslUp;
    std::optional<bool> ethUp;
    std::optional<int> lffState; // 0 Ok, 1 local down, 2 remote down
    std::optional<double> negotiations; // the unit's DSL negotiation counter
    // The answering unit's serial number (Names::serials); 0 without a
    // reply or a number. Two ticks of one unit carry the same id.
    std::int64_t serialId = 0;
};

// The event kinds a recording holds. Stable words: scripts and the readers
// match on them.
namespace kind {
inline constexpr const char* kStarted = "started";        // recording began (or resumed)
inline constexpr const char* kStopped = "stopped";        // recording ended cleanly
inline constexpr const char* kGap = "gap";                // a reopened file: nothing recorded since
inline constexpr const char* kConnected = "connected";    // a unit answered the identification
inline constexpr const char* kOpenFailed = "open_failed"; // the port did not open
inline constexpr const char* kNoUnit = "no_unit";         // the port opened, no unit answered
inline constexpr const char* kIdentified = "identified";  // type, serial number, firmware
inline constexpr const char* kDropped = "dropped";        // the link dropped (reason)
inline constexpr const char* kWaiting = "waiting";        // waiting for the unit to come back
inline constexpr const char* kReconnected = "reconnected";
inline constexpr const char* kUnitChanged = "unit_changed"; // another unit answered
inline constexpr const char* kDslDown = "dsl_down";
inline constexpr const char* kDslUp = "dsl_up";
inline constexpr const char* kEthDown = "eth_down";
inline constexpr const char* kEthUp = "eth_up";
inline constexpr const char* kEthMode = "eth_mode";        // speed or duplex changed
inline constexpr const char* kLff = "lff";                 // LFF state changed
inline constexpr const char* kSnmLow = "snm_low";          // noise margin below the threshold
inline constexpr const char* kSnmOk = "snm_ok";            // back at or above it
inline constexpr const char* kNoReply = "no_reply";        // first tick of a run without a reply
inline constexpr const char* kNoReplyEnd = "no_reply_end"; // such a run ended: its length
inline constexpr const char* kLogFailed = "log_failed";    // a trend log line was not written
// The recorder deletes ticks older than some days ("ticks kept for the last
// 30 days"); their summaries and the events stay.
inline constexpr const char* kRetention = "retention";
// An alert rule fired or resolved: "<alert>: <details>".
inline constexpr const char* kAlertFiring = "alert_firing";
inline constexpr const char* kAlertResolved = "alert_resolved";
// The --on-alert command did not start, was killed at its time-out or failed.
inline constexpr const char* kAlertCommandFailed = "alert_command_failed";
} // namespace kind

struct Event {
    std::int64_t timeMs = 0;
    std::string kind;    // a stable word: "started", "dsl_down", "dropped", ...
    std::string details; // human text, may hold what the unit sent
};

// The times the readers take a row's at: 1970-01-01 to the end of 9999, UTC.
// A row outside (a damaged or foreign file) belongs nowhere on a time axis,
// and the arithmetic of times and their differences stays far from overflow.
inline constexpr std::int64_t kEarliestTimeMs = 0;
inline constexpr std::int64_t kLatestTimeMs = 253'402'300'799'999; // 9999-12-31T23:59:59.999Z
constexpr bool InTimeRange(std::int64_t ms) {
    return ms >= kEarliestTimeMs && ms <= kLatestTimeMs;
}

struct Recording {
    QString path;
    std::string port;    // the port of the newest tick
    std::string adapter; // what the system said of the port's adapter, if anything
    // The newest complete reply in full: identity, DIP switches, DSL and
    // Ethernet state for the report.
    std::optional<UnitReading> latest;
    std::vector<Tick> ticks;
    Names names; // of the ticks' ids
    std::vector<Event> events;
    // How many texts (a unit's field, a port's name, an event's words) held
    // more than kUnitTextLimit characters and were cut, marked, on reading.
    std::size_t cutTexts = 0;
};

} // namespace record

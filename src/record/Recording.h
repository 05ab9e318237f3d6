#pragma once

#include "UnitReading.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A recording as its readers see it (export, the History window, the report):
// plain values loaded from the file, oldest first. The file itself is written
// only by the recorder.
namespace record {

// One poll tick. Texts are the clean values `diag --json` prints; absent where
// the unit sent nothing or the tick had no complete reply.
struct Tick {
    std::int64_t timeMs = 0;  // UTC, milliseconds since the epoch
    std::string port;         // the device path or port text polled
    int linkState = 0;        // LINK_STATE_OFFLINE ... LINK_STATE_ERROR
    bool complete = false;    // a complete reply arrived for this tick
    std::optional<double> noiseMarginDb;
    std::optional<double> dataRateKbps;
    std::optional<bool> dslUp;
    std::optional<bool> ethUp;
    std::optional<int> lffState; // 0 Ok, 1 local down, 2 remote down
};

struct Event {
    std::int64_t timeMs = 0;
    std::string kind;    // a stable word: "started", "dsl_down", "dropped", ...
    std::string details; // human text, may hold what the unit sent
};

struct Recording {
    QString path;
    std::string port;    // the port of the newest tick
    std::string adapter; // what the system said of the port's adapter, if anything
    // The newest complete reply in full: identity, DIP switches, DSL and
    // Ethernet state for the report.
    std::optional<UnitReading> latest;
    std::vector<Tick> ticks;
    std::vector<Event> events;
};

} // namespace record

#pragma once

#include "Facts.h"
#include "Recording.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The summary of a recording, or of a window of it, as the report and
// `vkr-cli summary` state it: built on the facts, nowhere else.
namespace record {

struct Stats {
    std::optional<double> min, median, max;
};

struct Summary {
    Facts facts;
    std::size_t ticks = 0;         // ticks in the window
    std::size_t completeTicks = 0; // ... with a complete reply
    std::int64_t coveredMs = 0;    // the span less what was not recorded
    std::int64_t answeredMs = 0;   // the unit answered
    std::int64_t dslUpMs = 0;
    // Shares of coveredMs, outages included; absent when nothing is covered.
    std::optional<double> answeredShare, dslUpShare;
    std::int64_t outageMs = 0; // all outages together
    std::int64_t longestOutageMs = 0;
    std::map<std::string, int> outageCauses; // cause: how many
    // The DSL link's drops while the unit answered (facts.dslDown).
    std::int64_t dslDownMs = 0; // all together
    std::int64_t longestDslDownMs = 0;
    std::int64_t resyncs = 0;
    std::optional<double> resyncsPerHour; // over coveredMs
    // Over the ticks that saw DSL up: the margin a unit sends while DSL is
    // down is a placeholder, not a measurement.
    Stats noiseMarginDb, dataRateKbps;
};

Summary Summarize(const Recording& recording, std::optional<std::int64_t> fromMs = {},
                  std::optional<std::int64_t> toMs = {});

} // namespace record

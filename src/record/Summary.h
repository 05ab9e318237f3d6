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
    bool operator==(const Stats&) const = default;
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
    // The newest retention event's words ("ticks kept for the last 30
    // days"): older ticks were deleted, their summaries kept. Empty: all kept.
    std::string ticksKept;
    bool operator==(const Summary&) const = default;
};

// The summary built row by row, as FactsBuilder takes them, holding no row:
// the medians come from a count per distinct value (margins are tenths of a
// dB, rates whole kbit/s), so they are exact in little memory.
class SummaryBuilder {
  public:
    SummaryBuilder(std::int64_t firstMs, std::int64_t lastMs, std::optional<std::int64_t> fromMs,
                   std::optional<std::int64_t> toMs, std::size_t keep = SIZE_MAX);
    FactsBuilder& Builder() { return facts; }
    void Add(const Event& event);
    void Add(const Tick& tick);
    // Wholly inside the window or wholly outside (CondensedTicks' cuts).
    void Add(const Stretch& stretch);
    // No later row changes the summary: a reader may stop.
    bool Settled() const { return facts.Settled() && pastSpan; }
    // `names` names the ticks' ids.
    Summary Finish(const Names& names);

  private:
    FactsBuilder facts;
    std::optional<std::int64_t> toMs;
    Summary summary;
    std::map<double, std::int64_t> margins, rates;
    bool pastSpan = false;
};

Summary Summarize(const Recording& recording, std::optional<std::int64_t> fromMs = {},
                  std::optional<std::int64_t> toMs = {});

} // namespace record

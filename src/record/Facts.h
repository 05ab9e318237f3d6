#pragma once

#include "Buckets.h"
#include "Recording.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What happened during a recording, read from its ticks and events once, for
// every reader (the report, `vkr-cli summary`, ...): when the unit did not
// answer, when DSL was down, the resyncs, the time in each state and the
// units seen. Pure: no file, no clock.
namespace record {

// A stretch of time, start inclusive, end exclusive.
struct Interval {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::int64_t Length() const { return endMs - startMs; }
    bool operator==(const Interval&) const = default;
};

// A stretch during which the unit did not answer.
struct Outage : Interval {
    // The event kind that began it: "dropped", "no_reply", "no_unit",
    // "open_failed" or "waiting"; "connecting" for the wait at the start of
    // a recording's run, before a unit first answered.
    std::string cause;
    std::string details; // that event's words, if any
    bool operator==(const Outage&) const = default;
};

// The unit renegotiated its DSL link: its counter went up.
struct Resync {
    std::int64_t timeMs = 0; // the tick that saw the new count
    int count = 0;           // how many negotiations since the tick before
    bool operator==(const Resync&) const = default;
};

struct UnitSeen {
    std::string serial;
    std::int64_t firstMs = 0; // the first and last tick it answered
    std::int64_t lastMs = 0;
    bool operator==(const UnitSeen&) const = default;
};

// How the time covered was spent. The unit counts as answering from the
// moment it answered the connection, its DSL state from then taken from the
// first tick that reports one.
struct TimeInStates {
    std::int64_t dslUpMs = 0;      // the unit answered, DSL up
    std::int64_t dslDownMs = 0;    // the unit answered, DSL down
    std::int64_t dslUnknownMs = 0; // the unit answered, no tick said the DSL state
    std::int64_t awayMs = 0;       // the unit did not answer (outages)
    std::int64_t connectingMs = 0; // a run's start, before the first answer
    std::int64_t AnsweredMs() const { return dslUpMs + dslDownMs + dslUnknownMs; }
    std::int64_t CoveredMs() const { return AnsweredMs() + awayMs + connectingMs; }
    bool operator==(const TimeInStates&) const = default;
};

struct Facts {
    // The window asked for, cut to the recording: first to last tick or
    // event. Absent for an empty recording or a window beside it.
    std::optional<Interval> span;
    // Stretches inside the span in which nothing was recorded (the recorder
    // was stopped, or did not run): part of no state.
    std::vector<Interval> notRecorded;
    TimeInStates time;
    // Outages that began at a run's start with the wait for the unit
    // ("connecting") are in `outages` only when they held a failure (no
    // unit, the port did not open): a quick connect is no outage.
    std::vector<Outage> outages;
    std::vector<Interval> dslDown;
    std::vector<Resync> resyncs;
    // The counter went down, or another unit answered: no resync, a new count.
    int counterResets = 0;
    std::vector<UnitSeen> units; // in the order they first answered
    // A reader that holds at most so many rows per list (FactsBuilder's
    // `keep`) keeps the first ones and counts here those it left out; the
    // lists of DeriveFacts are whole.
    std::size_t outagesLeftOut = 0;
    std::size_t dslDownLeftOut = 0;
    std::size_t notRecordedLeftOut = 0;
    std::size_t resyncsLeftOut = 0;
    std::size_t OutageCount() const { return outages.size() + outagesLeftOut; }
    std::size_t DslDownCount() const { return dslDown.size() + dslDownLeftOut; }
    bool operator==(const Facts&) const = default;
};

// What an event says of the unit answering: it began an outage (the unit
// stopped answering: "dropped", "waiting", "no_unit", "open_failed",
// "no_reply"), ended one (it answered: "connected", "reconnected",
// "no_reply_end"), or neither.
enum class PresenceChange { None, Lost, Answered };
PresenceChange PresenceChangeOf(const std::string& kind);

// The outage under way, followed event by event, as the facts count it: for
// a status line that keeps no recording.
class PresenceFollower {
  public:
    void Add(const Event& event);
    // The running outage, its endMs unset; none while the unit answers or
    // before it was first lost.
    const std::optional<Outage>& Away() const { return away; }

  private:
    std::optional<Outage> away;
};

// The order the facts take a recording's rows in: by time, and at one time
// the events first (a run's start, a connect), except that a stop ends the
// ticks of its moment. True when `event` comes before a tick at `tickMs`.
bool EventBeforeTick(const Event& event, std::int64_t tickMs);

// The first and last time of a loaded recording (ticks and events, each in
// time order); nullopt when it holds nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> LoadedSpan(const Recording& recording);

// Hands a loaded recording's rows to `builder` (Add(const Event&),
// Add(const Tick&)) in the order EventBeforeTick gives.
template <class Builder>
void FeedInOrder(const Recording& recording, Builder& builder) {
    const auto& ticks = recording.ticks;
    const auto& events = recording.events;
    std::size_t i = 0, j = 0;
    while (i < ticks.size() || j < events.size()) {
        if (j < events.size() && (i == ticks.size() || EventBeforeTick(events[j], ticks[i].timeMs)))
            builder.Add(events[j++]);
        else
            builder.Add(ticks[i++]);
    }
}

class Walk;

// The facts built row by row, in the order EventBeforeTick gives, holding no
// row: a year of ticks in the memory of a few lists. `firstMs` and `lastMs`
// are the recording's first and last row. Each outage, DSL-down stretch and
// resync is handed to its hook (cut to the window) as it becomes known,
// whether or not the list keeps it.
class FactsBuilder {
  public:
    FactsBuilder(std::int64_t firstMs, std::int64_t lastMs, std::optional<std::int64_t> fromMs,
                 std::optional<std::int64_t> toMs, std::size_t keep = SIZE_MAX);
    ~FactsBuilder();
    FactsBuilder(const FactsBuilder&) = delete;
    FactsBuilder& operator=(const FactsBuilder&) = delete;

    // The window cut to the recording; none when it lies beside it (then
    // no row is needed and Finish gives empty facts).
    const std::optional<Interval>& Span() const { return span; }
    // Whether a tick at `t` counts as inside the window.
    bool Inside(std::int64_t t) const;
    void Add(const Event& event);
    void Add(const Tick& tick);
    // Its rows: the ticks between change nothing the facts read.
    void Add(const Stretch& stretch);
    // No later row can change the window's facts: a reader may stop.
    bool Settled() const;
    // `names` names the ticks' ids.
    Facts Finish(const Names& names);

    std::function<void(const Outage&)> onOutage;
    std::function<void(const Interval&)> onDslDown;
    std::function<void(const Resync&)> onResync;
    std::function<void(const Interval&)> onNotRecorded;

  private:
    friend class Walk;
    std::optional<Interval> span;
    std::optional<std::int64_t> toMs;
    std::size_t keep;
    Facts facts;
    std::unique_ptr<Walk> walk;
};

// The facts of the recording within [fromMs, toMs): intervals are cut at the
// window's edges; what came before the window decides the state it opens in.
Facts DeriveFacts(const Recording& recording, std::optional<std::int64_t> fromMs = {},
                  std::optional<std::int64_t> toMs = {});

} // namespace record

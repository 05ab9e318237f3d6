/*
 * Derives a recording's facts from its events and ticks fed in time order: time spent in each
 * state, outages, DSL-down stretches, unrecorded holes, resyncs, counter resets and units seen.
 * FactsBuilder clips the recording's first and last moments to an optional window and hands each
 * row to Walk. Walk is a four-state machine that writes each stretch out when it ends, clipped to
 * the span, adding to the time totals and passing it to optional callbacks and a capped list.
 * Finish closes the open stretch and names the units; Settled tells a caller when no later row can
 * change the span. PresenceFollower shares PresenceChangeOf to keep the current outage's cause.
 */
#include "Facts.h"

#include "Buckets.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace record {

// One pass over the rows in time order. The unit is in one of four states;
// each stretch is written out when it ends, so that a wait at a run's start
// can still turn into an outage when a failure says why it lasted. What is
// written out is cut to the builder's span and counted there at once.
class Walk {
  public:
    explicit Walk(FactsBuilder& b) : builder(b) {}

    // StartRun also runs when the state is None, meaning the first row or any row after a stop. On
    // the very first row last is empty, so no hole is recorded. After a stop at 5000, a row at
    // 9000 records 5000 to 9000 as not recorded. Every run begins as Connecting.
    void Row(std::int64_t t, const Event* event, const Tick* tick) {
        const bool runStart =
            event && (event->kind == kind::kStarted || event->kind == kind::kGap);
        if (runStart || state == State::None)
            StartRun(t);
        if (event)
            OnEvent(t, *event);
        else
            OnTick(t, *tick);
        last = t;
    }

    void Finish() {
        // Closes the open stretch at the last row's time. With no rows at all, nothing is written.
        if (last)
            End(*last);
    }

    // Past the span's end and nothing open that a later row could still
    // name: a wait at a run's start may turn into an outage, a stretch of
    // unknown DSL state takes the state of the first tick that says it.
    bool Settled() const {
        // A row past the end can still rewrite what lies inside the span in two cases. A
        // Connecting stretch may become an outage, and a Present stretch with unknown DSL takes
        // its state from a later tick. Settled is therefore false while either holds.
        return last && *last > builder.span->endMs && state != State::Connecting &&
               !(state == State::Present && dsl == Dsl::Unknown);
    }

    std::optional<std::int64_t> last;
    // The units seen by their serial numbers' ids, named when finished.
    struct Seen {
        std::int64_t serialId = 0;
        std::int64_t firstMs = 0, lastMs = 0;
    };
    std::vector<Seen> units;

  private:
    enum class State { None, Connecting, Away, Present };
    enum class Dsl { Unknown, Up, Down };
    enum class Stretch { DslUp, DslDown, DslUnknown, Away, Connecting };

    // The part of `at` inside the span, if any.
    std::optional<Interval> Cut(Interval at) const {
        // With a span of 100 to 200, a stretch from 50 to 150 becomes 100 to 150. A stretch from
        // 210 to 250, or any zero-length piece, yields nothing.
        at.startMs = std::max(at.startMs, builder.span->startMs);
        at.endMs = std::min(at.endMs, builder.span->endMs);
        return at.endMs > at.startMs ? std::optional<Interval>(at) : std::nullopt;
    }

    template <class T> void Keep(std::vector<T>& list, std::size_t& leftOut, T item) {
        // At most builder.keep items are listed; each further one only increments the left-out
        // count.
        if (list.size() < builder.keep)
            list.push_back(std::move(item));
        else
            ++leftOut;
    }

    void Add(std::int64_t from, std::int64_t to, Stretch what) {
        const std::optional<Interval> at = Cut({from, to});
        if (!at)
            return;
        TimeInStates& time = builder.facts.time;
        const std::int64_t length = at->Length();
        switch (what) {
        case Stretch::DslUp:
            time.dslUpMs += length;
            break;
        case Stretch::DslDown:
            time.dslDownMs += length;
            break;
        case Stretch::DslUnknown:
            time.dslUnknownMs += length;
            break;
        case Stretch::Away:
            time.awayMs += length;
            break;
        case Stretch::Connecting:
            time.connectingMs += length;
            break;
        }
    }

    void NotRecorded(std::int64_t from, std::int64_t to) {
        const std::optional<Interval> at = Cut({from, to});
        if (!at)
            return;
        // The callback sees every clipped interval, including those left out of the full list.
        if (builder.onNotRecorded)
            builder.onNotRecorded(*at);
        Keep(builder.facts.notRecorded, builder.facts.notRecordedLeftOut, *at);
    }

    void DslDown(std::int64_t from, std::int64_t to) {
        const std::optional<Interval> at = Cut({from, to});
        if (!at)
            return;
        if (builder.onDslDown)
            builder.onDslDown(*at);
        Keep(builder.facts.dslDown, builder.facts.dslDownLeftOut, *at);
    }

    void AnOutage(std::int64_t from, std::int64_t to) {
        const std::optional<Interval> at = Cut({from, to});
        if (!at)
            return;
        Outage o{*at, cause, details};
        if (builder.onOutage)
            builder.onOutage(o);
        Keep(builder.facts.outages, builder.facts.outagesLeftOut, std::move(o));
    }

    void StartRun(std::int64_t t) {
        // The previous run ends at its last row. The hole is recorded only when time actually
        // passed before this run starts.
        if (last) {
            End(*last);
            if (t > *last)
                NotRecorded(*last, t);
        }
        state = State::Connecting;
        since = t;
    }

    // Writes out the stretch that ends at `t`.
    void End(std::int64_t t) {
        // A Present stretch adds its time under the DSL state from dslSince, which is the last DSL
        // change, not from arrival. Outages and DSL-down stretches are reported only with positive
        // length. The state is left as None, so callers set the next state afterwards.
        switch (state) {
        case State::Present:
            Add(dslSince, t,
                dsl == Dsl::Up     ? Stretch::DslUp
                : dsl == Dsl::Down ? Stretch::DslDown
                                   : Stretch::DslUnknown);
            if (dsl == Dsl::Down && t > dslSince)
                DslDown(dslSince, t);
            break;
        case State::Away:
            Add(since, t, Stretch::Away);
            if (t > since)
                AnOutage(since, t);
            break;
        case State::Connecting:
            Add(since, t, Stretch::Connecting);
            break;
        case State::None:
            break;
        }
        state = State::None;
    }

    void Present(std::int64_t t) {
        // An answer while already present changes nothing, so the DSL stretch runs on.
        if (state == State::Present)
            return;
        End(t);
        state = State::Present;
        since = dslSince = t;
        dsl = Dsl::Unknown;
    }

    void Away(std::int64_t t, const std::string& why, const std::string& words) {
        if (state == State::Away)
            return; // the first word on an outage is its cause
        // The start time stays at the run's start. A run beginning at 1000 with a drop at 4000
        // gives an outage from 1000, caused by the drop.
        if (state == State::Connecting) {
            // The wait since the run began was an outage after all.
            state = State::Away;
            cause = why;
            details = words;
            return;
        }
        End(t);
        state = State::Away;
        since = t;
        cause = why;
        details = words;
    }

    void OnEvent(std::int64_t t, const Event& e) {
        switch (PresenceChangeOf(e.kind)) {
        case PresenceChange::Answered:
            Present(t);
            break;
        case PresenceChange::Lost:
            Away(t, e.kind, e.details);
            break;
        case PresenceChange::None:
            // After a stop the state is None, so the next row starts a new run via Row.
            if (e.kind == kind::kStopped)
                End(t);
            break;
        }
    }

    void OnTick(std::int64_t t, const Tick& tick) {
        // An incomplete tick opens an outage caused by no reply, unless one is already open, since
        // the first cause stands.
        if (!tick.complete) {
            Away(t, kind::kNoReply, "no complete reply");
            return;
        }
        Present(t);
        if (tick.dslUp) {
            const Dsl now = *tick.dslUp ? Dsl::Up : Dsl::Down;
            if (dsl == Dsl::Unknown) {
                // Known from the moment the unit answered.
                dsl = now;
            } else if (dsl != now) {
                // A DSL flip writes out the old DSL stretch and restarts Present at t with the new
                // state.
                End(t);
                state = State::Present;
                since = dslSince = t;
                dsl = now;
            }
        }
        if (tick.serialId) {
            // When the serial changes while a count is known, it counts as a counter reset and the
            // count is forgotten. The new unit's first value is then not taken as a resync. Units
            // are only listed for times inside the span.
            if (serialId && tick.serialId != serialId && count) {
                Reset(t);
                count.reset();
            }
            serialId = tick.serialId;
            if (builder.Inside(t)) {
                const auto it = std::find_if(units.begin(), units.end(), [&](const Seen& u) {
                    return u.serialId == tick.serialId;
                });
                if (it == units.end())
                    units.push_back({tick.serialId, t, t});
                else
                    it->lastMs = t;
            }
        }
        if (tick.negotiations) {
            const double n = *tick.negotiations;
            // A rise in the counter is a resync burst. A count of 4 followed by 7 gives Resync{t,
            // 3}, clamped to int's maximum. A fall counts as a reset. The count survives outages,
            // so negotiations made while away show up at the next complete tick.
            if (count && n > *count) {
                const Resync r{
                    t, int(std::min(n - *count, double(std::numeric_limits<int>::max())))};
                if (builder.Inside(t)) {
                    if (builder.onResync)
                        builder.onResync(r);
                    Keep(builder.facts.resyncs, builder.facts.resyncsLeftOut, r);
                }
            } else if (count && n < *count) {
                Reset(t);
            }
            count = n;
        }
    }

    void Reset(std::int64_t t) {
        // Counter resets are counted only inside the span.
        if (builder.Inside(t))
            ++builder.facts.counterResets;
    }

    FactsBuilder& builder;
    State state = State::None;
    std::int64_t since = 0;
    Dsl dsl = Dsl::Unknown;
    std::int64_t dslSince = 0;
    std::string cause, details;
    std::int64_t serialId = 0;
    std::optional<double> count;
};

bool EventBeforeTick(const Event& e, std::int64_t tickMs) {
    // At the same millisecond an event is placed before a tick, except a stop event, which goes
    // after so the tick at that moment still belongs to the run.
    return e.timeMs < tickMs || (e.timeMs == tickMs && e.kind != kind::kStopped);
}

FactsBuilder::FactsBuilder(std::int64_t firstMs, std::int64_t lastMs,
                           std::optional<std::int64_t> fromMs, std::optional<std::int64_t> to,
                           std::size_t keepRows)
    : toMs(to), keep(keepRows), walk(std::make_unique<Walk>(*this)) {
    // The span is the recording's extent intersected with the window. A recording from 1000 to
    // 5000 with from set to 6000 gets no span, and every later Add and Finish does nothing.
    const std::int64_t from = std::max(fromMs.value_or(firstMs), firstMs);
    const std::int64_t end = std::min(toMs.value_or(lastMs), lastMs);
    if (from <= end)
        span = Interval{from, end};
}

FactsBuilder::~FactsBuilder() = default;

bool FactsBuilder::Inside(std::int64_t t) const {
    // A window's end is exclusive; the recording's own last moment is in.
    return span && t >= span->startMs &&
           (t < span->endMs || (t == span->endMs && (!toMs || t < *toMs)));
}

void FactsBuilder::Add(const Event& event) {
    if (span)
        walk->Row(event.timeMs, &event, nullptr);
}

void FactsBuilder::Add(const Tick& tick) {
    if (span)
        walk->Row(tick.timeMs, nullptr, &tick);
}

void FactsBuilder::Add(const Stretch& stretch) {
    if (!span)
        return;
    // A stretch's rows are walked one by one, just like single ticks.
    for (const Tick& row : stretch.rows)
        walk->Row(row.timeMs, nullptr, &row);
}

bool FactsBuilder::Settled() const {
    return !span || walk->Settled();
}

Facts FactsBuilder::Finish(const Names& names) {
    if (!span)
        return {};
    walk->Finish();
    facts.span = span;
    // Units are named only now, through names.Serial on their serial ids.
    for (const Walk::Seen& u : walk->units)
        facts.units.push_back({names.Serial(u.serialId), u.firstMs, u.lastMs});
    walk->units.clear();
    return std::move(facts);
}

PresenceChange PresenceChangeOf(const std::string& k) {
    // The end of a no-reply run counts as the unit answering.
    if (k == kind::kConnected || k == kind::kReconnected || k == kind::kNoReplyEnd)
        return PresenceChange::Answered;
    if (k == kind::kDropped || k == kind::kWaiting || k == kind::kNoUnit ||
        k == kind::kOpenFailed || k == kind::kNoReply)
        return PresenceChange::Lost;
    return PresenceChange::None;
}

void PresenceFollower::Add(const Event& e) {
    switch (PresenceChangeOf(e.kind)) {
    case PresenceChange::Answered:
        away.reset();
        break;
    case PresenceChange::Lost:
        // The outage's end is left at 0. Started and stopped clear it because a run boundary ends
        // any absence.
        if (!away) // the first word on an outage is its cause
            away = Outage{{e.timeMs, 0}, e.kind, e.details};
        break;
    case PresenceChange::None:
        if (e.kind == kind::kStopped || e.kind == kind::kStarted)
            away.reset();
        break;
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> LoadedSpan(const Recording& recording) {
    const auto& ticks = recording.ticks;
    const auto& events = recording.events;
    if (ticks.empty() && events.empty())
        return std::nullopt;
    // Both lists are in time order.
    const std::int64_t firstMs =
        std::min(ticks.empty() ? events.front().timeMs : ticks.front().timeMs,
                 events.empty() ? ticks.front().timeMs : events.front().timeMs);
    const std::int64_t lastMs =
        std::max(ticks.empty() ? events.back().timeMs : ticks.back().timeMs,
                 events.empty() ? ticks.back().timeMs : events.back().timeMs);
    return std::pair{firstMs, lastMs};
}

Facts DeriveFacts(const Recording& recording, std::optional<std::int64_t> fromMs,
                  std::optional<std::int64_t> toMs) {
    const auto span = LoadedSpan(recording);
    if (!span)
        return {};
    // The default row cap applies. The result is empty when the recording holds nothing or the
    // window misses it.
    FactsBuilder builder(span->first, span->second, fromMs, toMs);
    if (!builder.Span())
        return {};
    FeedInOrder(recording, builder);
    return builder.Finish(recording.names);
}

} // namespace record

#include "Facts.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace record {

namespace {

enum class Stretch { DslUp, DslDown, DslUnknown, Away, Connecting };

struct Piece {
    Interval at;
    Stretch what;
};

// One pass over the rows in time order. The unit is in one of four states;
// each stretch is written out when it ends, so that a wait at a run's start
// can still turn into an outage when a failure says why it lasted.
class Walk {
  public:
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
        if (last)
            End(*last);
    }

    std::optional<std::int64_t> last;
    std::vector<Piece> pieces;
    std::vector<Outage> outages;
    std::vector<Interval> dslDown;
    std::vector<Interval> notRecorded;
    std::vector<Resync> resyncs;
    std::vector<std::int64_t> resets;
    std::vector<UnitSeen> units;
    // Which tick times count for resyncs and units.
    std::function<bool(std::int64_t)> inside;

  private:
    enum class State { None, Connecting, Away, Present };
    enum class Dsl { Unknown, Up, Down };

    void Add(std::int64_t from, std::int64_t to, Stretch what) {
        if (to > from)
            pieces.push_back({{from, to}, what});
    }

    void StartRun(std::int64_t t) {
        if (last) {
            End(*last);
            if (t > *last)
                notRecorded.push_back({*last, t});
        }
        state = State::Connecting;
        since = t;
    }

    // Writes out the stretch that ends at `t`.
    void End(std::int64_t t) {
        switch (state) {
        case State::Present:
            Add(dslSince, t,
                dsl == Dsl::Up     ? Stretch::DslUp
                : dsl == Dsl::Down ? Stretch::DslDown
                                   : Stretch::DslUnknown);
            if (dsl == Dsl::Down && t > dslSince)
                dslDown.push_back({dslSince, t});
            break;
        case State::Away:
            Add(since, t, Stretch::Away);
            if (t > since)
                outages.push_back({{since, t}, cause, details});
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
            if (e.kind == kind::kStopped)
                End(t);
            break;
        }
    }

    void OnTick(std::int64_t t, const Tick& tick) {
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
                End(t);
                state = State::Present;
                since = dslSince = t;
                dsl = now;
            }
        }
        if (!tick.serial.empty()) {
            if (!serial.empty() && tick.serial != serial && count) {
                resets.push_back(t);
                count.reset();
            }
            serial = tick.serial;
            if (inside(t)) {
                const auto it = std::find_if(units.begin(), units.end(), [&](const UnitSeen& u) {
                    return u.serial == tick.serial;
                });
                if (it == units.end())
                    units.push_back({tick.serial, t, t});
                else
                    it->lastMs = t;
            }
        }
        if (tick.negotiations) {
            const double n = *tick.negotiations;
            if (count && n > *count)
                resyncs.push_back(
                    {t, int(std::min(n - *count, double(std::numeric_limits<int>::max())))});
            else if (count && n < *count)
                resets.push_back(t);
            count = n;
        }
    }

    State state = State::None;
    std::int64_t since = 0;
    Dsl dsl = Dsl::Unknown;
    std::int64_t dslSince = 0;
    std::string cause, details;
    std::string serial;
    std::optional<double> count;
};

bool EndsTheRow(const Event& e) {
    return e.kind == kind::kStopped;
}

} // namespace

PresenceChange PresenceChangeOf(const std::string& k) {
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
        if (!away) // the first word on an outage is its cause
            away = Outage{{e.timeMs, 0}, e.kind, e.details};
        break;
    case PresenceChange::None:
        if (e.kind == kind::kStopped || e.kind == kind::kStarted)
            away.reset();
        break;
    }
}

Facts DeriveFacts(const Recording& recording, std::optional<std::int64_t> fromMs,
                  std::optional<std::int64_t> toMs) {
    Facts facts;
    const auto& ticks = recording.ticks;
    const auto& events = recording.events;
    if (ticks.empty() && events.empty())
        return facts;
    // Both lists are in time order.
    const std::int64_t firstMs =
        std::min(ticks.empty() ? events.front().timeMs : ticks.front().timeMs,
                 events.empty() ? ticks.front().timeMs : events.front().timeMs);
    const std::int64_t lastMs =
        std::max(ticks.empty() ? events.back().timeMs : ticks.back().timeMs,
                 events.empty() ? ticks.back().timeMs : events.back().timeMs);
    const std::int64_t from = std::max(fromMs.value_or(firstMs), firstMs);
    const std::int64_t to = std::min(toMs.value_or(lastMs), lastMs);
    if (from > to)
        return facts;
    // A window's end is exclusive; the recording's own last moment is in.
    const auto inside = [&](std::int64_t t) {
        return t >= from && (t < to || (t == to && (!toMs || t < *toMs)));
    };
    Walk walk;
    walk.inside = inside;
    // Ticks and events in time order; at one time the events first (a run's
    // start, a connect), except that a stop ends the ticks of its moment.
    std::size_t i = 0, j = 0;
    while (i < ticks.size() || j < events.size()) {
        const bool takeEvent =
            j < events.size() &&
            (i == ticks.size() || events[j].timeMs < ticks[i].timeMs ||
             (events[j].timeMs == ticks[i].timeMs && !EndsTheRow(events[j])));
        if (takeEvent) {
            walk.Row(events[j].timeMs, &events[j], nullptr);
            ++j;
        } else {
            walk.Row(ticks[i].timeMs, nullptr, &ticks[i]);
            ++i;
        }
    }
    walk.Finish();

    facts.span = Interval{from, to};
    // The part of `at` inside the span, if any.
    const auto cut = [&](Interval at) -> std::optional<Interval> {
        at.startMs = std::max(at.startMs, from);
        at.endMs = std::min(at.endMs, to);
        return at.endMs > at.startMs ? std::optional<Interval>(at) : std::nullopt;
    };
    for (const Piece& piece : walk.pieces) {
        const std::optional<Interval> at = cut(piece.at);
        if (!at)
            continue;
        const std::int64_t length = at->Length();
        switch (piece.what) {
        case Stretch::DslUp:
            facts.time.dslUpMs += length;
            break;
        case Stretch::DslDown:
            facts.time.dslDownMs += length;
            break;
        case Stretch::DslUnknown:
            facts.time.dslUnknownMs += length;
            break;
        case Stretch::Away:
            facts.time.awayMs += length;
            break;
        case Stretch::Connecting:
            facts.time.connectingMs += length;
            break;
        }
    }
    for (const Outage& outage : walk.outages)
        if (const std::optional<Interval> at = cut(outage)) {
            Outage o = outage;
            static_cast<Interval&>(o) = *at;
            facts.outages.push_back(std::move(o));
        }
    for (const Interval& down : walk.dslDown)
        if (const std::optional<Interval> at = cut(down))
            facts.dslDown.push_back(*at);
    for (const Interval& gap : walk.notRecorded)
        if (const std::optional<Interval> at = cut(gap))
            facts.notRecorded.push_back(*at);
    for (const Resync& resync : walk.resyncs)
        if (inside(resync.timeMs))
            facts.resyncs.push_back(resync);
    facts.counterResets =
        int(std::count_if(walk.resets.begin(), walk.resets.end(), inside));
    facts.units = std::move(walk.units);
    return facts;
}

} // namespace record

/*
 * Turns a session's replies into ticks for AlertRules and emits every alert a tick fires. Attach
 * links the port's sampled and link-state signals. A complete sample becomes a reading tick; an
 * incomplete one, or the one-second idle timer, becomes an empty tick. The idle timer runs only
 * while the link is neither online nor in error.
 */
#include "AlertWatch.h"

#include <utility>

namespace record {

AlertWatch::AlertWatch(Options opts, QObject* parent)
    : QObject(parent), options(std::move(opts)), rules(options.limits) {
    // The injected clock makes the idle timer when set, else the system clock; Now reads the same
    // choice.
    CClock& clock = options.clock ? *options.clock : SystemClock();
    idle = clock.MakeTimer(
        kIdleTickMs, false, [this] { NotAnswered(); }, CClock::Precision::Coarse);
}

AlertWatch::~AlertWatch() = default;

std::int64_t AlertWatch::Now() const {
    return (options.clock ? *options.clock : SystemClock()).WallMs();
}

void AlertWatch::Attach(CCom& com) {
    connect(&com, &CCom::sampled, this, [this](const UnitStatus& status, bool complete) {
        if (complete)
            Answered(ReadUnit(status));
        else
            NotAnswered();
    });
    connect(&com, &CCom::linkStateChanged, this, &AlertWatch::LinkState);
    // Applies the link state at hand at once, so the idle timer is right before the first change
    // signal arrives.
    LinkState(com.State());
}

void AlertWatch::LinkState(::LinkState state) {
    // Online or answering badly, the session's own ticks come.
    if (state == LINK_STATE_ONLINE || state == LINK_STATE_ERROR)
        idle->Stop();
    else if (!idle->Active())
        idle->Start();
}

void AlertWatch::Answered(const UnitReading& reading) {
    // The serial changes only when Clean gives a value that is true; otherwise the last known
    // serial stands.
    if (reading.Clean("serialNumber") && *reading.Clean("serialNumber"))
        serial = reading.Shown("serialNumber");
    Feed(AlertInputOf(Now(), &reading));
}

void AlertWatch::NotAnswered() {
    Feed(AlertInputOf(Now(), nullptr));
}

void AlertWatch::Feed(const AlertInput& in) {
    // Cleared first so that each tick emits only the alerts it fired itself.
    fired.clear();
    rules.Tick(in, fired);
    for (const Alert& a : fired)
        emit alert(a);
}

} // namespace record

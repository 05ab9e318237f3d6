/*
 * Writes a recording while a session polls. Start opens the writer, starts a coarse once-a-second
 * timer that syncs the file and upgrades its summaries, and starts the EventRules, whose events
 * come back through Record; the session's signals, connected by Attach, feed those rules. Each
 * poll writes a tick, then shows it to the rules, syncs, does a slice of upgrade and prunes old
 * ticks. With discardWithoutTicks, events are held in memory until the first tick writes them, and
 * a stop or failure before any tick discards the file. Every write failure goes through Check,
 * which closes or discards the file and emits failed.
 */
#include "Recorder.h"

#include "Errors.h"

#include <algorithm>
#include <utility>

namespace record {

Recorder::Recorder(QObject* parent) : QObject(parent) {}

Recorder::~Recorder() {
    Stop();
}

std::int64_t Recorder::Now() const {
    return (options.clock ? *options.clock : SystemClock()).WallMs();
}

bool Recorder::Start(const QString& file, Options opts, QString* error) {
    // A running recording is closed before the options, path and counters are replaced.
    Stop();
    options = std::move(opts);
    path = file;
    ticks = events = 0;
    held.clear();
    if (!writer.Open(path, error))
        return false;
    CClock& clock = options.clock ? *options.clock : SystemClock();
    // Runs whether or not ticks come; each pass checks the writer is still open, since a failure
    // may have closed it.
    fileCheck = clock.MakeTimer(
        1000, false,
        [this] {
            if (writer.IsOpen())
                Check(writer.SyncIfDue(Now()));
            // Also while no tick comes (a unit away).
            Upgrade();
        },
        CClock::Precision::Coarse);
    fileCheck->Start();
    rules.Start({options.port, options.snmThresholdDb, options.snmHysteresisDb},
                writer.LastTimeBeforeOpen(), Now());
    // Readers say how far back the ticks go.
    if (options.keepTicksDays)
        Record(kind::kRetention,
               "ticks kept for the last " + std::to_string(*options.keepTicksDays) +
                   (*options.keepTicksDays == 1 ? " day" : " days"));
    // Recording the retention event may have failed and closed the writer through Check; Start
    // then reports that error and drops the timer.
    if (!writer.IsOpen()) {
        SetError(error, QString("%1: %2").arg(path, writer.Error()));
        fileCheck.reset();
        writer.Close();
        return false;
    }
    return true;
}

void Recorder::Attach(CCom& com) {
    connect(&com, &CCom::connectFinished, this, &Recorder::OnConnectFinished);
    connect(&com, &CCom::sampled, this, &Recorder::OnPolled);
    connect(&com, &CCom::linkStateChanged, this, &Recorder::OnLinkStateChanged);
    connect(&com, &CCom::linkDropped, this, &Recorder::OnLinkDropped);
    connect(&com, &CCom::waitingChanged, this, &Recorder::OnWaitingChanged);
    connect(&com, &CCom::unitChanged, this, &Recorder::OnUnitChanged);
    connect(&com, &CCom::identityGarbled, this, &Recorder::OnIdentityGarbled);
    connect(&com, &CCom::logFailed, this, &Recorder::OnLogFailed);
    // Taken now, so ticks written before the first change still carry the session's state.
    linkState = com.State();
}

void Recorder::Stop() {
    if (!writer.IsOpen())
        return;
    // The timer goes first, so no sync or upgrade runs once the file is closed or discarded.
    fileCheck.reset();
    if (options.discardWithoutTicks && ticks == 0) {
        // Nothing was recorded: the held events go with the file.
        held.clear();
        writer.Discard();
        return;
    }
    // The rules stop while the writer is still open: Record drops any event once it is closed.
    rules.Stop();
    writer.Close();
}

void Recorder::SetPort(const std::string& port, const std::string& adapter) {
    options.port = port;
    options.adapter = adapter;
    // Later ticks carry the new port through options.
    rules.SetPort(port);
}

void Recorder::Check(bool ok) {
    // Only a failure with a reason from the writer stops the recording.
    if (ok || writer.Error().isEmpty())
        return;
    const QString reason = writer.Error();
    // Either way the writer is no longer open, so later events, ticks and timer passes do nothing.
    if (options.discardWithoutTicks && ticks == 0)
        writer.Discard();
    else
        writer.Close();
    emit failed(QString("Recording to %1 stopped: %2").arg(path, reason));
}

void Recorder::Record(const char* kind, const std::string& details) {
    if (!writer.IsOpen())
        return;
    const Event e{Now(), kind, details};
    // Sent before the event is held or written; eventRecorded follows only a successful write.
    emit eventNoticed(e);
    if (options.discardWithoutTicks && ticks == 0) {
        held.push_back(e);
        return;
    }
    const bool ok = writer.WriteEvent(e.timeMs, e.kind, e.details);
    if (ok) {
        ++events;
        emit eventRecorded(e);
    }
    Check(ok);
}

bool Recorder::WriteHeld() {
    // The held list is emptied before writing; after a failed write the remaining held events are
    // not kept.
    for (const Event& e : std::exchange(held, {})) {
        const bool ok = writer.WriteEvent(e.timeMs, e.kind, e.details);
        Check(ok);
        if (!ok)
            return false;
        ++events;
        emit eventRecorded(e);
    }
    return true;
}

void Recorder::OnConnectFinished(const ConnectResult& result) {
    rules.ConnectFinished(result, Now());
}

void Recorder::OnPolled(const UnitStatus& status, bool complete) {
    // Held events, stamped before this poll, are written first, so they come before the first tick
    // in the file.
    if (!writer.IsOpen() || !WriteHeld())
        return;
    const std::int64_t now = Now();
    const bool ok = writer.WriteTick(now, options.port, options.adapter, linkState,
                                     complete ? &status : nullptr);
    if (ok)
        ++ticks;
    Check(ok);
    if (!ok)
        return;
    // The rules see a tick only once it is written, so the events it causes follow it in the file.
    rules.Tick(complete ? &status : nullptr, now);
    if (writer.IsOpen())
        Check(writer.SyncIfDue(now));
    emit tickRecorded();
    // Right after a tick: the next poll is a whole period away.
    Upgrade();
    Prune(now);
}

void Recorder::Prune(std::int64_t nowMs) {
    // Ticks are pruned only once the summaries have caught up with them.
    if (!options.keepTicksDays || !writer.IsOpen() || !writer.SummariesCurrent())
        return;
    CClock& clock = options.clock ? *options.clock : SystemClock();
    // A quarter of the poll period, between 1 and kMaxUpgradeSliceMs: a 1000 ms poll gives 250,
    // cut to 200; 400 gives 100; 2 gives 0, raised to 1.
    const std::int64_t budget =
        std::clamp<std::int64_t>(options.pollPeriodMs / 4, 1, kMaxUpgradeSliceMs);
    // Fewer than one day counts as one: 30 days keep 2,592,000,000 ms, so ticks before nowMs minus
    // that may go.
    const std::int64_t keepMs = std::int64_t(std::max(1, *options.keepTicksDays)) * 86'400'000;
    Check(writer.PruneTicks(nowMs - keepMs, budget, [&clock] { return std::int64_t(clock.NowMs()); })
              .has_value());
}

void Recorder::Upgrade() {
    if (!writer.IsOpen() || writer.SummariesCurrent())
        return;
    CClock& clock = options.clock ? *options.clock : SystemClock();
    const std::int64_t budget =
        std::clamp<std::int64_t>(options.pollPeriodMs / 4, 1, kMaxUpgradeSliceMs);
    // Same time share as pruning; the clock lets the writer measure the slice it spends.
    Check(writer.UpgradeStep(budget, [&clock] { return std::int64_t(clock.NowMs()); }));
}

void Recorder::OnLinkStateChanged(LinkState state) {
    // Kept for the next tick written; it does not write anything itself.
    linkState = state;
}

void Recorder::OnLinkDropped(const QString& reason) {
    rules.LinkDropped(reason.toStdString(), Now());
}

void Recorder::OnWaitingChanged(bool waiting) {
    rules.WaitingChanged(waiting, Now());
}

void Recorder::OnUnitChanged(const QString& formerSerial, const QString& serial) {
    rules.UnitChanged(formerSerial.toStdString(), serial.toStdString());
}

void Recorder::OnIdentityGarbled(int changes, qint64 spanMs) {
    rules.IdentityGarbled(changes, spanMs);
}

void Recorder::OnLogFailed(LogChannel channel, const QString& logPath, const QString& reason) {
    rules.LogFailed(channel, logPath.toStdString(), reason.toStdString());
}

} // namespace record

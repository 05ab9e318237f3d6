/*
 * Drives one monitored port through a CCom session. The constructor wires the session's connect,
 * sample and drop signals to handlers and makes two timers on the given clock. One emits
 * pollFailed every interval while there is no link; the other retries the connection after
 * kRetryMs. Start only asks for a connection. OnConnectFinished either stops both timers and
 * reports identification, or reports the failure and goes down. failedBefore is set by a failed
 * attempt or a drop, cleared on identification, and becomes the again flag of identified.
 */
#include "MonitoredPort.h"

#include "ConnectFailure.h"
#include "SystemOsServices.h"

CMonitoredPort::CMonitoredPort(CPortTable portTable, int portNumber, Options options,
                               QObject* parent, CClock& clock)
    : QObject(parent), table(std::move(portTable)),
      serial([this](int n) { return QString::fromStdString(table.DeviceFor(n)); }),
      os(MakeSystemOsServices(table)), com(*this, clock), portNumber(portNumber), options(options) {
    connect(&com, &CCom::connectFinished, this, &CMonitoredPort::OnConnectFinished);
    connect(&com, &CCom::sampled, this, &CMonitoredPort::OnPolled);
    connect(&com, &CCom::linkDropped, this, &CMonitoredPort::OnDropped);
    downTicker = clock.MakeTimer(options.intervalMs, false, [this] { emit pollFailed(); });
    retryTimer = clock.MakeTimer(kRetryMs, false, [this] { TryConnect(); });
}

void CMonitoredPort::Start() {
    TryConnect();
}

bool CMonitoredPort::Online() {
    return com.Online();
}

void CMonitoredPort::TryConnect() {
    // Only asks: the identification runs on the session's timers and ends in
    // OnConnectFinished, so the other ports carry on meanwhile. A retry
    // while an identification is still running is ignored by the session.
    com.SetPollPeriod(options.intervalMs);
    com.Connect(std::to_string(portNumber));
}

void CMonitoredPort::OnConnectFinished(const ConnectResult& result) {
    if (result.outcome == ConnectResult::Identified) {
        retryTimer->Stop();
        downTicker->Stop();
        emit identified(failedBefore);
        // Cleared only after the signal, so the emitted flag still says whether this
        // identification follows a drop or a failed attempt.
        failedBefore = false;
        return;
    }
    failedBefore = true;
    emit connectFailed(QString::fromStdString(ConnectFailureSummary(result)));
    GoDown();
}

void CMonitoredPort::OnPolled(const UnitStatus& status, bool complete) {
    if (complete)
        emit record(status);
    else
        emit pollFailed();
}

void CMonitoredPort::OnDropped() {
    failedBefore = true;
    com.Disconnect();
    emit dropped();
    GoDown();
}

void CMonitoredPort::GoDown() {
    // A timer is started only while it is inactive, so repeated failures leave a running timer's
    // period as it is.
    if (!downTicker->Active())
        downTicker->Start();
    if (options.reconnect && !retryTimer->Active())
        retryTimer->Start();
}

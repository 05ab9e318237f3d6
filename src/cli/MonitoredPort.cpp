#include "MonitoredPort.h"

#include "ConnectFailure.h"

CMonitoredPort::CMonitoredPort(CPortTable table, int portNumber, Options options, QObject* parent)
    : QObject(parent), link(std::move(table)), portNumber(portNumber), options(options) {
    connect(&link.Com(), &CCom::connectFinished, this, &CMonitoredPort::OnConnectFinished);
    connect(&link.Com(), &CCom::polled, this, &CMonitoredPort::OnPolled);
    connect(&link.Com(), &CCom::linkDropped, this, &CMonitoredPort::OnDropped);
    downTicker.setInterval(options.intervalMs);
    connect(&downTicker, &QTimer::timeout, this, &CMonitoredPort::pollFailed);
    retryTimer.setInterval(kRetryMs);
    connect(&retryTimer, &QTimer::timeout, this, &CMonitoredPort::TryConnect);
}

void CMonitoredPort::Start() {
    TryConnect();
}

bool CMonitoredPort::Online() {
    return link.Com().Online();
}

void CMonitoredPort::TryConnect() {
    // Only asks: the identification runs on the session's timers and ends in
    // OnConnectFinished, so the other ports carry on meanwhile. A retry
    // while an identification is still running is ignored by the session.
    link.Com().SetPollPeriod(options.intervalMs);
    link.Com().Connect(std::to_string(portNumber));
}

void CMonitoredPort::OnConnectFinished(const ConnectResult& result) {
    if (result.outcome == ConnectResult::Identified) {
        retryTimer.stop();
        downTicker.stop();
        firstTick = true;
        emit identified(failedBefore);
        failedBefore = false;
        return;
    }
    failedBefore = true;
    emit connectFailed(QString::fromStdString(ConnectFailureSummary(result)));
    GoDown();
}

void CMonitoredPort::OnPolled(const UnitStatus& status, bool complete) {
    // The first tick after identification sends the first poll; nothing has
    // been asked yet, so it is no poll period of its own.
    if (firstTick) {
        firstTick = false;
        return;
    }
    if (complete)
        emit record(status);
    else
        emit pollFailed();
}

void CMonitoredPort::OnDropped() {
    failedBefore = true;
    link.Disconnect();
    emit dropped();
    GoDown();
}

void CMonitoredPort::GoDown() {
    if (!downTicker.isActive())
        downTicker.start();
    if (options.reconnect && !retryTimer.isActive())
        retryTimer.start();
}

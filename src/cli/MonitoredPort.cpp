#include "MonitoredPort.h"

CMonitoredPort::CMonitoredPort(CPortTable table, int portNumber, Options options, QObject* parent)
    : QObject(parent), link(std::move(table)), portNumber(portNumber), options(options) {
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
    // Identification runs the event loop for up to three 100 ms waits; the
    // metrics are served on the library's own threads meanwhile.
    const ConnectResult result = link.Connect(portNumber, options.intervalMs);
    if (result.outcome == ConnectResult::Identified) {
        retryTimer.stop();
        downTicker.stop();
        firstTick = true;
        emit identified(failedBefore);
        failedBefore = false;
        return;
    }
    failedBefore = true;
    emit connectFailed(result.outcome == ConnectResult::OpenFailed
                           ? QStringLiteral("the port did not open")
                           : QStringLiteral("no VKR unit answered"));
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

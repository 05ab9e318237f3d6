#include "MonitoredPort.h"

CMonitoredPort::CMonitoredPort(CPortTable table, int portNumber, Options options, QObject* parent)
    : QObject(parent), link(std::move(table)), portNumber(portNumber), options(options) {
    link.beforeTick = [this] { BeforeTick(); };
    link.afterTick = [this](const PollOutcome&) { AfterTick(); };
    downTicker.setInterval(options.intervalMs);
    connect(&downTicker, &QTimer::timeout, this, &CMonitoredPort::pollFailed);
    retryTimer.setInterval(kRetryMs);
    connect(&retryTimer, &QTimer::timeout, this, &CMonitoredPort::TryConnect);
}

void CMonitoredPort::Start() {
    TryConnect();
}

bool CMonitoredPort::Online() {
    return link.Com().connection.flags & LINK_ONLINE;
}

void CMonitoredPort::TryConnect() {
    // Identification blocks this thread for up to three 100 ms waits; the
    // metrics are served on the library's own threads meanwhile.
    if (link.Connect(portNumber, options.intervalMs)) {
        retryTimer.stop();
        downTicker.stop();
        firstTick = true;
        emit identified(failedBefore);
        failedBefore = false;
        return;
    }
    failedBefore = true;
    emit connectFailed(link.Com().connection.flags == LINK_OPEN_FAILED
                           ? QStringLiteral("the port did not open")
                           : QStringLiteral("no VKR unit answered"));
    GoDown();
}

void CMonitoredPort::BeforeTick() {
    if (!Online())
        return; // a drop inside the receive path; AfterTick reports it
    // The first tick after identification sends the first poll; nothing has
    // been asked yet, so it is no poll period of its own.
    if (firstTick) {
        firstTick = false;
        return;
    }
    if (link.Com().replyComplete)
        emit record(link.Com().unitStatus);
    else
        emit pollFailed();
}

void CMonitoredPort::AfterTick() {
    if (Online())
        return;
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

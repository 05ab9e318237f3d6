#include "HeadlessLink.h"

#include "SystemOsServices.h"

#include <QTimerEvent>

CHeadlessLink::CHeadlessLink(CPortTable portTable, QObject* parent)
    : QObject(parent), table(std::move(portTable)),
      serial([this](int n) { return QString::fromStdString(table.DeviceFor(n)); }),
      os(MakeSystemOsServices(table)), com(*this) {
    com.snmLogging = false;
    com.ethLogging = false;
    serial.onComm = [this] {
        receiver.OnCommEvent(com, [this] {
            if (onReply)
                onReply();
        });
    };
}

bool CHeadlessLink::Connect(int port, int periodMs) {
    com.busy = true;
    com.connection.port = std::to_string(port);
    const bool ok = com.Connect();
    com.ResetStatus();
    if (ok)
        timerId = startTimer(periodMs, Qt::PreciseTimer);
    com.busy = false;
    return ok;
}

void CHeadlessLink::Disconnect() {
    if (timerId)
        killTimer(timerId);
    timerId = 0;
    if (com.connection.flags & LINK_ONLINE)
        com.Disconnect();
}

void CHeadlessLink::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId)
        return QObject::timerEvent(event);
    if (beforeTick)
        beforeTick();
    const PollOutcome outcome = RunPollTick(com, kPollTimerId, CLocalTime::Now());
    if (afterTick)
        afterTick(outcome);
}

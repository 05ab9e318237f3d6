/*
 * Builds a session on its own link environment and forwards connect and disconnect, setting the
 * poll period before connecting.
 */
#include "HeadlessLink.h"

CHeadlessLink::CHeadlessLink(CPortTable portTable, QObject* parent, CDeviceSystem& devices)
    : QObject(parent), environment(std::move(portTable), devices),
      com(std::make_unique<CCom>(environment)) {}

void CHeadlessLink::Connect(int port, int periodMs) {
    com->SetPollPeriod(periodMs);
    com->Connect(std::to_string(port));
}

void CHeadlessLink::Disconnect() {
    com->Disconnect();
}

#include "HeadlessLink.h"

#include "SystemOsServices.h"

#include <QEventLoop>

CHeadlessLink::CHeadlessLink(CPortTable portTable, QObject* parent, CDeviceSystem& devices)
    : QObject(parent), table(std::move(portTable)),
      serial([this](int n) { return QString::fromStdString(table.DeviceFor(n)); }, nullptr,
             devices),
      os(MakeSystemOsServices(table)), com(std::make_unique<CCom>(*this)) {}

ConnectResult CHeadlessLink::Connect(int port, int periodMs) {
    com->SetPollPeriod(periodMs);
    ConnectResult result;
    QEventLoop loop;
    bool finished = false;
    const auto connection =
        QObject::connect(com.get(), &CCom::connectFinished, &loop, [&](const ConnectResult& r) {
            result = r;
            finished = true;
            loop.quit();
        });
    com->Connect(std::to_string(port));
    if (!finished)
        loop.exec();
    QObject::disconnect(connection);
    return result;
}

void CHeadlessLink::Disconnect() {
    com->Disconnect();
}

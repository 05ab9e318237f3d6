#pragma once

#include "CCom.h"
#include "PortTable.h"
#include "QtSerialComm.h"

#include <QObject>
#include <memory>

// The link without a window: the serial control, discovery and a session
// wired together as the main window wires them. Used by the command line,
// the terminal demo and end-to-end tests; listen to Com()'s signals.
class CHeadlessLink final : public QObject, public CLinkHost {
    Q_OBJECT
  public:
    // `devices` is what the serial control opens ports through.
    explicit CHeadlessLink(CPortTable table, QObject* parent = nullptr,
                           CDeviceSystem& devices = SystemDevices());

    CMSComm& Comm() override { return serial; }
    COsServices& OsServices() override { return *os; }

    CCom& Com() { return *com; }
    const CPortTable& Table() const { return table; }

    // Connects to port number `port`, polling every `periodMs` once the unit
    // answered; runs the event loop until the identification has ended.
    ConnectResult Connect(int port, int periodMs = CCom::kPollPeriodMs);
    void Disconnect();

  private:
    CPortTable table;
    CQtSerialComm serial;
    std::unique_ptr<COsServices> os;
    std::unique_ptr<CCom> com;
};

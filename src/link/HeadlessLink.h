#pragma once

#include "CCom.h"
#include "LinkEnvironment.h"

#include <QObject>
#include <memory>

// The link without a window: a session on the link environment, wired as the
// main window wires it. Used by the command line, the monitor and end-to-end
// tests; listen to Com()'s signals.
class CHeadlessLink final : public QObject {
    Q_OBJECT
  public:
    // `devices` is what the serial control opens ports through.
    explicit CHeadlessLink(CPortTable table, QObject* parent = nullptr,
                           CDeviceSystem& devices = SystemDevices());

    CCom& Com() { return *com; }
    const CPortTable& Table() const { return environment.Table(); }
    CLinkEnvironment& Environment() { return environment; }

    // Asks for port number `port` to be opened and its unit identified,
    // polling every `periodMs` once it answered. Returns at once; Com()'s
    // connectFinished tells how it ended.
    void Connect(int port, int periodMs = CCom::kPollPeriodMs);
    void Disconnect();

  private:
    CLinkEnvironment environment;
    std::unique_ptr<CCom> com;
};

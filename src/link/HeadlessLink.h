#pragma once

#include "CCom.h"
#include "PollCycle.h"
#include "PortTable.h"
#include "QtSerialComm.h"
#include "ReceivePath.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// The link without a window: the serial control, discovery, the controller,
// the receive path and the poll timer wired together as the main window wires
// them. Used by the command line, the terminal demo and end-to-end tests.
class CHeadlessLink final : public QObject, public CLinkHost {
    Q_OBJECT
  public:
    explicit CHeadlessLink(CPortTable table, QObject* parent = nullptr);

    CMSComm& Comm() override { return serial; }
    COsServices& OsServices() override { return *os; }
    CStatusPanelView* CreateStatusPanel() override { return nullptr; }
    void RefreshPage(LinkPage) override {}
    void ShowHomePage() override {}

    CCom& Com() { return com; }
    CReceivePath& Receiver() { return receiver; }
    const CPortTable& Table() const { return table; }

    // Connects to port number `port` and starts polling every `periodMs`.
    bool Connect(int port, int periodMs = kPollPeriodMs);
    void Disconnect();

    // Called before every poll tick, while the record still holds the reply.
    std::function<void()> beforeTick;
    // Called after every poll tick with what it reported.
    std::function<void(const PollOutcome&)> afterTick;
    // Called for every reply that completed, while the record holds it.
    std::function<void()> onReply;

  private:
    void timerEvent(QTimerEvent* event) override;

    CPortTable table;
    CQtSerialComm serial;
    std::unique_ptr<COsServices> os;
    CCom com;
    CReceivePath receiver;
    int timerId = 0;
};

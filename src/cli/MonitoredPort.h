#pragma once

#include "CCom.h"
#include "Clock.h"
#include "LinkHost.h"
#include "OsServices.h"
#include "PortTable.h"
#include "QtSerialComm.h"
#include "UnitStatus.h"

#include <QObject>
#include <QString>
#include <memory>

// One port the monitor watches: opens it, identifies the unit, polls it and
// says what happened. The only place the monitor touches the link, so that a
// link session with signals of its own replaces this class alone.
class CMonitoredPort final : public QObject, private CLinkHost {
    Q_OBJECT
  public:
    struct Options {
        int intervalMs = 1000;
        bool reconnect = false; // retry a closed port once a second
    };
    static constexpr int kRetryMs = 1000;

    // The session, the retry and the poll periods without a link all run on `clock`.
    CMonitoredPort(CPortTable table, int portNumber, Options options, QObject* parent = nullptr,
                   CClock& clock = SystemClock());

    // Asks for the port to be opened and the unit identified; returns at
    // once, everything after runs on the event loop.
    void Start();
    bool Online();

  signals:
    // The unit answered the identification; `again` after a drop or a failed attempt.
    void identified(bool again);
    void connectFailed(const QString& reason);
    // One poll period: a complete record, or none.
    void record(const UnitStatus& status);
    void pollFailed();
    void dropped();

  private:
    CMSComm& Comm() override { return serial; }
    COsServices& OsServices() override { return *os; }

    void TryConnect();
    void OnConnectFinished(const ConnectResult& result);
    void OnPolled(const UnitStatus& status, bool complete);
    void OnDropped();
    void GoDown();

    CPortTable table;
    CQtSerialComm serial;
    std::unique_ptr<COsServices> os;
    CCom com;
    const int portNumber;
    const Options options;
    std::unique_ptr<CTimer> downTicker; // poll periods while there is no link
    std::unique_ptr<CTimer> retryTimer;
    bool failedBefore = false;
};

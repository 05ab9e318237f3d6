#pragma once

#include "HeadlessLink.h"
#include "PortTable.h"
#include "UnitStatus.h"

#include <QObject>
#include <QString>
#include <QTimer>

// One port the monitor watches: opens it, identifies the unit, polls it and
// says what happened. The only place the monitor touches the link, so that a
// link session with signals of its own replaces this class alone.
class CMonitoredPort final : public QObject {
    Q_OBJECT
  public:
    struct Options {
        int intervalMs = 1000;
        bool reconnect = false; // retry a closed port once a second
    };
    static constexpr int kRetryMs = 1000;

    CMonitoredPort(CPortTable table, int portNumber, Options options, QObject* parent = nullptr);

    // Opens the port and starts polling; then runs on the event loop.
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
    void TryConnect();
    void OnPolled(const UnitStatus& status, bool complete);
    void OnDropped();
    void GoDown();

    CHeadlessLink link;
    const int portNumber;
    const Options options;
    QTimer downTicker; // poll periods while there is no link
    QTimer retryTimer;
    bool failedBefore = false;
    bool firstTick = true;
};

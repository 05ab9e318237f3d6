// The monitor's ports side by side in one event loop, against simulated
// units: what one port waits for never holds up another.
#include "MonitoredPort.h"
#include "SimUnit.h"
#include "SimulatedTimeOverPty.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

TEST(MonitoredPorts, ASilentUnitHoldsUpNoOther) {
    struct Order {
        const char* name;
        bool silentFirst;
    };
    const Order orders[] = {{"the silent port started first", true},
                            {"the healthy port started first", false}};
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        SimOptions quiet;
        quiet.scenario = SimScenario::Silent;
        CSimUnit silentUnit(quiet), healthyUnit;
        ASSERT_TRUE(silentUnit.Start());
        ASSERT_TRUE(healthyUnit.Start());
        CPortTable table;
        const int silentPort = table.Add(silentUnit.DevicePath(), true);
        const int healthyPort = table.Add(healthyUnit.DevicePath(), true);
        CMonitoredPort::Options options;
        options.intervalMs = 200;
        options.reconnect = true;
        CSimulatedClock time;
        CMonitoredPort silent(table, silentPort, options, nullptr, time);
        CMonitoredPort healthy(table, healthyPort, options, nullptr, time);

        // Every announcement comes from the loop the test runs, never from
        // an event loop a port started and waits in.
        const int ownLevel = QThread::currentThread()->loopLevel();
        int deepest = ownLevel;
        auto note = [&] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); };
        int silentFailures = 0;
        std::optional<bool> identifiedWhileSilentWaited;
        std::optional<UnitStatus> firstRecord;
        QObject::connect(&silent, &CMonitoredPort::connectFailed, [&] {
            note();
            ++silentFailures;
        });
        QObject::connect(&silent, &CMonitoredPort::pollFailed, note);
        QObject::connect(&healthy, &CMonitoredPort::identified, [&] {
            note();
            identifiedWhileSilentWaited = silentFailures == 0;
        });
        QObject::connect(&healthy, &CMonitoredPort::record, [&](const UnitStatus& status) {
            note();
            if (!firstRecord)
                firstRecord = status;
        });

        // As the monitor starts them: each from the event loop.
        CMonitoredPort* first = order.silentFirst ? &silent : &healthy;
        CMonitoredPort* second = order.silentFirst ? &healthy : &silent;
        QMetaObject::invokeMethod(first, &CMonitoredPort::Start, Qt::QueuedConnection);
        QMetaObject::invokeMethod(second, &CMonitoredPort::Start, Qt::QueuedConnection);

        // Identified, then two poll periods to the first record, while the
        // silent unit is still asked for its name (three 100 ms waits).
        ASSERT_TRUE(Drive(
            time, [&] { return firstRecord.has_value(); }, 1500));
        ASSERT_TRUE(identifiedWhileSilentWaited.has_value());
        EXPECT_TRUE(*identifiedWhileSilentWaited);
        EXPECT_EQ(firstRecord->serialNumber, "SIM-000001");
        EXPECT_EQ(firstRecord->dslDataRate, "5760\r");
        // The silent unit is retried once a second meanwhile.
        ASSERT_TRUE(Drive(
            time, [&] { return silentFailures >= 2; }, 3000));
        EXPECT_TRUE(healthy.Online());
        EXPECT_FALSE(silent.Online());
        EXPECT_EQ(deepest, ownLevel);
    }
}

// While a port is down each poll period counts as failed; once the unit is
// identified again that count stops, and only the records it answers go on.
TEST(MonitoredPorts, AReconnectedPortStopsCountingFailedPeriods) {
    CSimUnit unit;
    ASSERT_TRUE(unit.Start());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name leads nowhere yet: the first attempts fail.
    const std::string link = dir.filePath("ttyVKR0").toStdString();
    CPortTable table;
    const int port = table.Add(link, true);
    CMonitoredPort::Options options;
    options.intervalMs = 200;
    options.reconnect = true;
    CSimulatedClock time;
    CMonitoredPort monitored(table, port, options, nullptr, time);
    int connectFailures = 0;
    int failedPeriods = 0;
    int records = 0;
    std::optional<bool> identifiedAgain;
    QObject::connect(&monitored, &CMonitoredPort::connectFailed, [&] { ++connectFailures; });
    QObject::connect(&monitored, &CMonitoredPort::pollFailed, [&] { ++failedPeriods; });
    QObject::connect(&monitored, &CMonitoredPort::record, [&] { ++records; });
    QObject::connect(&monitored, &CMonitoredPort::identified,
                     [&](bool again) { identifiedAgain = again; });
    QMetaObject::invokeMethod(&monitored, &CMonitoredPort::Start, Qt::QueuedConnection);

    ASSERT_TRUE(Drive(
        time, [&] { return connectFailures >= 1 && failedPeriods >= 2; }, 2000));
    std::filesystem::create_symlink(unit.DevicePath(), link);
    ASSERT_TRUE(Drive(
        time, [&] { return identifiedAgain.has_value(); }, 3000));
    EXPECT_TRUE(*identifiedAgain);
    const int failedWhileDown = failedPeriods;
    // Several poll periods on: every one a record, none counted as failed.
    ASSERT_TRUE(Drive(
        time, [&] { return records >= 5; }, 3000));
    EXPECT_EQ(failedPeriods, failedWhileDown);
    EXPECT_TRUE(monitored.Online());
}

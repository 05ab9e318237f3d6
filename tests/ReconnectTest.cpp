// A session that waits for its unit after the cable is pulled: the same
// path comes back with a unit behind it (here a new simulated unit behind
// the same symlink), and the session carries on by itself.
#include "ConnectAndWait.h"
#include "EventLoop.h"
#include "FakeDevices.h"
#include "HeadlessLink.h"
#include "SimBehindLink.h"
#include "SimUnit.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

int LineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(file.readAll().count("\r\n"));
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lets the event loop run for `ms` without spinning, so that what the
// process spends is what the session spends.
void IdleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Rig {
    Rig() {
        link = dir.filePath("unit").toStdString();
        CPortTable table;
        port = table.Add(link, true);
        headless = std::make_unique<CHeadlessLink>(table, nullptr, devices);
    }
    CCom& Com() { return headless->Com(); }
    QTemporaryDir dir;
    std::string link;
    int port = 0;
    CScriptedDevices devices;
    std::unique_ptr<CHeadlessLink> headless;
};

} // namespace

TEST(Reconnect, ANewUnitBehindTheSamePathIsTakenUpWithinTwoSeconds) {
    Rig rig;
    auto first = StartSim("SN-FIRST", 4);
    PointLink(rig.link, first->DevicePath());
    CCom& com = rig.Com();
    com.SetAutoReconnect(true);
    const QString snmLog = rig.dir.filePath("snm.txt");
    const QString ethLog = rig.dir.filePath("eth.txt");
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, snmLog));
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, ethLog));
    QSignalSpy dropped(&com, &CCom::linkDropped);
    QSignalSpy changed(&com, &CCom::unitChanged);
    ASSERT_EQ(ConnectAndWait(*rig.headless, rig.port, 100).outcome, ConnectResult::Identified);

    // The first unit answers four polls, then its cable is pulled.
    ASSERT_TRUE(WaitFor([&] { return dropped.count() == 1; }, 3000));
    ASSERT_TRUE(com.Waiting());
    const std::vector<std::int32_t> before = com.Snm().History();
    const std::size_t ethBefore = com.Eth().History(0).size();
    const int logLinesBefore = LineCount(snmLog);
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(logLinesBefore, static_cast<int>(before.size()));

    auto second = StartSim("SN-SECOND");
    PointLink(rig.link, second->DevicePath());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitFor([&] { return com.Online(); }, 2000)) << "still waiting";
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(com.Waiting());
    ASSERT_TRUE(WaitFor([&] { return com.Snm().History().size() >= before.size() + 2; }, 2000));

    // The histories go on from where they stopped, with the gap marked
    // between the last sample before and the first after, not filled.
    const auto& after = com.Snm().History();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(com.Snm().Breaks(), std::vector<std::size_t>{before.size()});
    EXPECT_EQ(com.Eth().Breaks(), std::vector<std::size_t>{ethBefore});
    // The logs stayed open: lines from both units.
    EXPECT_EQ(LineCount(snmLog), static_cast<int>(after.size()));
    EXPECT_GT(LineCount(ethLog), logLinesBefore);
    // The other unit is named.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "SN-FIRST");
    EXPECT_EQ(changed.at(0).at(1).toString(), "SN-SECOND");
    EXPECT_EQ(dropped.count(), 1);
    com.CloseLogs();
}

TEST(Reconnect, UncheckingOrDisconnectStopsTheWaiting) {
    for (const bool byDisconnect : {false, true}) {
        SCOPED_TRACE(byDisconnect ? "Disconnect" : "unchecked");
        Rig rig;
        auto first = StartSim("SN-1", 2);
        PointLink(rig.link, first->DevicePath());
        CCom& com = rig.Com();
        com.SetAutoReconnect(true);
        QSignalSpy waiting(&com, &CCom::waitingChanged);
        ASSERT_EQ(ConnectAndWait(*rig.headless, rig.port, 100).outcome, ConnectResult::Identified);
        ASSERT_TRUE(WaitFor([&] { return com.Waiting(); }, 3000));
        // It tries once a second while nothing is there.
        fs::remove(rig.link);
        const std::size_t opensBefore = rig.devices.Opened().size();
        ASSERT_TRUE(WaitFor([&] { return rig.devices.Opened().size() > opensBefore; }, 1500));

        if (byDisconnect)
            com.Disconnect();
        else
            com.SetAutoReconnect(false);
        EXPECT_FALSE(com.Waiting());
        EXPECT_EQ(com.State(), LINK_STATE_OFFLINE);
        ASSERT_GE(waiting.count(), 2);
        EXPECT_FALSE(waiting.last().at(0).toBool());

        // A unit comes back, and nobody opens it.
        auto second = StartSim("SN-2");
        PointLink(rig.link, second->DevicePath());
        const std::size_t opensAfter = rig.devices.Opened().size();
        EXPECT_FALSE(WaitFor([&] { return rig.devices.Opened().size() > opensAfter; }, 2500));
        EXPECT_FALSE(com.Online());
        EXPECT_EQ(second->IdCount(), 0);
    }
}

TEST(Reconnect, OffByDefaultADropEndsInOffline) {
    Rig rig;
    auto first = StartSim("SN-1", 2);
    PointLink(rig.link, first->DevicePath());
    CCom& com = rig.Com();
    EXPECT_FALSE(com.AutoReconnect());
    ASSERT_EQ(ConnectAndWait(*rig.headless, rig.port, 100).outcome, ConnectResult::Identified);
    QSignalSpy dropped(&com, &CCom::linkDropped);
    ASSERT_TRUE(WaitFor([&] { return dropped.count() == 1; }, 3000));
    EXPECT_FALSE(com.Waiting());
    const std::size_t opens = rig.devices.Opened().size();
    EXPECT_FALSE(WaitFor([&] { return rig.devices.Opened().size() > opens; }, 1500));
}

// Measured: a session waiting for a device that is not there opens nothing
// but one failed open a second.
TEST(Reconnect, WaitingForAMissingDeviceCostsAlmostNoCpu) {
    Rig rig;
    auto first = StartSim("SN-1", 2);
    PointLink(rig.link, first->DevicePath());
    CCom& com = rig.Com();
    com.SetAutoReconnect(true);
    ASSERT_EQ(ConnectAndWait(*rig.headless, rig.port, 100).outcome, ConnectResult::Identified);
    ASSERT_TRUE(WaitFor([&] { return com.Waiting(); }, 3000));
    first.reset();
    fs::remove(rig.link);

    constexpr int kMeasureMs = 4000;
    const std::size_t opens = rig.devices.Opened().size();
    const double cpuBefore = CpuSeconds();
    IdleFor(kMeasureMs);
    const double cpu = CpuSeconds() - cpuBefore;
    // It kept trying...
    EXPECT_GE(rig.devices.Opened().size() - opens, 3u);
    // ...below 0.1 % of a core.
    EXPECT_LT(cpu, 0.001 * kMeasureMs / 1000.0) << cpu * 1000 << " ms of CPU";
    std::printf("CPU while waiting: %.3f ms over %d ms (%.4f %% of a core)\n", cpu * 1000,
                kMeasureMs, cpu * 100000.0 / kMeasureMs);
    EXPECT_TRUE(com.Waiting());
}

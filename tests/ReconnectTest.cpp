// A session that waits for its unit after the cable is pulled: the same
// path comes back with a unit behind it (here a new simulated unit behind
// the same symlink), and the session carries on by itself.
#include "CCom.h"
#include "ConnectAndWait.h"
#include "EventLoop.h"
#include "FakeDevices.h"
#include "PortTable.h"
#include "QtSerialComm.h"
#include "SimBehindLink.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "SimulatedTimeOverPty.h"
#include "SystemOsServices.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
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

// The bound on a waiting session's CPU is the shipped build's. The
// sanitizer build's instrumented wakeups cost more, and more again on a busy
// machine (measured over 4 s: 0.9-1.6 ms plain, 1.5-2.3 ms instrumented when
// quiet, 4.4 ms while its suite ran). A session that spins costs hundreds of
// times the bound, so the looser one still catches it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VKR_UNDER_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VKR_UNDER_ASAN
#endif
#ifdef VKR_UNDER_ASAN
constexpr double kSanitizerCostFactor = 4;
#else
constexpr double kSanitizerCostFactor = 1;
#endif

// Lets the event loop run for `ms` without spinning, so that what the
// process spends is what the session spends.
void IdleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A session on the serial port behind `link`, on the given clock.
struct Rig final : CLinkHost {
    explicit Rig(CClock& clock = SystemClock())
        : link(dir.filePath("unit").toStdString()), port(table.Add(link, true)),
          serial([this](int n) { return QString::fromStdString(table.DeviceFor(n)); }, nullptr,
                 devices),
          os(MakeSystemOsServices(table)), com(*this, clock) {}
    CMSComm& Comm() override { return serial; }
    COsServices& OsServices() override { return *os; }
    CCom& Com() { return com; }

    // Connects, polling every `periodMs`; the identification runs on the
    // real clock until it has ended.
    ConnectResult ConnectNow(int periodMs) {
        std::optional<ConnectResult> result;
        const auto c = QObject::connect(&com, &CCom::connectFinished,
                                        [&](const ConnectResult& r) { result = r; });
        com.SetPollPeriod(periodMs);
        com.Connect(std::to_string(port));
        WaitFor([&] { return result.has_value(); });
        QObject::disconnect(c);
        return result.value_or(ConnectResult{});
    }

    QTemporaryDir dir;
    std::string link;
    CPortTable table;
    int port = 0;
    CScriptedDevices devices;
    CQtSerialComm serial;
    std::unique_ptr<COsServices> os;
    CCom com;
};

} // namespace

TEST(Reconnect, ANewUnitBehindTheSamePathIsTakenUpWithinTwoSeconds) {
    CSimulatedClock time;
    Rig rig(time);
    auto first = StartSim("SN-FIRST", 4);
    PointLink(rig.link, first->DevicePath());
    CCom& com = rig.Com();
    // The unplugged unit's device may go to another program: its name
    // goes as the cable is pulled, before any retry.
    QObject::connect(&com, &CCom::linkDropped, [&] { std::filesystem::remove(rig.link); });
    com.SetAutoReconnect(true);
    const QString snmLog = rig.dir.filePath("snm.txt");
    const QString ethLog = rig.dir.filePath("eth.txt");
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, snmLog));
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, ethLog));
    QSignalSpy dropped(&com, &CCom::linkDropped);
    QSignalSpy changed(&com, &CCom::unitChanged);
    com.SetPollPeriod(100);
    com.Connect(std::to_string(rig.port));
    ASSERT_TRUE(Drive(
        time, [&] { return com.Online(); }, 1000));

    // The first unit answers four polls, then its cable is pulled.
    ASSERT_TRUE(Drive(
        time, [&] { return dropped.count() == 1; }, 3000));
    ASSERT_TRUE(com.Waiting());
    const std::vector<std::int32_t> before = com.Snm().History();
    const std::size_t ethBefore = com.Eth().History(0).size();
    const int logLinesBefore = LineCount(snmLog);
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(logLinesBefore, static_cast<int>(before.size()));

    auto second = StartSim("SN-SECOND");
    PointLink(rig.link, second->DevicePath());
    const qint64 plugged = time.NowMs();
    ASSERT_TRUE(Drive(
        time, [&] { return com.Online(); }, 2000))
        << "still waiting";
    EXPECT_LT(time.NowMs() - plugged, 2000);
    EXPECT_FALSE(com.Waiting());
    ASSERT_TRUE(Drive(
        time, [&] { return com.Snm().History().size() >= before.size() + 2; }, 2000));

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
        CSimulatedClock time;
        Rig rig(time);
        auto first = StartSim("SN-1", 2);
        PointLink(rig.link, first->DevicePath());
        CCom& com = rig.Com();
        com.SetAutoReconnect(true);
        QObject::connect(&com, &CCom::linkDropped, [&] { fs::remove(rig.link); });
        QSignalSpy waiting(&com, &CCom::waitingChanged);
        com.SetPollPeriod(100);
        com.Connect(std::to_string(rig.port));
        ASSERT_TRUE(Drive(
            time, [&] { return com.Online(); }, 1000));
        ASSERT_TRUE(Drive(
            time, [&] { return com.Waiting(); }, 3000));
        // It tries once a second while nothing is there.
        const std::size_t opensBefore = rig.devices.Opened().size();
        ASSERT_TRUE(Drive(
            time, [&] { return rig.devices.Opened().size() > opensBefore; }, 1500));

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
        EXPECT_FALSE(Drive(
            time, [&] { return rig.devices.Opened().size() > opensAfter; }, 2500));
        EXPECT_FALSE(com.Online());
        EXPECT_EQ(second->IdCount(), 0);
    }
}

TEST(Reconnect, OffByDefaultADropEndsInOffline) {
    CSimulatedClock time;
    Rig rig(time);
    auto first = StartSim("SN-1", 2);
    PointLink(rig.link, first->DevicePath());
    CCom& com = rig.Com();
    EXPECT_FALSE(com.AutoReconnect());
    com.SetPollPeriod(100);
    com.Connect(std::to_string(rig.port));
    ASSERT_TRUE(Drive(
        time, [&] { return com.Online(); }, 1000));
    QObject::connect(&com, &CCom::linkDropped, [&] { fs::remove(rig.link); });
    QSignalSpy dropped(&com, &CCom::linkDropped);
    ASSERT_TRUE(Drive(
        time, [&] { return dropped.count() == 1; }, 3000));
    EXPECT_FALSE(com.Waiting());
    // A retry would show as an open, even of the name that is gone.
    const std::size_t opens = rig.devices.Opened().size();
    EXPECT_FALSE(Drive(
        time, [&] { return rig.devices.Opened().size() > opens; }, 1500));
}

// Measured: a session waiting for a device that is not there opens nothing
// but one failed open a second. Real time: the CPU the process spends is the point.
TEST(Reconnect, WaitingForAMissingDeviceCostsAlmostNoCpu) {
    Rig rig;
    auto first = StartSim("SN-1", 2);
    PointLink(rig.link, first->DevicePath());
    CCom& com = rig.Com();
    com.SetAutoReconnect(true);
    QObject::connect(&com, &CCom::linkDropped, [&] { fs::remove(rig.link); });
    ASSERT_EQ(rig.ConnectNow(100).outcome, ConnectResult::Identified);
    ASSERT_TRUE(WaitFor([&] { return com.Waiting(); }));
    first.reset();

    constexpr int kMeasureMs = 4000;
    const std::size_t opens = rig.devices.Opened().size();
    const double cpuBefore = CpuSeconds();
    IdleFor(kMeasureMs);
    const double cpu = CpuSeconds() - cpuBefore;
    // It kept trying...
    EXPECT_GE(rig.devices.Opened().size() - opens, 3u);
    // ...below 0.1 % of a core.
    EXPECT_LT(cpu, kSanitizerCostFactor * 0.001 * kMeasureMs / 1000.0)
        << cpu * 1000 << " ms of CPU";
    std::printf("CPU while waiting: %.3f ms over %d ms (%.4f %% of a core)\n", cpu * 1000,
                kMeasureMs, cpu * 100000.0 / kMeasureMs);
    EXPECT_TRUE(com.Waiting());
}

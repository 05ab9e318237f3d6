// Finding units: several ports asked at once, the console never opened,
// busy and forbidden ports named as such.
#include "EventLoop.h"
#include "FakeDevices.h"
#include "PortTable.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "UnitProber.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::unique_ptr<CSimUnit> StartSim(SimScenario scenario, const std::string& serial) {
    SimOptions options;
    options.scenario = scenario;
    options.serialNumber = serial;
    auto sim = std::make_unique<CSimUnit>(options);
    std::string error;
    EXPECT_TRUE(sim->Start(&error)) << error;
    return sim;
}

} // namespace

TEST(FindUnit, AsksEveryPortAtOnceAndNamesWhatItFound) {
    std::vector<std::unique_ptr<CSimUnit>> sims;
    for (const char* serial : {"SN-A", "SN-B", "SN-C"})
        sims.push_back(StartSim(SimScenario::Healthy, serial));
    sims.push_back(StartSim(SimScenario::Silent, "SN-SILENT"));
    sims.push_back(StartSim(SimScenario::Healthy, "SN-CONSOLE"));
    sims.push_back(StartSim(SimScenario::Healthy, "SN-HELD"));
    sims.push_back(StartSim(SimScenario::Healthy, "SN-FORBIDDEN"));
    const std::string console = sims[4]->DevicePath();

    CScriptedDevices devices;
    // The console entry as the kernel writes it: the name under /dev.
    devices.texts["/sys/class/tty/console/active"] = "tty0 " + console.substr(5) + "\n";
    devices.openErrors[sims[6]->DevicePath()] = EACCES;
    devices.groups[sims[6]->DevicePath()] = "dialout";
    // Another program holds this one.
    const int held = ::open(sims[5]->DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    std::vector<std::string> paths;
    for (const auto& sim : sims)
        paths.push_back(sim->DevicePath());
    CUnitProber prober(devices);
    bool finished = false;
    QObject::connect(&prober, &CUnitProber::finished, [&] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    prober.Start(paths);
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    const qint64 elapsed = clock.elapsed();
    ::close(held);

    struct Expected {
        ProbeResult::Outcome outcome;
        std::string unit, serial, reason;
    };
    const Expected expected[] = {
        {ProbeResult::Unit, "VKR-SIM", "SN-A", ""},
        {ProbeResult::Unit, "VKR-SIM", "SN-B", ""},
        {ProbeResult::Unit, "VKR-SIM", "SN-C", ""},
        {ProbeResult::NoAnswer, "", "", ""},
        {ProbeResult::Console, "", "", "the kernel's console"},
        {ProbeResult::Busy, "", "", "held by another program"},
        {ProbeResult::Forbidden, "", "", "Permission denied, group dialout"},
    };
    ASSERT_EQ(prober.Results().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(paths[i] + " expected " + OutcomeWord(expected[i].outcome));
        const ProbeResult& r = prober.Results()[i];
        EXPECT_EQ(r.path, paths[i]);
        EXPECT_EQ(r.outcome, expected[i].outcome);
        EXPECT_EQ(r.unit, expected[i].unit);
        EXPECT_EQ(r.serialNumber, expected[i].serial);
        EXPECT_EQ(r.reason, expected[i].reason);
    }
    // Seven ports, one silent: bounded by one port's wait, not seven. Four
    // are asked; asked one after another they would take four waits, which
    // a busy machine asking them together stays well under.
    EXPECT_LT(elapsed, 3 * CUnitProber::kTimeoutMs);
    const auto opened = devices.Opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), console), 0);
    EXPECT_EQ(sims[4]->IdCount(), 0);
    // Every port it opened is free again.
    for (int i : {0, 3}) {
        const int fd = ::open(paths[i].c_str(), O_RDWR | O_NOCTTY);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << paths[i];
        ::close(fd);
    }
}

TEST(FindUnit, NothingToAskFinishesAtOnce) {
    CScriptedDevices devices;
    CUnitProber prober(devices);
    bool finished = false;
    QObject::connect(&prober, &CUnitProber::finished, [&] { finished = true; });
    prober.Start({});
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_TRUE(prober.Results().empty());
}

TEST(FindUnit, CandidatesAreUsbPortsAndNamedDevicesOrEveryPort) {
    const CPortTable table({{"/dev/ttyS0", false}, {"/dev/ttyUSB0", true}, {"/dev/ttyACM0", true}});
    struct Case {
        const char* name;
        bool all;
        std::vector<std::string> extra, expected;
    };
    const Case cases[] = {
        {"USB ports only", false, {}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
        {"named devices after them, each once",
         false,
         {"/dev/pts/4", "/dev/ttyUSB0", "/dev/ttyS0"},
         {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/pts/4", "/dev/ttyS0"}},
        {"every listed port", true, {}, {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProbeCandidates(table, c.all, c.extra), c.expected);
    }
}

TEST(FindUnit, ResultsReadAsOneLineEach) {
    struct Case {
        ProbeResult result;
        std::string line;
    };
    const Case cases[] = {
        {{"/dev/ttyUSB0", ProbeResult::Unit, "VKR-2000", "1234", ""},
         "/dev/ttyUSB0: VKR-2000, serial 1234"},
        {{"/dev/ttyUSB1", ProbeResult::Unit, "", "", ""}, "/dev/ttyUSB1: a unit"},
        {{"/dev/ttyUSB2", ProbeResult::NoAnswer, "", "", ""}, "/dev/ttyUSB2: no answer"},
        {{"/dev/ttyUSB3", ProbeResult::Busy, "", "", "held by another program"},
         "/dev/ttyUSB3: busy (held by another program)"},
        {{"/dev/ttyS0", ProbeResult::Console, "", "", "the kernel's console"},
         "/dev/ttyS0: skipped (the kernel's console)"},
        {{"/dev/ttyS1", ProbeResult::Forbidden, "", "", "Permission denied, group dialout"},
         "/dev/ttyS1: forbidden (Permission denied, group dialout)"},
    };
    std::vector<ProbeResult> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DescribeResult(c.result), c.line);
        all.push_back(c.result);
    }
    EXPECT_EQ(UnitPaths(all), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

namespace {

// A pseudo-terminal the test made and holds: it writes what the far end
// says and keeps the device's number its own until the test ends.
struct HeldPty {
    HeldPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
            ptsname_r(master, name, sizeof name) == 0)
            path = name;
    }
    ~HeldPty() {
        if (master >= 0)
            ::close(master);
    }
    bool Say(const std::string& text) const {
        return ::write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    int master = -1;
    std::string path;
};

} // namespace

// The per-port wait counts from the start of the probe: a port that keeps
// sending something other than an answer is given up on in time.
TEST(FindUnit, AChattyPortIsGivenUpOnAtItsDeadline) {
    HeldPty chatty;
    ASSERT_FALSE(chatty.path.empty());
    CScriptedDevices devices;
    CSimulatedClock time;
    CUnitProber prober(devices, time);
    std::optional<qint64> finishedAt;
    QObject::connect(&prober, &CUnitProber::finished, [&] { finishedAt = time.NowMs(); });
    prober.Start({chatty.path});
    ASSERT_TRUE(prober.Running());

    // A chunk every 100 ms, each seen by the prober before time moves on.
    for (int chunk = 0; chunk < 10 && !finishedAt; ++chunk) {
        const unsigned long before = devices.bytesRead;
        ASSERT_TRUE(chatty.Say("noise " + std::to_string(chunk) + "\r\n"));
        ASSERT_TRUE(WaitFor([&] { return devices.bytesRead > before; }));
        time.Advance(100);
    }
    ASSERT_TRUE(finishedAt.has_value()) << "still probing after 1 s of chatter";
    EXPECT_EQ(*finishedAt, CUnitProber::kTimeoutMs);
    ASSERT_EQ(prober.Results().size(), 1u);
    EXPECT_EQ(prober.Results()[0].outcome, ProbeResult::NoAnswer);
}

// The console is known by its name under /dev; another name for the same
// device (a symlink) is the console too, and is never opened.
TEST(FindUnit, TheConsoleBehindASymlinkIsSkipped) {
    HeldPty console;
    ASSERT_FALSE(console.path.empty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("console-alias").toStdString();
    std::filesystem::create_symlink(console.path, link);

    CScriptedDevices devices;
    devices.texts["/sys/class/tty/console/active"] = console.path.substr(5) + "\n";
    CSimulatedClock time;
    CUnitProber prober(devices, time);
    bool finished = false;
    QObject::connect(&prober, &CUnitProber::finished, [&] { finished = true; });
    prober.Start({link});
    time.Advance(CUnitProber::kTimeoutMs);
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    ASSERT_EQ(prober.Results().size(), 1u);
    EXPECT_EQ(prober.Results()[0].outcome, ProbeResult::Console);
    EXPECT_EQ(prober.Results()[0].reason, "the kernel's console");
    EXPECT_TRUE(devices.Opened().empty());
}

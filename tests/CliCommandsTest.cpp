// vkr-cli's commands run in this process on a system the test makes up: a
// console entry, a port list, devices that note every open. Nothing here
// opens a device the test did not create.
#include "Commands.h"
#include "FakeDevices.h"
#include "SimUnit.h"

#include <QSettings>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct CommandRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs one command with the standard streams captured.
CommandRun RunCommand(int (*command)(const QStringList&, cli::Context&), const QStringList& args,
                      cli::Context& context) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CommandRun run;
    run.exitCode = command(QStringList{"vkr-cli"} + args, context);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// A made-up system: `ports` as sysfs would list them, the console lists as
// the test writes them, and settings in a folder of the test's own.
struct FakeSystem {
    explicit FakeSystem(std::vector<CPortTable::Device> ports = {}) : ports(std::move(ports)) {
        context.scanPorts = [this] { return this->ports; };
        context.devices = &devices;
        context.openSettings = [this] {
            return std::make_unique<QSettings>(dir.filePath("vkr-tool.conf"), QSettings::IniFormat);
        };
    }
    std::vector<CPortTable::Device> ports;
    CScriptedDevices devices;
    QTemporaryDir dir;
    cli::Context context;
};

// The name a console list gives a device: its path without "/dev/".
std::string ConsoleName(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
}

} // namespace

TEST(CliPorts, MarksTheConsoleWithoutOpeningAnything) {
    struct Row {
        const char* name;
        const char* file; // which console list names it
        const char* text;
    };
    const Row rows[] = {
        {"active console", "/sys/class/tty/console/active", "tty0 vkr-test-console\n"},
        {"listed console", "/proc/consoles", "vkr-test-console     -W- (EC p  )    4:65\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Paths nothing answers to: a fault that opened them would open nothing real.
        FakeSystem system({{"/nonexistent/vkr-test/ttyS0"}, {"/dev/vkr-test-console"}});
        system.devices.texts[row.file] = row.text;
        const CommandRun run = RunCommand(PortsCommand, {}, system.context);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("COM 1\t/nonexistent/vkr-test/ttyS0\t-\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("COM 2\t/dev/vkr-test-console\t-\tconsole\n"), std::string::npos)
            << run.out;
        EXPECT_TRUE(system.devices.Opened().empty());
    }
}

// The console stands in for a simulated unit here, so that the one port a
// refusal must not open is one the test holds.
class ConsolePort : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        port = QString::fromStdString(sim.DevicePath());
        link = dir.filePath("unit");
        std::filesystem::create_symlink(sim.DevicePath(), link.toStdString());
        system.devices.texts["/sys/class/tty/console/active"] = ConsoleName(sim.DevicePath());
    }
    CSimUnit sim;
    QTemporaryDir dir;
    QString port, link;
    FakeSystem system;
};

TEST_F(ConsolePort, IsRefusedWithExitThreeUnlessAllowed) {
    const QStringList check{"--cable", "0", "--env", "0", "--length", "3000"};
    struct Row {
        const char* name;
        int (*command)(const QStringList&, cli::Context&);
        QStringList args;
    };
    const Row rows[] = {
        {"diag", DiagCommand, {"--port", port}},
        {"diag through a link to it", DiagCommand, {"--port", link}},
        {"diag by its other option name", DiagCommand, {"--device", port}},
        {"check", CheckCommand, QStringList{"--port", port} + check},
        {"monitor, among other ports",
         MonitorCommand,
         {"--port", dir.filePath("elsewhere"), "--port", port, "--listen", "127.0.0.1:0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandRun run = RunCommand(row.command, row.args, system.context);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(": this is the kernel's console"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--allow-console"), std::string::npos) << run.err;
        EXPECT_TRUE(system.devices.Opened().empty());
    }

    const CommandRun allowed = RunCommand(
        DiagCommand, {"--port", port, "--allow-console", "--count", "1", "--interval", "100"},
        system.context);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_NE(allowed.out.find("unit             VKR-SIM\n"), std::string::npos) << allowed.out;
}

TEST(CliFind, WithNothingToAskSaysSoAndWhatToDo) {
    struct Row {
        const char* name;
        std::vector<CPortTable::Device> ports;
        QStringList args;
        const char* why;
    };
    const Row rows[] = {
        {"no USB adapter",
         {{"/nonexistent/vkr-test/ttyS0"}},
         {},
         "find: no USB serial port found to ask\n"},
        {"no port at all", {}, {"--all"}, "find: no serial port found to ask\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSystem system(row.ports);
        const CommandRun run = RunCommand(FindCommand, row.args, system.context);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("vkr-cli: ") + row.why +
                               "vkr-cli: Name the unit's device with --port PATH, or ask every "
                               "listed port with --all.\n");
        EXPECT_TRUE(system.devices.Opened().empty());
    }
}

TEST(CliDiag, ExitsSixOnlyWhenNoPollGotACompleteReply) {
    struct Row {
        int complete, failed;
        int exitCode;
        const char* err;
    };
    const Row rows[] = {
        {0, 0, 0, ""}, // stopped before the first poll: nothing to judge
        {3, 0, 0, ""},
        {2, 1, 0, "vkr-cli: /dev/x: 1 of 3 polls got no complete reply\n"},
        {0, 3, 6,
         "vkr-cli: /dev/x: no poll got a complete reply (3 of 3 failed)\n"
         "vkr-cli: The unit answered its identification, but not its polls: check the line "
         "and that no other program talks on the port.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.complete) + " complete, " + std::to_string(row.failed) +
                     " failed");
        testing::internal::CaptureStderr();
        EXPECT_EQ(JudgePolls(row.complete, row.failed, "/dev/x"), row.exitCode);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
    }
}

TEST(CliOptions, AnUnknownNameSuggestsTheNearestKnownOne) {
    const QStringList known{"port", "count", "interval", "json", "snm-log", "eth-log"};
    const std::pair<const char*, const char*> rows[] = {
        {"prot", "port"},          // two letters swapped
        {"intervall", "interval"}, // one too many
        {"snmlog", "snm-log"},     // one missing
        {"inter", "interval"},     // the start of a name
        {"verbose", ""},           // nothing like it
        {"x", ""},
    };
    for (const auto& [unknown, nearest] : rows) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(cli::NearestOption(unknown, known), nearest);
    }
}

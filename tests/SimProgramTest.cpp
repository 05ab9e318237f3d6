// The vkr-sim program itself: the stable name it can give its device, and
// vkr-cli following a unit behind that name.
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Starts vkr-sim and reads the device path it prints first; "" when it
// printed none.
std::string StartSim(QProcess& sim, const QStringList& args) {
    // Waits up to 10 s for the start, then polls in 200 ms steps until a whole line is buffered or
    // the process has exited; with nothing buffered, readLine gives an empty array, hence "".
    sim.start(VKR_SIM_PATH, args);
    if (!sim.waitForStarted(10000))
        return {};
    while (!sim.canReadLine() && sim.state() == QProcess::Running)
        sim.waitForReadyRead(200);
    return sim.readLine().trimmed().toStdString();
}

} // namespace

// Each case checks that the link names the pseudo-terminal, then stops the simulator with a
// signal. It then requires a normal exit with code 0, with no link and nothing at link + ".new"
// left behind.
TEST(SimLink, PointsAtTheDeviceAndGoesAwayWithTheUnit) {
    const struct {
        const char* name;
        int signal;
        bool staleLinkFirst; // a link left by a unit that was killed
    } cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"over a stale link", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string link = dir.filePath("unit").toStdString();
        // The stale case leaves a dangling link at the path before the simulator starts, so the
        // simulator must replace an existing symlink rather than refuse it.
        if (c.staleLinkFirst)
            fs::create_symlink("/dev/pts/no-such-unit", link);

        QProcess sim;
        const std::string device = StartSim(sim, {"--link", QString::fromStdString(link)});
        // rfind from position 0 is a prefix test: it returns 0 only when the printed path begins
        // with "/dev/pts/".
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), device);
        EXPECT_EQ(fs::canonical(link), fs::canonical(device));

        ::kill(static_cast<pid_t>(sim.processId()), c.signal);
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), 0);
        std::error_code ec;
        // symlink_status does not follow the link, so a dangling link would still count as
        // existing here. The error_code overload keeps a missing path from throwing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link, ec))) << "the link outlived the unit";
        EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".new", ec)));
    }
}

// A regular file at the link's path makes the simulator exit with code 1 and a message on stderr,
// and the file's contents stay as they were.
TEST(SimLink, LeavesAFileThatIsNoLinkAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("unit");
    WriteFile(path, "keep me\n");
    QProcess sim;
    sim.start(VKR_SIM_PATH, {"--link", path});
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 1);
    EXPECT_NE(sim.readAllStandardError().indexOf("not a symbolic link"), -1);
    EXPECT_EQ(Contents(path), "keep me\n");
}

// What the link is for: a program pointed at it follows the unit through a
// restart, as it follows a re-plugged adapter's by-id name.
TEST(SimLink, DiagReconnectFollowsARestartedUnit) {
    QTemporaryDir dir;
    const QString link = dir.filePath("unit");
    QProcess first;
    ASSERT_FALSE(StartSim(first, {"--link", link, "--serial", "SN-FIRST"}).empty());

    QProcess diag;
    // diag is given the link itself as its port, not the device path, so only the link can carry
    // it over to the second unit.
    diag.start(VKR_CLI_PATH, {"diag", "--count", "0", "--json", "--reconnect", "--port", link});
    ASSERT_TRUE(diag.waitForStarted(10000));
    QByteArray records;
    // Appends stdout to `records` across calls, so the second wait also sees text read before it.
    // Each wait ends on the quoted serial, after 20 s, or when diag exits.
    auto waitFor = [&](const QByteArray& serial) {
        QElapsedTimer timer;
        timer.start();
        while (!records.contains(serial) && timer.elapsed() < 20000 &&
               diag.state() == QProcess::Running) {
            diag.waitForReadyRead(200);
            records += diag.readAllStandardOutput();
        }
        return records.contains(serial);
    };
    ASSERT_TRUE(waitFor("\"SN-FIRST\"")) << records.toStdString();

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess second;
    ASSERT_FALSE(StartSim(second, {"--link", link, "--serial", "SN-SECOND"}).empty());
    EXPECT_TRUE(waitFor("\"SN-SECOND\"")) << records.toStdString();
    // diag must still be running after riding out the time when no unit was behind the link.
    EXPECT_EQ(diag.state(), QProcess::Running) << diag.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(diag.processId()), SIGTERM);
    diag.waitForFinished(10000);
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    second.waitForFinished(10000);
}

// The vkr-sim program itself: the stable name it can give its device.
#include "TestFiles.h"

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
    sim.start(VKR_SIM_PATH, args);
    if (!sim.waitForStarted(10000))
        return {};
    while (!sim.canReadLine() && sim.state() == QProcess::Running)
        sim.waitForReadyRead(200);
    return sim.readLine().trimmed().toStdString();
}

} // namespace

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
        if (c.staleLinkFirst)
            fs::create_symlink("/dev/pts/no-such-unit", link);

        QProcess sim;
        const std::string device = StartSim(sim, {"--link", QString::fromStdString(link)});
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), device);
        EXPECT_EQ(fs::canonical(link), fs::canonical(device));

        ::kill(static_cast<pid_t>(sim.processId()), c.signal);
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), 0);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link, ec))) << "the link outlived the unit";
        EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".new", ec)));
    }
}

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

// Why a port does not open, holding a port while it is open, and the
// console's devices: over real pseudo-terminals, with the system's answers
// scripted where the test user cannot provoke them (root opens anything).
#include "DeviceAccess.h"
#include "FakeDevices.h"
#include "QtSerialComm.h"
#include "SimUnit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `path` through the serial control; the failure it reports, or kind
// None when the port opened (it is closed again).
struct OpenAttempt {
    // True only when SelectPort and Open both succeeded.
    bool opened = false;
    std::string message;
    // Counted from the failed signal; the tests expect exactly one per refused open.
    int failures = 0; // a refused open is said once
    // Taken from LastOpenFailure after the attempt, whether or not the port opened.
    OpenFailure failure;
};

// Every port number maps to `path`, so SelectPort(1) aims the control at it. The && skips Open
// when selection fails, and a port that did open is closed at once so the device is free for the
// next attempt.
OpenAttempt TryOpen(const std::string& path, CDeviceSystem& devices) {
    CQtSerialComm comm([&](int) { return QString::fromStdString(path); }, nullptr, devices);
    OpenAttempt attempt;
    QObject::connect(&comm, &CMSComm::failed, [&](ControlOp, const QString& reason) {
        attempt.message = reason.toStdString();
        ++attempt.failures;
    });
    attempt.opened = comm.SelectPort(1) && comm.Open();
    if (attempt.opened)
        comm.Close();
    attempt.failure = comm.LastOpenFailure();
    return attempt;
}

// The lock another terminal program would take; true when it was granted.
bool OtherProgramLocks(const std::string& path, int* keep = nullptr) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting on the line.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // A granted lock lasts as long as the descriptor is open, so it is handed to the caller;
    // otherwise closing it releases any lock.
    if (keep && locked)
        *keep = fd;
    else
        ::close(fd);
    return locked;
}

} // namespace

// The expected text joins the lines with "\n". The first line is fixed, the second is the path and
// the system's reason, and the third is advice for the kind. Forbidden names the device's group,
// "dialout" when none is known, and Other has no advice line.
TEST(OpenFailureText, FirstLineStaysThenPathReasonAndHelp) {
    struct Case {
        const char* name;
        OpenFailure failure;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"forbidden names the owning group and logging in again",
         {OpenFailure::Forbidden, "/dev/ttyUSB0", "Permission denied", "uucp"},
         {"Unable to open COM-port...", "/dev/ttyUSB0: Permission denied",
          "You may not open this port. Ask for membership of the group \"uucp\" that owns it "
          "(sudo usermod -aG uucp \"$USER\"), then log in again."}},
        {"forbidden without a known group falls back to dialout",
         {OpenFailure::Forbidden, "/dev/ttyS1", "Permission denied", ""},
         {"Unable to open COM-port...", "/dev/ttyS1: Permission denied",
          "You may not open this port. Ask for membership of the group \"dialout\" that owns "
          "it (sudo usermod -aG dialout \"$USER\"), then log in again."}},
        {"busy",
         {OpenFailure::Busy, "/dev/ttyACM0", "held by another program", ""},
         {"Unable to open COM-port...", "/dev/ttyACM0: held by another program",
          "The port is busy: another program holds it. Close that program first."}},
        {"missing",
         {OpenFailure::Missing, "/dev/ttyUSB3", "No such file or directory", ""},
         {"Unable to open COM-port...", "/dev/ttyUSB3: No such file or directory",
          "The device is not there: is the cable plugged in?"}},
        {"not a terminal",
         {OpenFailure::NotTerminal, "/tmp/x", "Inappropriate ioctl for device", ""},
         {"Unable to open COM-port...", "/tmp/x: Inappropriate ioctl for device",
          "This is not a serial port."}},
        {"other errors carry only the system's words",
         {OpenFailure::Other, "/dev/ttyS4", "Input/output error", ""},
         {"Unable to open COM-port...", "/dev/ttyS4: Input/output error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += (expected.empty() ? "" : "\n") + line;
        EXPECT_EQ(OpenFailureText(c.failure), expected);
    }
}

// EWOULDBLOCK counts as Busy, as from a refused lock; error 0 maps to None.
TEST(OpenFailureText, SystemErrorsMapToWhatATechnicianCanDo) {
    const std::pair<int, OpenFailure::Kind> cases[] = {
        {ENOENT, OpenFailure::Missing},   {ENXIO, OpenFailure::Missing},
        {ENODEV, OpenFailure::Missing},   {EACCES, OpenFailure::Forbidden},
        {EPERM, OpenFailure::Forbidden},  {EBUSY, OpenFailure::Busy},
        {EWOULDBLOCK, OpenFailure::Busy}, {ENOTTY, OpenFailure::NotTerminal},
        {EIO, OpenFailure::Other},        {0, OpenFailure::None},
    };
    for (const auto& [error, kind] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(KindOfError(error), kind);
    }
}

// The simulated unit provides a real pseudo-terminal path. Refusals a test user cannot cause are
// scripted per path in CScriptedDevices. Each attempt must fail once, with a message whose first
// line is "path: reason".
TEST(PortOpen, ReportsWhyThePortDidNotOpen) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    QTemporaryDir dir;
    const std::string plainFile = dir.filePath("not-a-port").toStdString();
    std::ofstream(plainFile) << "x";

    struct Case {
        const char* name;
        std::string path;
        std::function<void(CScriptedDevices&)> script;
        OpenFailure::Kind kind;
        std::string detail; // expected after the first line
    };
    const Case cases[] = {
        {"missing device", dir.filePath("ttyUSB9").toStdString(), [](auto&) {},
         OpenFailure::Missing,
         dir.filePath("ttyUSB9").toStdString() + ": No such file or directory"},
        {"a plain file", plainFile, [](auto&) {}, OpenFailure::NotTerminal,
         plainFile + ": Inappropriate ioctl for device"},
        // Root opens any device, so the refusal a user without rights gets
        // is scripted; the group still comes from the real device.
        {"no rights, group read from the device", sim.DevicePath(),
         [&](CScriptedDevices& d) { d.openErrors[sim.DevicePath()] = EACCES; },
         OpenFailure::Forbidden, sim.DevicePath() + ": Permission denied"},
        {"exclusive mode of another program", sim.DevicePath(),
         [&](CScriptedDevices& d) { d.openErrors[sim.DevicePath()] = EBUSY; }, OpenFailure::Busy,
         sim.DevicePath() + ": Device or resource busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedDevices devices;
        c.script(devices);
        const OpenAttempt attempt = TryOpen(c.path, devices);
        EXPECT_FALSE(attempt.opened);
        EXPECT_EQ(attempt.failures, 1);
        EXPECT_EQ(attempt.failure.kind, c.kind);
        // Keeps only the message up to its first newline, where the advice starts.
        EXPECT_EQ(attempt.message.substr(0, attempt.message.find('\n')), c.detail);
        // The full text is the fixed first line followed by the message the failed signal carried.
        EXPECT_EQ(OpenFailureText(attempt.failure),
                  "Unable to open COM-port...\n" + attempt.message);
    }

    // The group named is the device's own (a pseudo-terminal's is "tty").
    CScriptedDevices devices;
    devices.openErrors[sim.DevicePath()] = EACCES;
    struct stat st {};
    ASSERT_EQ(::stat(sim.DevicePath().c_str(), &st), 0);
    // With the refusal scripted, the group named still comes from the real device and is not
    // empty.
    EXPECT_EQ(TryOpen(sim.DevicePath(), devices).failure.group, devices.GroupOf(sim.DevicePath()));
    EXPECT_NE(devices.GroupOf(sim.DevicePath()), "");
}

// Root is skipped because it opens anything. Mode 0 removes every permission bit, so a normal user
// gets the system's own refusal.
TEST(PortOpen, ADeviceTheUserMayNotOpenSaysSo) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any device; the scripted refusal above covers this";
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(::chmod(sim.DevicePath().c_str(), 0), 0);
    const OpenAttempt attempt = TryOpen(sim.DevicePath(), SystemDevices());
    EXPECT_EQ(attempt.failure.kind, OpenFailure::Forbidden);
    EXPECT_NE(attempt.message.find("then log in again"), std::string::npos) << attempt.message;
}

TEST(PortOpen, APortAnotherProgramHoldsIsBusyAndOursIsHeldWhileOpen) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const std::string path = sim.DevicePath();

    int otherFd = -1;
    // The other program's lock is kept in otherFd so it still holds while our open is tried.
    ASSERT_TRUE(OtherProgramLocks(path, &otherFd));
    OpenAttempt attempt = TryOpen(path, SystemDevices());
    EXPECT_FALSE(attempt.opened);
    EXPECT_EQ(attempt.failures, 1);
    EXPECT_EQ(attempt.failure.kind, OpenFailure::Busy);
    // A refused lock is reported as "held by another program" rather than in the system's words.
    EXPECT_EQ(attempt.message,
              path + ": held by another program\n"
                     "The port is busy: another program holds it. Close that program first.");
    ::close(otherFd);

    // While we hold the port, another program's lock is refused; once we
    // close it, granted.
    CQtSerialComm comm([&](int) { return QString::fromStdString(path); });
    // Our open takes the lock, so another program's lock fails until Close releases it.
    ASSERT_TRUE(comm.SelectPort(1) && comm.Open());
    EXPECT_FALSE(OtherProgramLocks(path));
    comm.Close();
    EXPECT_TRUE(OtherProgramLocks(path));
}

// The console devices are the union of the names in the active list and the first column of
// /proc/consoles, each under /dev; a duplicate name counts once, and with neither source present
// the set is empty.
TEST(ConsoleDevices, BothSourcesNameTheConsole) {
    CScriptedDevices devices;
    devices.texts["/sys/class/tty/console/active"] = "tty0 ttyS0\n";
    devices.texts["/proc/consoles"] = "ttyS0                -W- (EC p a)    4:64\n"
                                      "ttyAMA1              -W- (E  p  )  204:65\n";
    EXPECT_EQ(ConsoleDevices(devices),
              (std::set<std::string>{"/dev/tty0", "/dev/ttyS0", "/dev/ttyAMA1"}));
    CScriptedDevices none;
    EXPECT_TRUE(ConsoleDevices(none).empty());
}

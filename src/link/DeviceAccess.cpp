/*
 * Puts the POSIX device calls behind CDeviceSystem, turns open errors into kinds and text a
 * technician can act on, and holds a port through CPortClaim. Take opens a path without blocking,
 * checks that it is a terminal and takes an advisory lock, closing it again if any of these steps
 * fails. MakeExclusive then refuses other openers, and Release undoes that before closing. A
 * failure goes through KindOfError and OpenFailureDetail, and OpenFailureText sets those lines
 * under the shared first line from ConnectFailureLines. ConsoleDevices reads the kernel's console
 * lists so those ports can be left alone. On Windows every call is a fixed stub.
 */
#include "DeviceAccess.h"

#include "CCom.h"
#include "ConnectFailure.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
class CSystemDevices final : public CDeviceSystem {
  public:
    int Open(const std::string& path, int& error) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // errno is read straight after open, before another call can overwrite it.
        error = fd < 0 ? errno : 0;
        return fd;
    }
    int CheckTerminal(int fd) override {
        termios t{};
        // A non-terminal fails here, usually with ENOTTY, which KindOfError reports as
        // NotTerminal.
        return ::tcgetattr(fd, &t) == 0 ? 0 : errno;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for it.
    int LockExclusive(int fd) override { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }
    void SetExclusiveMode(int fd, bool on) override {
        // The result is dropped, so refusing other openers works only as far as the driver allows.
        [[maybe_unused]] const int rc = ::ioctl(fd, on ? TIOCEXCL : TIOCNXCL);
    }
    void Close(int fd) override { ::close(fd); }
    bool ConfigureLine(int fd) override {
        termios t{};
        if (::tcgetattr(fd, &t) != 0)
            return false;
        ::cfmakeraw(&t);
        // cfmakeraw turns off line editing and character translation. CLOCAL ignores the modem
        // lines and CREAD enables the receiver. Clearing CSTOPB and PARENB leaves one stop bit and
        // no parity, and clearing CRTSCTS and the IX flags turns off flow control.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        ::cfsetispeed(&t, B115200);
        ::cfsetospeed(&t, B115200);
        // TCSANOW applies the settings at once, without waiting for pending output.
        return ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    long Write(int fd, const char* data, unsigned long size) override {
        return static_cast<long>(::write(fd, data, size));
    }
    long Read(int fd, char* data, unsigned long size) override {
        return static_cast<long>(::read(fd, data, size));
    }
    std::string GroupOf(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return {};
        const group* g = ::getgrgid(st.st_gid);
        // A group with no name entry is given by its number instead.
        return g ? std::string(g->gr_name) : std::to_string(st.st_gid);
    }
    bool Exists(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    std::string ReadText(const std::string& path) override {
        // A file that cannot be read gives an empty text, which callers treat as an empty list.
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};
#else
// Windows opens a port exclusively by itself and reports its own reasons;
// nothing to add there yet, and no console to avoid.
class CSystemDevices final : public CDeviceSystem {
  public:
    // Open gives descriptor 0 with no error, so Take succeeds; ConfigureLine, Write and Read
    // report failure.
    int Open(const std::string&, int& error) override {
        error = 0;
        return 0;
    }
    int CheckTerminal(int) override { return 0; }
    int LockExclusive(int) override { return 0; }
    void SetExclusiveMode(int, bool) override {}
    void Close(int) override {}
    bool ConfigureLine(int) override { return false; }
    long Write(int, const char*, unsigned long) override { return -1; }
    long Read(int, char*, unsigned long) override { return -1; }
    std::string GroupOf(const std::string&) override { return {}; }
    bool Exists(const std::string&) override { return true; }
    std::string ReadText(const std::string&) override { return {}; }
};
#endif

} // namespace

CDeviceSystem& SystemDevices() {
    static CSystemDevices devices;
    return devices;
}

// Groups errno values into what a technician can act on; 0 means no failure.
OpenFailure::Kind KindOfError(int error) {
    switch (error) {
    case 0:
        return OpenFailure::None;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenFailure::Missing;
    case EACCES:
    case EPERM:
        return OpenFailure::Forbidden;
    case EBUSY:
    // EWOULDBLOCK is what a lock held elsewhere produces, so a locked port reads as Busy like
    // EBUSY.
    case EWOULDBLOCK:
        return OpenFailure::Busy;
    case ENOTTY:
        return OpenFailure::NotTerminal;
    default:
        return OpenFailure::Other;
    }
}

std::string OpenFailureDetail(const OpenFailure& f) {
    std::string text = f.path + ": " + f.reason;
    switch (f.kind) {
    case OpenFailure::Forbidden: {
        // When the owning group could not be found, the advice names "dialout".
        const std::string group = f.group.empty() ? "dialout" : f.group;
        text += "\nYou may not open this port. Ask for membership of the group \"" + group +
                "\" that owns it (sudo usermod -aG " + group + " \"$USER\"), then log in again.";
        break;
    }
    case OpenFailure::Busy:
        text += "\nThe port is busy: another program holds it. Close that program first.";
        break;
    case OpenFailure::Missing:
        text += "\nThe device is not there: is the cable plugged in?";
        break;
    case OpenFailure::NotTerminal:
        text += "\nThis is not a serial port.";
        break;
    default:
        break;
    }
    return text;
}

// For example, Forbidden on /dev/ttyUSB0 gives "Unable to open COM-port...", then "/dev/ttyUSB0:
// Permission denied", then the advice, one per line; empty lines are dropped.
std::string OpenFailureText(const OpenFailure& f) {
    std::string text;
    for (const std::string& line :
         ConnectFailureLines({ConnectResult::OpenFailed, OpenFailureDetail(f)}))
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

bool CPortClaim::Take(const std::string& path, OpenFailure& failure) {
    // An earlier claim is released first so it does not leak. The failure record is reset so
    // fields from an earlier attempt do not stay.
    Release();
    failure = OpenFailure{};
    failure.path = path;
    auto fail = [&](int error) {
        failure.kind = KindOfError(error);
        // An error of 0 reported with a failed call still counts as a failure, as Other.
        if (failure.kind == OpenFailure::None)
            failure.kind = OpenFailure::Other;
        // A held lock reads "Resource temporarily unavailable": say what it is.
        failure.reason = error == EWOULDBLOCK ? std::string("held by another program")
                                              : std::string(std::strerror(error));
        if (failure.kind == OpenFailure::Forbidden)
            failure.group = system.GroupOf(path);
        return false;
    };
    int error = 0;
    const int opened = system.Open(path, error);
    if (opened < 0)
        return fail(error);
    // The terminal check comes before the lock, so a non-terminal is reported as NotTerminal. If
    // either step fails, the descriptor is closed and nothing stays open.
    for (int step = 0; step < 2; ++step) {
        error = step == 0 ? system.CheckTerminal(opened) : system.LockExclusive(opened);
        if (error != 0) {
            system.Close(opened);
            return fail(error);
        }
    }
    // fd is set only after both checks pass, so Held stays false after any failure.
    fd = opened;
    return true;
}

void CPortClaim::MakeExclusive() {
    // Does nothing without a held port or when the port is already exclusive, so repeated calls
    // are harmless.
    if (fd >= 0 && !exclusive) {
        system.SetExclusiveMode(fd, true);
        exclusive = true;
    }
}

void CPortClaim::Release() {
    if (fd < 0)
        return;
    // Exclusive mode is cleared before closing, so other programs may open the port again.
    if (exclusive)
        system.SetExclusiveMode(fd, false);
    system.Close(fd);
    // The reset makes a second Release do nothing, such as the destructor's after an explicit one.
    fd = -1;
    exclusive = false;
}

std::set<std::string> ConsoleDevices(CDeviceSystem& system) {
    std::set<std::string> devices;
    // The active list holds names separated by whitespace; for example, "tty0 ttyS0" adds
    // /dev/tty0 and /dev/ttyS0.
    std::istringstream active(system.ReadText("/sys/class/tty/console/active"));
    for (std::string name; active >> name;)
        devices.insert("/dev/" + name);
    // /proc/consoles: the device name first on each line.
    std::istringstream consoles(system.ReadText("/proc/consoles"));
    for (std::string line; std::getline(consoles, line);) {
        std::istringstream words(line);
        std::string name;
        // Blank lines add nothing, and the rest of each line is ignored. The set drops names found
        // in both lists.
        if (words >> name)
            devices.insert("/dev/" + name);
    }
    return devices;
}

#pragma once

#include <set>
#include <string>

// The operating system's device files, as far as opening a port, holding it
// and naming who may open it go. A seam so tests can answer as the system
// would for a user without rights or for the kernel's console.
class CDeviceSystem {
  public:
    virtual ~CDeviceSystem() = default;

    // open(2) for reading and writing, without becoming the controlling
    // terminal, non-blocking. The descriptor, or -1 with `error` set.
    virtual int Open(const std::string& path, int& error) = 0;
    // 0 when fd is a terminal, else the errno of the check.
    virtual int CheckTerminal(int fd) = 0;
    // Takes the port for this process alone: an advisory lock that other
    // terminal programs honour. 0, or the errno (EWOULDBLOCK: held).
    virtual int LockExclusive(int fd) = 0;
    // Refuses further opens of the terminal (TIOCEXCL) or allows them again.
    virtual void SetExclusiveMode(int fd, bool on) = 0;
    virtual void Close(int fd) = 0;
    // Raw 115200 8N1 without flow control.
    virtual bool ConfigureLine(int fd) = 0;
    virtual long Write(int fd, const char* data, unsigned long size) = 0;
    virtual long Read(int fd, char* data, unsigned long size) = 0;
    // The name of the group owning the file; "" when unknown.
    virtual std::string GroupOf(const std::string& path) = 0;
    virtual bool Exists(const std::string& path) = 0;
    // The whole text of a small system file; "" when it cannot be read.
    virtual std::string ReadText(const std::string& path) = 0;
};

// The real devices of this system.
CDeviceSystem& SystemDevices();

// Why a port did not open.
struct OpenFailure {
    enum Kind { None, Missing, Forbidden, Busy, NotTerminal, Other };
    Kind kind = None;
    std::string path;
    std::string reason; // the system's words
    std::string group;  // for Forbidden: the group owning the device
};

// What an open(2) error means to a technician.
OpenFailure::Kind KindOfError(int error);

// The message shown when a port does not open: the fixed first line, then the
// device and the system's reason, then what to do about it.
std::string OpenFailureText(const OpenFailure& failure);
// The lines after the first one.
std::string OpenFailureDetail(const OpenFailure& failure);

// A port held for this process: opened, locked and later released.
class CPortClaim {
  public:
    explicit CPortClaim(CDeviceSystem& system) : system(system) {}
    ~CPortClaim() { Release(); }
    CPortClaim(const CPortClaim&) = delete;
    CPortClaim& operator=(const CPortClaim&) = delete;

    // Opens `path`, checks it is a terminal and takes its lock. On failure
    // nothing stays open and `failure` tells why.
    bool Take(const std::string& path, OpenFailure& failure);
    // Refuses other openers from now on (after our own serial port opened).
    void MakeExclusive();
    void Release();
    int Fd() const { return fd; }
    bool Held() const { return fd >= 0; }

  private:
    CDeviceSystem& system;
    int fd = -1;
    bool exclusive = false;
};

// The devices of the kernel's console, as "/dev/<name>": from the console's
// active list and /proc/consoles. A port in it is never probed.
std::set<std::string> ConsoleDevices(CDeviceSystem& system);

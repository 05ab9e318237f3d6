#pragma once

#include <string>
#include <vector>

// The serial devices of this run, numbered 1, 2, 3, ... so that they can be
// offered as "COM n" like on any other system. Built once per run.
class CPortTable {
  public:
    struct Device {
        std::string path;
        bool usb = false;
    };

    // Serial devices present under a sysfs tty class folder, in a stable
    // order: ttyS*, ttyAMA*, then ttyUSB*, ttyACM*, then the rest, numeric
    // order inside each group. Reads only sysfs; never opens a device.
    static std::vector<Device> ScanSysfs(const std::string& ttyClassDir = "/sys/class/tty",
                                         const std::string& devDir = "/dev");

    CPortTable() = default;
    explicit CPortTable(std::vector<Device> devices) : devices(std::move(devices)) {}

    // Adds a device named by the user or a simulated unit; a path already
    // listed keeps its number. Returns the device's number.
    int Add(const std::string& path, bool usb);

    // "" when n names no device.
    std::string PathOf(int n) const;
    int NumberOf(const std::string& path) const; // 0 when absent
    const std::vector<Device>& Devices() const { return devices; }
    // The device the serial control opens for port n: the table's on POSIX
    // systems, "COM<n>" on Windows. "" when there is none.
    std::string DeviceFor(int n) const;

  private:
    std::vector<Device> devices;
};

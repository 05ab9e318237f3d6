#pragma once

#include <string>
#include <vector>

// The serial devices of this run, numbered 1, 2, 3, ... so that they can be
// offered as "COM n" like on any other system. Built once per run.
class CPortTable {
  public:
    // What a USB adapter says about itself in sysfs; empty for other ports.
    struct Adapter {
        std::string maker;
        std::string product;
        std::string serial;
        bool Empty() const { return maker.empty() && product.empty() && serial.empty(); }
    };

    struct Device {
        std::string path;
        bool usb = false;
        // Names that stay with the device across re-plugging: its
        // serial/by-id links first, then its serial/by-path links.
        std::vector<std::string> links = {};
        Adapter adapter = {};
    };

    // Serial devices present under a sysfs tty class folder, in a stable
    // order: ttyS*, ttyAMA*, then ttyUSB*, ttyACM*, then the rest, numeric
    // order inside each group; with their stable links found under
    // `serialDir` and the adapter's details. Reads only sysfs and links;
    // never opens a device.
    static std::vector<Device> ScanSysfs(const std::string& ttyClassDir = "/sys/class/tty",
                                         const std::string& devDir = "/dev",
                                         const std::string& serialDir = "/dev/serial");

    // The links in serialDir/by-id and serialDir/by-path that lead to
    // `devicePath`, by-id first, each folder in name order.
    static std::vector<std::string> StableLinksOf(const std::string& devicePath,
                                                  const std::string& serialDir = "/dev/serial");

    CPortTable() = default;
    explicit CPortTable(std::vector<Device> devices) : devices(std::move(devices)) {}

    // Adds a device named by the user or a simulated unit. A path already
    // listed, or a stable link of a listed device, keeps that device's
    // number. Returns the device's number.
    int Add(const std::string& path, bool usb);

    // "" when n names no device.
    std::string PathOf(int n) const;
    // The device listed as n; nullptr when there is none.
    const Device* DeviceOf(int n) const;
    // The number of the device with this path or stable link; 0 when absent.
    int NumberOf(const std::string& path) const;
    const std::vector<Device>& Devices() const { return devices; }
    // The device the serial control opens for port n: the table's on POSIX
    // systems, "COM<n>" on Windows. "" when there is none.
    std::string DeviceFor(int n) const;
    // The first stable link of port n, "" when it has none.
    std::string StableNameOf(int n) const;
    // "maker product, serial S" of a USB adapter; "" for other ports.
    std::string AdapterText(int n) const;
    // The port list entry's tooltip: the path, its stable names and, for a
    // USB adapter, maker, product and serial number, one per line.
    std::string Describe(int n) const;

  private:
    std::vector<Device> devices;
};

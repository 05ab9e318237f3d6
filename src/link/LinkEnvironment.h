#pragma once

#include "DeviceAccess.h"
#include "LinkHost.h"
#include "OsServices.h"
#include "PortTable.h"
#include "QtSerialComm.h"

#include <memory>
#include <string>

// Whether `path` is the kernel's console, also when reached through a link.
// Reads the system's console lists only; never opens a device.
bool IsConsoleDevice(CDeviceSystem& devices, const std::string& path);

// Everything a link session is built on, made in one place for the window and
// the command line: the port table of this run, the serial control over it,
// the discovery services and the device files ports are opened through.
class CLinkEnvironment final : public CLinkHost {
  public:
    explicit CLinkEnvironment(CPortTable table, CDeviceSystem& devices = SystemDevices());
    CLinkEnvironment(const CLinkEnvironment&) = delete;
    CLinkEnvironment& operator=(const CLinkEnvironment&) = delete;

    CMSComm& Comm() override { return serial; }
    COsServices& OsServices() override { return *os; }
    CPortTable& Table() { return table; }
    const CPortTable& Table() const { return table; }
    CDeviceSystem& Devices() { return devices; }

    bool IsConsole(const std::string& path) const { return IsConsoleDevice(devices, path); }

  private:
    CPortTable table;
    CDeviceSystem& devices;
    CQtSerialComm serial;
    std::unique_ptr<COsServices> os;
};

/*
 * Builds the port table, serial control and OS services a session needs, and checks paths against
 * the console lists.
 */
#include "LinkEnvironment.h"

#include "SystemOsServices.h"

#include <filesystem>

CLinkEnvironment::CLinkEnvironment(CPortTable portTable, CDeviceSystem& d)
    : table(std::move(portTable)), devices(d),
      serial([this](int n) { return QString::fromStdString(table.DeviceFor(n)); }, nullptr, d),
      os(MakeSystemOsServices(table)) {}

bool IsConsoleDevice(CDeviceSystem& devices, const std::string& path) {
    const std::set<std::string> consoles = ConsoleDevices(devices);
    if (consoles.count(path) > 0)
        return true;
    std::error_code error;
    // Resolves links such as /dev/serial/by-id names; if resolving fails, only an exact path match
    // counts.
    const std::string real = std::filesystem::weakly_canonical(path, error).string();
    return !error && consoles.count(real) > 0;
}

#pragma once

#include <string>
#include <vector>

// The operating system services port discovery is built on. Windows answers
// with its own calls; other systems answer from their device tree.
class COsServices {
  public:
    static constexpr int kPlatformNt = 2;
    static constexpr int kErrorAccessDenied = 5;
    static constexpr int kErrorGenFailure = 31;
    static constexpr int kErrorFileNotFound = 2;
    static constexpr std::size_t kDeviceMapValueSize = 64;

    virtual ~COsServices() = default;

    // false when the version query fails.
    virtual bool GetPlatformId(int& platformId) = 0;
    // All DOS device names; false when the query fails.
    virtual bool QueryDosDevices(std::vector<std::string>& names) = 0;
    // Opens and closes "\\.\COM<n>" at once: 0 on success, else the error code.
    virtual int ProbeComPort(int n) = 0;
    // The serial device map: false when the key cannot be opened.
    virtual bool OpenDeviceMap() = 0;
    // Reads one value of the open map: at most kDeviceMapValueSize bytes.
    virtual bool ReadDeviceMapValue(const std::string& name, std::string& data) = 0;
    virtual void CloseDeviceMap() = 0;
};

using PortList = std::vector<unsigned>;

void EnumeratePorts(COsServices& os, int searchPorts, int numberOfPorts, PortList& list);
void ListUsbPorts(COsServices& os, PortList& list);

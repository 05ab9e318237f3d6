#pragma once

#include "OsServices.h"
#include "PortTable.h"

// Port discovery services on systems without DOS device names or a registry:
// answers from the port table, reporting the NT family so that discovery
// lists names instead of probing devices.
class CPosixOsServices final : public COsServices {
  public:
    explicit CPosixOsServices(const CPortTable& table) : table(table) {}

    bool GetPlatformId(int& platformId) override;
    bool QueryDosDevices(std::vector<std::string>& names) override;
    int ProbeComPort(int n) override;
    bool OpenDeviceMap() override { return true; }
    bool ReadDeviceMapValue(const std::string& name, std::string& data) override;
    void CloseDeviceMap() override {}

  private:
    const CPortTable& table;
};

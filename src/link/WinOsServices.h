/*
 * Declares the Windows discovery services; the registry key opened by OpenDeviceMap is kept
 * untyped in key, null while closed.
 */
#pragma once

#include "OsServices.h"

#ifdef _WIN32

// Port discovery services of Windows itself.
class CWinOsServices final : public COsServices {
  public:
    bool GetPlatformId(int& platformId) override;
    bool QueryDosDevices(std::vector<std::string>& names) override;
    int ProbeComPort(int n) override;
    bool OpenDeviceMap() override;
    bool ReadDeviceMapValue(const std::string& name, std::string& data) override;
    void CloseDeviceMap() override;

  private:
    void* key = nullptr;
};

#endif

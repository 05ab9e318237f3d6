#pragma once

#include "FakeComm.h"
#include "LinkHost.h"
#include "OsServices.h"

#include <map>
#include <string>
#include <vector>

// Operating system services with a scripted answer to every question.
class CFakeOsServices final : public COsServices {
  public:
    bool versionOk = true;
    int platformId = kPlatformNt;
    bool dosDevicesOk = true;
    std::vector<std::string> dosDevices;
    std::map<int, int> probeErrors; // port -> error; absent ports answer "not found"
    bool deviceMapOk = true;
    std::map<std::string, std::string> deviceMap;
    std::vector<int> probed;
    bool mapClosed = false;

    bool GetPlatformId(int& id) override {
        id = platformId;
        return versionOk;
    }
    bool QueryDosDevices(std::vector<std::string>& names) override {
        names = dosDevices;
        return dosDevicesOk;
    }
    int ProbeComPort(int n) override {
        probed.push_back(n);
        auto it = probeErrors.find(n);
        // A port with no entry answers kErrorFileNotFound. With probeErrors {{3, 5}},
        // ProbeComPort(3) returns 5 and ProbeComPort(4) returns kErrorFileNotFound.
        return it == probeErrors.end() ? kErrorFileNotFound : it->second;
    }
    bool OpenDeviceMap() override { return deviceMapOk; }
    bool ReadDeviceMapValue(const std::string& name, std::string& data) override {
        auto it = deviceMap.find(name);
        if (it == deviceMap.end())
            return false;
        data = it->second;
        return true;
    }
    void CloseDeviceMap() override { mapClosed = true; }
};

// What a session is built on, in memory.
class CFakeHost final : public CLinkHost {
  public:
    CFakeComm comm;
    CFakeOsServices os;

    CMSComm& Comm() override { return comm; }
    COsServices& OsServices() override { return os; }
};

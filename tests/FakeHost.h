#pragma once

#include "FakeComm.h"
#include "LinkHost.h"
#include "OsServices.h"

#include <functional>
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

// A window for the link controller that remembers what was asked of it.
class CFakeHost final : public CLinkHost, public CStatusPanelView {
  public:
    CFakeComm comm;
    CFakeOsServices os;
    std::vector<std::string> events; // "status", "refresh:Home", "home"
    bool withPanel = true;

    CMSComm& Comm() override { return comm; }
    COsServices& OsServices() override { return os; }
    CStatusPanelView* CreateStatusPanel() override { return withPanel ? this : nullptr; }
    std::function<void()> onStatus;
    std::function<void()> onRefresh;

    void UpdateStatus() override {
        events.push_back("status");
        if (onStatus)
            onStatus();
    }
    void RefreshPage(LinkPage page) override {
        static const char* names[] = {"Home", "Dsl", "Eth", "Snm", "EthGraph"};
        events.push_back(std::string("refresh:") + names[static_cast<int>(page)]);
        if (onRefresh)
            onRefresh();
    }
    void ShowHomePage() override { events.push_back("home"); }
};

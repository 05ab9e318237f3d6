/*
 * Turns the port search settings into a list of COM numbers through COsServices, in one of three
 * ways: the plain range 1 to numberOfPorts+1, the numbers in the system's COM device names, or the
 * ports that answer a probe. ListUsbPorts separately reads the COM numbers of virtual USB ports
 * from the device map. Both functions clear the list first.
 */
#include "LeadingInt.h"
#include "OsServices.h"

#include <cstdio>

namespace {

void AddRange(long long last, PortList& list) {
    for (long long n = 1; n <= last; ++n)
        list.push_back(static_cast<unsigned>(n));
}

bool StartsWithComAnyCase(const std::string& name) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return name.size() > 3 && lower(name[0]) == 'c' && lower(name[1]) == 'o' &&
           lower(name[2]) == 'm';
}

} // namespace

void EnumeratePorts(COsServices& os, int searchPorts, int numberOfPorts, PortList& list) {
    list.clear();
    // Wide enough that N+1 and the loop counters cannot overflow for any N.
    const long long last = static_cast<long long>(numberOfPorts) + 1;
    // Any searchPorts other than 1 takes the plain range, so 16 ports list 1 to 17 and a count of
    // -1 or less lists nothing.
    if (searchPorts != 1) {
        AddRange(last, list);
        return;
    }
    int platformId = 0;
    if (os.GetPlatformId(platformId) && platformId == COsServices::kPlatformNt) {
        std::vector<std::string> names;
        // When the device names cannot be read, the plain range is used instead.
        if (!os.QueryDosDevices(names)) {
            AddRange(last, list);
            return;
        }
        for (const std::string& name : names) {
            if (!StartsWithComAnyCase(name))
                continue;
            // A COM name whose number lies outside 1..last is dropped.
            const int n = LeadingInt(std::string_view(name).substr(3));
            if (n >= 1 && n <= last)
                list.push_back(static_cast<unsigned>(n));
        }
        return;
    }
    for (long long n = 1; n <= last; ++n) {
        const int error = os.ProbeComPort(static_cast<int>(n));
        // An access-denied or general-failure answer still counts the port as present.
        if (error == 0 || error == COsServices::kErrorAccessDenied ||
            error == COsServices::kErrorGenFailure)
            list.push_back(static_cast<unsigned>(n));
    }
}

void ListUsbPorts(COsServices& os, PortList& list) {
    list.clear();
    // Without a device map the list stays empty, and CloseDeviceMap is not called.
    if (!os.OpenDeviceMap())
        return;
    for (int i = 0; i <= 9; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "\\Device\\VCP%d", i);
        std::string data;
        if (!os.ReadDeviceMapValue(name, data))
            continue;
        // The value is a zero-terminated string inside a fixed buffer.
        const std::size_t nul = data.find('\0');
        if (nul != std::string::npos)
            data.resize(nul);
        if (data.rfind("COM", 0) == 0)
            list.push_back(static_cast<unsigned>(LeadingInt(std::string_view(data).substr(3))));
    }
    os.CloseDeviceMap();
}

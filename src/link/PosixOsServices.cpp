/*
 * Answers port discovery from the port table. It reports the NT platform so that EnumeratePorts
 * lists names instead of probing devices, and each name COMn matches table number n.
 */
#include "PosixOsServices.h"

#include "LeadingInt.h"

bool CPosixOsServices::GetPlatformId(int& platformId) {
    platformId = kPlatformNt;
    return true;
}

bool CPosixOsServices::QueryDosDevices(std::vector<std::string>& names) {
    names.clear();
    for (std::size_t i = 0; i < table.Devices().size(); ++i)
        names.push_back("COM" + std::to_string(i + 1));
    return true;
}

int CPosixOsServices::ProbeComPort(int) {
    // Never reached (the NT family lists names); listing must not open devices.
    return kErrorFileNotFound;
}

bool CPosixOsServices::ReadDeviceMapValue(const std::string& name, std::string& data) {
    const std::string prefix = "\\Device\\VCP";
    if (name.rfind(prefix, 0) != 0)
        return false;
    const int wanted = LeadingInt(std::string_view(name).substr(prefix.size()));
    int seen = 0;
    const auto& devices = table.Devices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].usb)
            continue;
        // VCPk names the k-th USB device, counted from 0 in table order: with ttyS0, ttyUSB0 and
        // ttyACM0 listed, VCP1 gives COM3 and VCP2 gives false.
        if (seen++ == wanted) {
            data = "COM" + std::to_string(i + 1);
            return true;
        }
    }
    return false;
}

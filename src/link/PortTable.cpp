#include "PortTable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct NameKey {
    int group;
    std::string stem;
    long number;
    std::string name;
    bool operator<(const NameKey& o) const {
        return std::tie(group, stem, number, name) < std::tie(o.group, o.stem, o.number, o.name);
    }
};

NameKey KeyOf(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const std::string stem = name.substr(0, digits);
    const long number = digits < name.size() ? std::stol(name.substr(digits, 9)) : -1;
    int group = 5;
    if (stem == "ttyS")
        group = 0;
    else if (stem == "ttyAMA")
        group = 1;
    else if (stem == "ttyUSB")
        group = 2;
    else if (stem == "ttyACM")
        group = 3;
    return {group, stem, number, name};
}

bool HasUsbVendor(const fs::path& deviceLink) {
    std::error_code ec;
    fs::path dir = fs::canonical(deviceLink, ec);
    if (ec)
        return false;
    for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec))
            return true;
    }
    return false;
}

} // namespace

std::vector<CPortTable::Device> CPortTable::ScanSysfs(const std::string& ttyClassDir,
                                                      const std::string& devDir) {
    std::vector<std::pair<NameKey, Device>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ttyClassDir, ec)) {
        const std::string name = entry.path().filename().string();
        // Only ttys backed by hardware have a device link; virtual consoles
        // and pseudo-terminals do not.
        if (!fs::exists(entry.path() / "device", ec))
            continue;
        // A legacy UART slot without a chip reports port type 0.
        std::ifstream typeFile(entry.path() / "type");
        int type = -1;
        if (typeFile >> type && type == 0)
            continue;
        const NameKey key = KeyOf(name);
        const bool usb = key.group == 2 || key.group == 3 || HasUsbVendor(entry.path() / "device");
        found.push_back({key, Device{(fs::path(devDir) / name).string(), usb}});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Device> devices;
    for (auto& item : found)
        devices.push_back(std::move(item.second));
    return devices;
}

int CPortTable::Add(const std::string& path, bool usb) {
    if (const int n = NumberOf(path))
        return n;
    devices.push_back({path, usb});
    return static_cast<int>(devices.size());
}

std::string CPortTable::PathOf(int n) const {
    if (n < 1 || n > static_cast<int>(devices.size()))
        return {};
    return devices[static_cast<std::size_t>(n - 1)].path;
}

std::string CPortTable::DeviceFor(int n) const {
#ifdef _WIN32
    return n >= 1 ? "COM" + std::to_string(n) : std::string();
#else
    return PathOf(n);
#endif
}

int CPortTable::NumberOf(const std::string& path) const {
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].path == path)
            return static_cast<int>(i + 1);
    return 0;
}

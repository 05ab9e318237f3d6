/*
 * Builds and queries the run's numbered serial port table. ScanSysfs reads the sysfs tty folders,
 * keeps the ttys backed by hardware, attaches their stable links and USB adapter details, and
 * sorts them by NameKey. That list fills the table, where a device's number is its index plus one.
 * Lookups by number go through DeviceOf, except DeviceFor on Windows, so a number outside 1..size
 * gives an empty answer.
 */
#include "PortTable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Sort key of a tty name: its known-family group first, then the text stem, the trailing number,
// and last the whole name, which breaks ties such as ttyS01 against ttyS1.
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
    // Backs up over the trailing digits: for "ttyUSB12" digits stops at 6, which gives stem
    // "ttyUSB", number 12 and group 2.
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const std::string stem = name.substr(0, digits);
    // A name with no trailing digits gets -1, so a bare stem sorts before its numbered names. At
    // most nine digits are parsed, and nine digits always fit a long.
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

// The USB device folder above a tty's device link: the first one holding
// idVendor. Empty when the tty sits on no USB device.
fs::path UsbDeviceDir(const fs::path& deviceLink) {
    std::error_code ec;
    // Resolves the device link to its real sysfs folder; a link that cannot be resolved means
    // there is no USB device.
    fs::path dir = fs::canonical(deviceLink, ec);
    if (ec)
        return {};
    // Climbs at most eight levels and stops at the root, whose relative path is empty.
    for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec))
            return dir;
    }
    return {};
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Trailing CR and spaces are dropped, and a missing file reads as an empty string.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> CPortTable::StableLinksOf(const std::string& devicePath,
                                                   const std::string& serialDir) {
    std::vector<std::string> links;
    // The target and each link are compared as lexically normalised paths, with nothing resolved
    // on disk, so devicePath must be written the way the links normalise.
    const fs::path target = fs::path(devicePath).lexically_normal();
    for (const char* kind : {"by-id", "by-path"}) {
        std::vector<std::string> here;
        std::error_code ec;
        const fs::path folder = fs::path(serialDir) / kind;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::error_code linkError;
            const fs::path to = fs::read_symlink(entry.path(), linkError);
            if (linkError)
                continue;
            // udev writes relative links ("../../ttyUSB0").
            const fs::path resolved = (to.is_absolute() ? to : folder / to).lexically_normal();
            if (resolved == target)
                here.push_back(entry.path().string());
        }
        // Each folder is sorted on its own and appended in turn, so every by-id link comes before
        // every by-path link.
        std::sort(here.begin(), here.end());
        links.insert(links.end(), here.begin(), here.end());
    }
    return links;
}

std::vector<CPortTable::Device> CPortTable::ScanSysfs(const std::string& ttyClassDir,
                                                      const std::string& devDir,
                                                      const std::string& serialDir) {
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
        // A missing or unreadable type file leaves type at -1, so that tty is kept.
        if (typeFile >> type && type == 0)
            continue;
        const NameKey key = KeyOf(name);
        const fs::path usbDir = UsbDeviceDir(entry.path() / "device");
        Device device;
        device.path = (fs::path(devDir) / name).string();
        // A port counts as USB either by its family name or by a USB folder found above its device
        // link.
        device.usb = key.group == 2 || key.group == 3 || !usbDir.empty();
        device.links = StableLinksOf(device.path, serialDir);
        // Maker, product and serial number from the USB device folder the
        // scan has already found. QSerialPortInfo knows the same three, but
        // only through availablePorts(), which opens every port held by the
        // serial8250 driver to ask the chip's type: listing must open no
        // device (on these machines ttyS0 is the kernel console). It also
        // knows no by-id or by-path links.
        if (!usbDir.empty())
            device.adapter = {FirstLine(usbDir / "manufacturer"), FirstLine(usbDir / "product"),
                              FirstLine(usbDir / "serial")};
        found.push_back({key, std::move(device)});
    }
    // Names in one folder are distinct and the key ends with the name, so the order is total.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Device> devices;
    for (auto& item : found)
        devices.push_back(std::move(item.second));
    return devices;
}

int CPortTable::Add(const std::string& path, bool usb) {
    // NumberOf returns 0 for an unknown path and numbers start at 1, so any nonzero result means
    // the path or link is already listed.
    if (const int n = NumberOf(path))
        return n;
    devices.push_back({path, usb});
    return static_cast<int>(devices.size());
}

const CPortTable::Device* CPortTable::DeviceOf(int n) const {
    if (n < 1 || n > static_cast<int>(devices.size()))
        return nullptr;
    return &devices[static_cast<std::size_t>(n - 1)];
}

std::string CPortTable::PathOf(int n) const {
    const Device* device = DeviceOf(n);
    return device ? device->path : std::string();
}

std::string CPortTable::DeviceFor(int n) const {
#ifdef _WIN32
    // On Windows the table is not consulted: any n of 1 or more gives "COMn".
    return n >= 1 ? "COM" + std::to_string(n) : std::string();
#else
    const Device* device = DeviceOf(n);
    if (!device)
        return {};
    // A re-plugged adapter may come back under another name; its by-id
    // link follows it.
    std::error_code ec;
    // When the listed path is gone, the first by-id link that still exists is returned. Otherwise
    // the old path is returned, even if it no longer exists.
    if (!fs::exists(device->path, ec))
        for (const std::string& link : device->links)
            if (link.find("/by-id/") != std::string::npos && fs::exists(link, ec))
                return link;
    return device->path;
#endif
}

std::string CPortTable::StableNameOf(int n) const {
    const Device* device = DeviceOf(n);
    return device && !device->links.empty() ? device->links.front() : std::string();
}

std::string CPortTable::AdapterText(int n) const {
    const Device* device = DeviceOf(n);
    if (!device)
        return {};
    const Adapter& a = device->adapter;
    // Joins the parts that are present: maker M, product P and serial S give "M P, serial S", and
    // a serial alone gives "serial S".
    std::string text = a.maker;
    if (!a.product.empty())
        text += (text.empty() ? "" : " ") + a.product;
    if (!a.serial.empty())
        text += (text.empty() ? "serial " : ", serial ") + a.serial;
    return text;
}

std::string CPortTable::Describe(int n) const {
    const Device* device = DeviceOf(n);
    if (!device)
        return {};
    std::string text = device->path;
    for (const std::string& link : device->links)
        text += "\n" + link;
    if (const std::string adapter = AdapterText(n); !adapter.empty())
        text += "\n" + adapter;
    return text;
}

int CPortTable::NumberOf(const std::string& path) const {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Device& d = devices[i];
        if (d.path == path || std::find(d.links.begin(), d.links.end(), path) != d.links.end())
            return static_cast<int>(i + 1);
    }
    return 0;
}

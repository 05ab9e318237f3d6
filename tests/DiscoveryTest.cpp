/*
 * Checks how the program finds serial ports. EnumeratePorts and ListUsbPorts run against a fake OS
 * object that scripts name queries, open probes, the version query and the USB device map. The
 * number-of-ports setting is clamped when read and saved back. ApplySettings builds the line
 * string. CPortTable scans a fake sysfs tree built in a temporary folder, numbering devices,
 * gathering stable links and adapter details, and following a replug. CPosixOsServices then serves
 * that table through the same enumeration calls.
 */
#include "AppSettings.h"
#include "CCom.h"
#include "FakeHost.h"
#include "PortTable.h"
#include "PosixOsServices.h"

#include <QSettings>
#include <QTemporaryDir>
#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TEST(EnumeratePorts, ModesAndLimits) {
    struct Case {
        const char* name;
        int searchPorts;
        int numberOfPorts;
        std::function<void(CFakeOsServices&)> setup;
        PortList expected;
    };
    // Builds the expected list 1..last; with search off, N=31 gives range(32).
    auto range = [](unsigned last) {
        PortList l;
        for (unsigned n = 1; n <= last; ++n)
            l.push_back(n);
        return l;
    };
    // A search value of 0 or 2 lists 1..N+1 outright. With 1, the platform id picks between
    // reading COM names (default) and probing each port (platformId 1). A negative N empties the
    // list in every mode.
    const Case cases[] = {
        {"search off lists 1 to N+1", 0, 31, [](auto&) {}, range(32)},
        {"search 2 is also off", 2, 3, [](auto&) {}, range(4)},
        {"negative N, search off", 0, -1, [](auto&) {}, {}},
        {"negative N, names", 1, -5, [](auto& os) { os.dosDevices = {"COM1"}; }, {}},
        {"negative N, probing",
         1,
         -1,
         [](auto& os) {
             // No probe error is scripted for port 2, the only other port N+1 would reach; with
             // N=-1 nothing is listed, so port 1's success must not leak through.
             os.platformId = 1;
             os.probeErrors[1] = 0;
         },
         {}},
        {"names in the system's order, limits and letter case",
         1,
         3,
         [](auto& os) {
             // With N=3 the limit is 4: COM5, COM0, LPT1, "COM", COMX and COM1x drop out, lower
             // and mixed case count, and the system's order 4,3,2,1 is kept, not sorted.
             os.dosDevices = {"COM4", "LPT1", "COM5", "com3", "COM",
                              "COMX", "Com2", "COM0", "COM1x"};
         },
         {4, 3, 2, 1}},
        {"failed name query falls back to the range", 1, 2,
         [](auto& os) { os.dosDevicesOk = false; }, range(3)},
        {"probing keeps open, access denied and general failure",
         1,
         5,
         [](auto& os) {
             // Error 0 (opened), 5 (access denied) and 31 (general failure) mean a port exists; 2
             // and 121 do not. N=5 probes up to 6, so port 6 is kept.
             os.platformId = 1;
             os.probeErrors = {{1, 0}, {2, 5}, {3, 31}, {4, 2}, {5, 121}, {6, 0}};
         },
         {1, 2, 3, 6}},
        {"largest N: N+1 does not overflow",
         1,
         INT_MAX,
         [](auto& os) {
             // N+1 is compared without overflowing int, so COM2147483647 still passes the limit.
             os.dosDevices = {"COM5", "COM2147483647"};
         },
         {5, 2147483647}},
        {"failed version query probes",
         1,
         1,
         [](auto& os) {
             // A failed version query chooses probing even though names are available: COM1 is
             // ignored and only probed port 2, denied, is listed.
             os.versionOk = false;
             os.dosDevices = {"COM1"};
             os.probeErrors = {{2, 5}};
         },
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOsServices os;
        c.setup(os);
        // Starts non-empty so each case shows the list is replaced, not appended to.
        PortList list = {99};
        EnumeratePorts(os, c.searchPorts, c.numberOfPorts, list);
        EXPECT_EQ(list, c.expected);
    }
}

// Probing tries each port from 1 to N+1 in order and stops there: 31 gives 32 probes, 1 first and
// 32 last.
TEST(EnumeratePorts, ProbingStopsAtNPlusOne) {
    CFakeOsServices os;
    os.platformId = 1;
    PortList list;
    EnumeratePorts(os, 1, 31, list);
    ASSERT_EQ(os.probed.size(), 32u);
    EXPECT_EQ(os.probed.front(), 1);
    EXPECT_EQ(os.probed.back(), 32);
}

// Values are read as COM names up to their first NUL, so padding is ignored and "COM7\0COM99"
// gives 7. The \Device\Serial0 entry's COM1 is not listed.
TEST(ListUsbPorts, DeviceMapValues) {
    CFakeOsServices os;
    os.deviceMap = {
        {"\\Device\\VCP0", std::string("COM3\0\0\0", 7)},
        {"\\Device\\VCP1", std::string("COM12") + std::string(59, '\0')},
        {"\\Device\\VCP2", "com4"},
        {"\\Device\\VCP3", "COMX"},
        {"\\Device\\VCP5", std::string("COM7\0COM99", 10)},
        {"\\Device\\VCP10", "COM20"},
        {"\\Device\\Serial0", "COM1"},
    };
    PortList list = {42};
    ListUsbPorts(os, list);
    EXPECT_EQ(list, (PortList{3, 12, 0, 7}));
    // The device map must be closed after reading.
    EXPECT_TRUE(os.mapClosed);
}

// An unreadable map clears the list rather than leaving the old {1} in it.
TEST(ListUsbPorts, UnreadableMapGivesAnEmptyList) {
    CFakeOsServices os;
    os.deviceMapOk = false;
    os.deviceMap = {{"\\Device\\VCP0", "COM3"}};
    PortList list = {1};
    ListUsbPorts(os, list);
    EXPECT_TRUE(list.empty());
}

// NumberOfPorts is accepted only from 1 to 256; anything else, text, an empty value or no entry
// reads as 31. Saving writes the read value back, so a bad entry is replaced in the file.
TEST(StoredSettings, NumberOfPortsOutOfRangeReadsAsTheDefaultAndIsSavedSane) {
    struct Case {
        const char* stored; // the text in the settings file; nullptr: no entry
        int read;
    };
    const Case cases[] = {
        {"-1", 31},         {"0", 31},   {"1", 1}, {"255", 255},      {"256", 256},  {"257", 31},
        {"2147483647", 31}, {"abc", 31}, {"", 31}, {"100000000", 31}, {nullptr, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Settings]\nSearchPorts=0\n");
            if (c.stored)
                file.write(QByteArray("NumberOfPorts=") + c.stored + "\n");
        }
        CFakeHost host;
        CCom com(host);
        settings::Values values;
        {
            QSettings store(path, QSettings::IniFormat);
            values = settings::Load(store);
            EXPECT_EQ(values.numberOfPorts, c.read);
            EXPECT_EQ(values.searchPorts, 0);
            settings::Save(store, values);
        }
        QSettings reread(path, QSettings::IniFormat);
        EXPECT_EQ(reread.value(settings::kNumberOfPorts).toString(), QString::number(c.read));

        // Search off lists ports 1 to N+1.
        PortList list;
        com.EnumeratePorts(values.searchPorts, values.numberOfPorts, list);
        // Search is off, so e.g. 256 read gives 257 ports listed.
        EXPECT_EQ(list.size(), static_cast<std::size_t>(c.read) + 1);
    }
}

// The default line gives "115200,N,8,1"; parity "None" contributes only its first letter. A
// rejected string makes ApplySettings return false, and the host's setting stays as before.
TEST(ApplySettings, BuildsTheStringFromTheFirstParityCharacter) {
    CFakeHost host;
    CCom com(host);
    EXPECT_TRUE(com.ApplySettings());
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
    com.Line().parity = "None";
    EXPECT_TRUE(com.ApplySettings());
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
    host.comm.rejectSettings = true;
    EXPECT_FALSE(com.ApplySettings());
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
}

namespace {

// A sysfs tty folder with the entries a scan looks at.
class FakeSysfs {
  public:
    // The tree lives in a temporary folder and is deleted with this object.
    FakeSysfs() { fs::create_directories(Classes()); }
    fs::path Root() const { return fs::path(dir.path().toStdString()); }
    fs::path Classes() const { return Root() / "class/tty"; }
    fs::path Dev() const { return Root() / "dev"; }
    fs::path Serial() const { return Dev() / "serial"; }

    // withDevice links tty/device to a port folder two levels below a fake USB device folder. The
    // idVendor and usbFiles entries go in that device folder. A type is written only when given (0
    // and above).
    void AddTty(const std::string& name, bool withDevice, int type = -1, bool usbVendor = false,
                std::map<std::string, std::string> usbFiles = {}) {
        const fs::path tty = Classes() / name;
        fs::create_directories(tty);
        if (withDevice) {
            // As on a real bus: the USB device, an interface below it, the
            // serial port below that.
            const fs::path usbDevice = Root() / "devices" / name;
            const fs::path device = usbDevice / "1-1:1.0" / "port";
            fs::create_directories(device);
            if (usbVendor)
                std::ofstream(usbDevice / "idVendor") << "0403\n";
            for (const auto& [file, text] : usbFiles)
                std::ofstream(usbDevice / file) << text;
            fs::create_directory_symlink(device, tty / "device");
        }
        if (type >= 0)
            std::ofstream(tty / "type") << type << "\n";
    }

    // A udev-style relative link to dev/<device>.
    void AddLink(const std::string& kind, const std::string& name, const std::string& device) {
        fs::create_directories(Serial() / kind);
        fs::create_symlink("../../" + device, Serial() / kind / name);
    }

  private:
    QTemporaryDir dir;
};

} // namespace

// Only ttys with a device link are listed, and a UART with type 0 is skipped. Order is ttyS by
// number (2 before 10), ttyAMA, ttyUSB, ttyACM, rfcomm, then other drivers. The USB flag holds for
// ttyUSB, ttyACM and any tty whose device has an idVendor above it.
TEST(PortTable, ScanOrdersGroupsAndSkipsEmptySlots) {
    FakeSysfs sysfs;
    sysfs.AddTty("ttyUSB1", true);
    sysfs.AddTty("ttyS10", true, 4);
    sysfs.AddTty("ttyS2", true, 4);
    sysfs.AddTty("ttyS3", true, 0); // a UART slot without a chip
    sysfs.AddTty("ttyACM0", true);
    sysfs.AddTty("ttyUSB0", true);
    sysfs.AddTty("tty1", false); // a virtual console
    sysfs.AddTty("ptmx", false);
    sysfs.AddTty("ttyAMA0", true);
    sysfs.AddTty("ttyXR7", true, -1, true); // another driver behind a USB bridge
    sysfs.AddTty("rfcomm0", true);

    // The second argument is the folder the listed paths are put under.
    const auto devices = CPortTable::ScanSysfs(sysfs.Classes().string(), "/dev");
    std::vector<std::string> paths;
    std::vector<bool> usb;
    for (const auto& d : devices) {
        paths.push_back(d.path);
        usb.push_back(d.usb);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyS2", "/dev/ttyS10", "/dev/ttyAMA0",
                                               "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
                                               "/dev/rfcomm0", "/dev/ttyXR7"}));
    EXPECT_EQ(usb, (std::vector<bool>{false, false, false, true, true, true, false, true}));
}

// Ports are numbered 1..3 in scan order. Links are listed by-id first, then by-path, and a link to
// a device outside the scan is dropped.
TEST(PortTable, StableLinksAndAdapterDetails) {
    FakeSysfs sysfs;
    sysfs.AddTty("ttyS0", true, 4);
    sysfs.AddTty(
        "ttyUSB0", true, -1, true,
        {{"manufacturer", "FTDI\n"}, {"product", "USB Serial Cable\n"}, {"serial", "A10K3X\n"}});
    sysfs.AddTty("ttyUSB1", true, -1, true, {{"product", "CP2102\n"}});
    sysfs.AddLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
    sysfs.AddLink("by-id", "usb-FTDI_USB_Serial_Cable_A10K3X-if00-port0", "ttyUSB0");
    sysfs.AddLink("by-id", "usb-other-if00", "ttyUSB7"); // a device not in the scan
    const std::string dev = sysfs.Dev().string();
    const std::string byId = sysfs.Serial().string() + "/by-id/";
    const std::string byPath = sysfs.Serial().string() + "/by-path/";

    CPortTable table(CPortTable::ScanSysfs(sysfs.Classes().string(), dev, sysfs.Serial().string()));
    ASSERT_EQ(table.Devices().size(), 3u);
    struct Row {
        int port;
        std::vector<std::string> links;
        std::string describe;
    };
    // Describe joins the path, the links and the adapter line "manufacturer product, serial X"
    // with newlines, trailing newlines trimmed; a lone product stands by itself. StableNameOf is
    // the first link, or empty.
    const Row rows[] = {
        {1, {}, dev + "/ttyS0"},
        {2,
         {byId + "usb-FTDI_USB_Serial_Cable_A10K3X-if00-port0",
          byPath + "pci-0000:00:14.0-usb-0:2:1.0-port0"},
         dev + "/ttyUSB0\n" + byId + "usb-FTDI_USB_Serial_Cable_A10K3X-if00-port0\n" + byPath +
             "pci-0000:00:14.0-usb-0:2:1.0-port0\nFTDI USB Serial Cable, serial A10K3X"},
        {3, {}, dev + "/ttyUSB1\nCP2102"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(table.DeviceOf(row.port)->links, row.links);
        EXPECT_EQ(table.Describe(row.port), row.describe);
        EXPECT_EQ(table.StableNameOf(row.port), row.links.empty() ? "" : row.links.front());
    }

    // A stable link names the listed device: --device and --port keep its number.
    EXPECT_EQ(table.NumberOf(byId + "usb-FTDI_USB_Serial_Cable_A10K3X-if00-port0"), 2);
    // Adding a stable link returns the number of the device it resolves to; an unknown link is
    // appended as 4.
    EXPECT_EQ(table.Add(byPath + "pci-0000:00:14.0-usb-0:2:1.0-port0", false), 2);
    EXPECT_EQ(table.Add(byId + "usb-other-if00", false), 4);
}

#ifdef __linux__
// The scan learns what it tells from sysfs and links alone: not one device
// node is opened, so no modem line moves on a port another program uses and
// the kernel console is never touched. (This is why the adapter details are
// not taken from the serial port library's list, which opens ports to ask.)
TEST(PortTable, TheScanOpensNoDevice) {
    FakeSysfs sysfs;
    sysfs.AddTty("ttyS2", true, 4);
    sysfs.AddTty("ttyS3", true, 0);
    sysfs.AddTty("ttyUSB0", true, -1, true,
                 {{"manufacturer", "FTDI\n"}, {"product", "Cable\n"}, {"serial", "A1\n"}});
    fs::create_directories(sysfs.Dev());
    for (const char* node : {"ttyS2", "ttyS3", "ttyUSB0"})
        std::ofstream(sysfs.Dev() / node) << "";
    sysfs.AddLink("by-id", "usb-FTDI_Cable_A1-if00-port0", "ttyUSB0");

    // IN_OPEN on dev reports every open of a file there; the descriptor is non-blocking, so the
    // drain below ends once the queue is empty.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, sysfs.Dev().c_str(), IN_OPEN), 0);
    const auto devices = CPortTable::ScanSysfs(sysfs.Classes().string(), sysfs.Dev().string(),
                                               sysfs.Serial().string());
    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The folders the links sit in are read; only files are devices.
            if (event->len > 0 && !(event->mask & IN_ISDIR))
                opened.emplace_back(event->name);
            // Events vary in length: the fixed header plus len bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    close(watch);

    // ttyS3 has type 0 and is skipped, leaving ttyS2 and ttyUSB0.
    ASSERT_EQ(devices.size(), 2u); // the scan did its work: ttyS2 and ttyUSB0
    EXPECT_EQ(devices[1].adapter.serial, "A1");
    EXPECT_EQ(devices[1].links.size(), 1u);
    EXPECT_EQ(opened, std::vector<std::string>{});
}
#endif

// DeviceFor gives the listed path while that node exists, and still gives it when both the node
// and the link's target are gone. It gives the link only once the link resolves to an existing
// node.
TEST(PortTable, AReplugFollowsTheByIdLink) {
    FakeSysfs sysfs;
    fs::create_directories(sysfs.Dev());
    sysfs.AddLink("by-id", "usb-unit-if00", "ttyUSB1");
    const std::string link = sysfs.Serial().string() + "/by-id/usb-unit-if00";
    const std::string first = (sysfs.Dev() / "ttyUSB1").string();
    CPortTable table({{first, true, {link}}});

    // Present: the device itself. Gone: nothing else to open, so the device.
    std::ofstream(first) << "";
    EXPECT_EQ(table.DeviceFor(1), first);
    fs::remove(first);
    EXPECT_EQ(table.DeviceFor(1), first);
    // Back as ttyUSB2: the link leads there.
    std::ofstream(sysfs.Dev() / "ttyUSB2") << "";
    fs::remove(sysfs.Serial() / "by-id/usb-unit-if00");
    // Re-points the by-id link as udev would after the adapter returns under a new name.
    fs::create_symlink("../../ttyUSB2", sysfs.Serial() / "by-id/usb-unit-if00");
    EXPECT_EQ(table.DeviceFor(1), link);
}

// A new path gets the next number, 3; an existing one keeps its number. Numbers outside 1..3 give
// an empty path, and an unknown path gives 0.
TEST(PortTable, AddedDevicesKeepTheirNumber) {
    CPortTable table({{"/dev/ttyS0", false}, {"/dev/ttyUSB0", true}});
    EXPECT_EQ(table.Add("/dev/pts/7", true), 3);
    EXPECT_EQ(table.Add("/dev/ttyS0", false), 1);
    EXPECT_EQ(table.PathOf(3), "/dev/pts/7");
    EXPECT_EQ(table.PathOf(0), "");
    EXPECT_EQ(table.PathOf(4), "");
    EXPECT_EQ(table.NumberOf("/dev/none"), 0);
}

// Over a table, enumeration lists the table's numbers instead of probing, and the USB list takes
// the entries flagged USB, the added pts/9 included.
TEST(PosixDiscovery, ListsTheTableWithoutProbing) {
    CPortTable table({{"/dev/ttyS0", false}, {"/dev/ttyUSB0", true}, {"/dev/ttyACM0", true}});
    table.Add("/dev/pts/9", true);
    CPosixOsServices os(table);
    PortList ports, usb;
    EnumeratePorts(os, 1, 31, ports);
    ListUsbPorts(os, usb);
    EXPECT_EQ(ports, (PortList{1, 2, 3, 4}));
    EXPECT_EQ(usb, (PortList{2, 3, 4}));

    // The port count setting bounds the list as on any system.
    EnumeratePorts(os, 1, 1, ports);
    // N=1 caps the list at N+1, so ports 3 and 4 drop out.
    EXPECT_EQ(ports, (PortList{1, 2}));
}

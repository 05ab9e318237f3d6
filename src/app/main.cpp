// vkr-tool. Until the window lands this runs the link in the terminal: it
// connects, polls a few times and prints each record.
#include "HeadlessLink.h"
#include "PortTable.h"
#include "SimUnit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("vkr-tool");
    QCommandLineParser parser;
    parser.setApplicationDescription("Configuration and diagnostics for VKR units.");
    parser.addHelpOption();
    const QCommandLineOption demo("demo", "Attach a simulated unit and connect to it.");
    const QCommandLineOption device("device", "Add a serial device to the port list.", "path");
    const QCommandLineOption port("port", "Connect to this port number.", "n");
    const QCommandLineOption polls("polls", "Records to print before leaving.", "n", "5");
    parser.addOptions({demo, device, port, polls});
    parser.process(app);

    CPortTable table(CPortTable::ScanSysfs());
    for (const QString& path : parser.values(device))
        table.Add(path.toStdString(), false);
    std::unique_ptr<CSimUnit> sim;
    int chosen = parser.value(port).toInt();
    if (parser.isSet(demo)) {
        sim = std::make_unique<CSimUnit>();
        std::string error;
        if (!sim->Start(&error)) {
            std::fprintf(stderr, "vkr-tool: cannot start the simulated unit: %s\n", error.c_str());
            return 1;
        }
        chosen = table.Add(sim->DevicePath(), true);
    }

    CHeadlessLink link(table);
    PortList ports, usb;
    link.Com().EnumeratePorts(ports);
    link.Com().ListUsbPorts(usb);
    for (unsigned n : ports) {
        const bool isUsb = std::find(usb.begin(), usb.end(), n) != usb.end();
        std::printf("%s %u\t%s\n", isUsb ? "USB:COM" : "COM", n, table.PathOf(int(n)).c_str());
    }
    if (chosen <= 0) {
        std::fprintf(stderr, "vkr-tool: choose a port with --port N, or try --demo\n");
        return 2;
    }
    std::printf("Connecting to COM %d ...\n", chosen);
    if (!link.Connect(chosen)) {
        std::fprintf(stderr, "%s\n", link.Com().connection.flags == LINK_OFFLINE
                                         ? "No VKR unit found!"
                                         : "Unable to open COM-port...");
        return 3;
    }
    const int wanted = std::max(1, parser.value(polls).toInt());
    int printed = 0;
    link.afterTick = [&](const PollOutcome&) {
        if (!(link.Com().connection.flags & LINK_ONLINE)) {
            std::printf("Link dropped.\n");
            app.exit(5);
        }
    };
    link.onReply = [&] {
        std::printf("--- record %d\n", printed + 1);
        for (const UnitStatusField& f : kUnitStatusFields) {
            QByteArray value = QByteArray::fromStdString(link.Com().unitStatus.*f.member);
            value.replace("\r", "\\r");
            std::printf("  %-16s %s\n", f.name, value.constData());
        }
        std::fflush(stdout);
        if (++printed >= wanted)
            QTimer::singleShot(0, &app, [&] { app.exit(0); });
    };
    const int rc = app.exec();
    link.Disconnect();
    return rc;
}

/*
 * Implements the ports command. It builds a headless link over a fresh port scan and enumerates
 * the ports with the stored SearchPorts and NumberOfPorts settings, plus the USB list.
 * BuildPortChoice orders and labels the entries, and one tab-separated line is printed per entry.
 * Each line adds the device path, the stable name or '-', the adapter text when there is one, and
 * 'console' when the environment reports the path as the kernel console.
 */
#include "Commands.h"

#include "AppSettings.h"
#include "HeadlessLink.h"
#include "HomeLogic.h"

#include <QSettings>

using namespace cli;

int PortsCommand(const QStringList& args, Context& context) {
    QCommandLineParser parser;
    int exitCode = 0;
    if (!ParseOptions(parser, "ports", args,
                      "Lists the serial ports in the Home page's order and texts, then, after "
                      "tabs, the device, its stable /dev/serial name (\"-\" when it has none), "
                      "for a USB adapter its maker, product and serial number, and last the "
                      "word \"console\" on the kernel's console. Honours the stored SearchPorts "
                      "and NumberOfPorts; never opens a device.",
                      {}, exitCode))
        return exitCode;
    CHeadlessLink link{CPortTable{context.scanPorts()}, nullptr, *context.devices};
    const settings::Values stored = settings::Load(*context.openSettings());
    PortList ports, usb;
    link.Com().EnumeratePorts(stored.searchPorts, stored.numberOfPorts, ports);
    link.Com().ListUsbPorts(usb);
    const PortChoice choice = BuildPortChoice(ports, usb);
    const CPortTable& table = link.Table();
    for (std::size_t i = 0; i < choice.entries.size(); ++i) {
        const int n = int(choice.ports[i]);
        const std::string path = table.PathOf(n);
        const std::string stable = table.StableNameOf(n);
        const std::string adapter = table.AdapterText(n);
        // An empty path is never passed to IsConsole and never counts as the console.
        const bool console = !path.empty() && link.Environment().IsConsole(path);
        Out(QByteArray::fromStdString(
                choice.entries[i] + '\t' + path + '\t' + (stable.empty() ? "-" : stable) +
                (adapter.empty() ? "" : '\t' + adapter) + (console ? "\tconsole" : "")) +
            '\n');
    }
    return 0;
}

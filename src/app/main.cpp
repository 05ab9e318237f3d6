// vkr-tool: the program. Without options it behaves as the technician expects
// from the installed tool; --demo and --device help people without hardware
// and with pinned devices.
#include "AppSettings.h"
#include "CCom.h"
#include "CPropSheet.h"
#include "CTabConnection.h"
#include "CZToolDlg.h"
#include "PortTable.h"
#include "QtSerialComm.h"
#include "SimUnit.h"
#include "SystemOsServices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Saves a picture of every page, then closes the window.
void SaveScreenshots(CZToolDlg& window, const QString& folder, int index = 0) {
    if (index >= window.Sheet()->count()) {
        window.close();
        return;
    }
    window.Sheet()->SetActivePage(index);
    QTimer::singleShot(1500, &window, [&window, folder, index] {
        const QString path = QDir(folder).filePath(QStringLiteral("page%1.png").arg(index + 1));
        window.grab().save(path);
        std::printf("%s\n", qPrintable(path));
        std::fflush(stdout);
        SaveScreenshots(window, folder, index + 1);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Configuration and diagnostics for VKR units.");
    parser.addHelpOption();
    const QCommandLineOption demo("demo",
                                  "Attach a simulated unit as a USB port and connect to it.");
    const QCommandLineOption device("device", "Add a serial device to the port list (repeatable).",
                                    "path");
    const QCommandLineOption screenshots(
        "screenshots", "Save a picture of each page into a folder, then quit.", "folder");
    parser.addOptions({demo, device, screenshots});
    parser.process(app);

    CPortTable table(CPortTable::ScanSysfs());
    for (const QString& path : parser.values(device))
        table.Add(QFileInfo(path).absoluteFilePath().toStdString(), false);
    std::unique_ptr<CSimUnit> sim;
    if (parser.isSet(demo)) {
        sim = std::make_unique<CSimUnit>();
        std::string error;
        if (!sim->Start(&error)) {
            std::fprintf(stderr, "vkr-tool: cannot start the simulated unit: %s\n", error.c_str());
            return 1;
        }
        table.Add(sim->DevicePath(), true);
    }

    const std::unique_ptr<COsServices> os = MakeSystemOsServices(table);
    CQtSerialComm comm([&table](int n) { return QString::fromStdString(table.DeviceFor(n)); });
    const std::unique_ptr<QSettings> store = settings::OpenStore();

    CZToolDeps deps;
    deps.comm = &comm;
    deps.os = os.get();
    deps.settings = store.get();
    deps.devicePath = [&table](unsigned n) { return QString::fromStdString(table.PathOf(int(n))); };
    CZToolDlg window(deps);
    window.show();

    if (parser.isSet(demo))
        QTimer::singleShot(300, &window, [&window] { window.Home()->ToggleConnection(); });
    if (parser.isSet(screenshots)) {
        const QString folder = parser.value(screenshots);
        QDir().mkpath(folder);
        QTimer::singleShot(3000, &window, [&window, folder] { SaveScreenshots(window, folder); });
    }
    return app.exec();
}

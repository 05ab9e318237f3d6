// vkr-tool: the program. Without options it behaves as the technician expects
// from the installed tool; --demo and --device help people without hardware
// and with pinned devices.
#include "AppSettings.h"
#include "CZToolDlg.h"
#include "PortTable.h"
#include "QtSerialComm.h"
#include "Screenshots.h"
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

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Configuration and diagnostics for VKR units.");
    parser.addHelpOption();
    const QCommandLineOption demo("demo",
                                  "Attach a simulated unit as a USB port and connect to it.");
    const QCommandLineOption device(
        "device",
        "Add a serial device to the port list and select the first one given (repeatable).",
        "path");
    const QCommandLineOption screenshots(
        "screenshots", "Save a picture of each page into a folder, then quit.", "folder");
    parser.addOptions({demo, device, screenshots});
    parser.process(app);

    QString screenshotFolder;
    if (parser.isSet(screenshots)) {
        screenshotFolder = parser.value(screenshots);
        if (!QDir().mkpath(screenshotFolder)) {
            std::fprintf(stderr, "vkr-tool: cannot create the folder %s\n",
                         qPrintable(QDir::toNativeSeparators(screenshotFolder)));
            return 1;
        }
    }

    CPortTable table(CPortTable::ScanSysfs());
    QStringList devices;
    for (const QString& path : parser.values(device)) {
        devices << QFileInfo(path).absoluteFilePath();
        table.Add(devices.constLast().toStdString(), false);
    }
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
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, settings::kOrganization,
                    QCoreApplication::applicationName());

    CZToolDeps deps;
    deps.comm = &comm;
    deps.os = os.get();
    deps.settings = &store;
    deps.devicePath = [&table](unsigned n) { return QString::fromStdString(table.PathOf(int(n))); };
    // A user who names a device means to connect to it.
    if (!devices.isEmpty())
        deps.preselectDevice = devices.constFirst();
    CZToolDlg window(deps);
    window.show();

    if (sim) {
        // By its device: whatever else is listed before it stays untouched.
        const QString simPath = QString::fromStdString(sim->DevicePath());
        QTimer::singleShot(300, &window, [&window, simPath] { window.ConnectToDevice(simPath); });
    }
    bool screenshotsFailed = false;
    if (!screenshotFolder.isEmpty()) {
        QTimer::singleShot(3000, &window, [&window, &screenshotsFailed, screenshotFolder] {
            SaveScreenshots(window, screenshotFolder, 1500,
                            [&window, &screenshotsFailed](const ScreenshotResult& result) {
                                for (const QString& path : result.saved)
                                    std::printf("%s\n", qPrintable(path));
                                std::fflush(stdout);
                                for (const QString& path : result.failed)
                                    std::fprintf(stderr, "vkr-tool: cannot save the picture %s\n",
                                                 qPrintable(QDir::toNativeSeparators(path)));
                                screenshotsFailed = !result.failed.isEmpty();
                                window.close();
                            });
        });
    }
    const int status = app.exec();
    return screenshotsFailed ? 1 : status;
}

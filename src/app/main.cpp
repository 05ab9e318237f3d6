// vkr-tool: the program. Without options it behaves as the technician expects
// from the installed tool; --demo and --device help people without hardware
// and with pinned devices.
#include "AppSettings.h"
#include "BuildConfig.h"
#include "CCom.h"
#include "CPropSheet.h"
#include "CTabConnection.h"
#include "CZToolDlg.h"
#include "HelpWindow.h"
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
#include <optional>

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

// The options, shared by the early look without a display and the real run.
struct Options {
    QCommandLineOption demo{"demo", "Attach a simulated unit as a USB port and connect to it."};
    QCommandLineOption device{"device", "Add a serial device to the port list (repeatable).",
                              "path"};
    QCommandLineOption screenshots{
        "screenshots", "Save a picture of each page into a folder, then quit.", "folder"};
    QCommandLineOption helpFile{"help-file",
                                "Print where the help document is, then quit (exit 1 when it "
                                "is missing)."};

    void AddTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription("Configuration and diagnostics for VKR units.");
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({demo, device, screenshots, helpFile});
    }
};

// --help, --version and --help-file need no window: answer them before the
// GUI application exists, so they work on a machine without a display.
std::optional<int> AnswerWithoutWindow(int argc, char* argv[], const Options& options) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    options.AddTo(parser);
    parser.parse(args); // errors are reported by the real run, which knows Qt's own options
    const bool help = parser.isSet("help") || parser.isSet("help-all");
    if (!help && !parser.isSet("version") && !parser.isSet(options.helpFile))
        return std::nullopt;
    QCoreApplication app(argc, argv);
    if (help || parser.isSet("version"))
        parser.process(app); // prints and exits
    const QString path = HelpFilePath();
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
    return QFileInfo::exists(path) ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationVersion(buildconfig::kVersion);
    const Options options;
    if (const std::optional<int> code = AnswerWithoutWindow(argc, argv, options))
        return *code;

    QApplication app(argc, argv);
    QCommandLineParser parser;
    options.AddTo(parser);
    parser.process(app);
    const QCommandLineOption& demo = options.demo;
    const QCommandLineOption& device = options.device;
    const QCommandLineOption& screenshots = options.screenshots;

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

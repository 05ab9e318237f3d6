// vkr-tool: the program. Without options it behaves as the technician expects
// from the installed tool; --demo and --device help people without hardware
// and with pinned devices.
#include "AppSettings.h"
#include "BuildConfig.h"
#include "CZToolDlg.h"
#include "HelpWindow.h"
#include "HistoryWindow.h"
#include "LinkEnvironment.h"
#include "PortTable.h"
#include "Recorder.h"
#include "Screenshots.h"
#include "SimUnit.h"
#ifndef _WIN32
#include "StopSignals.h"
#endif
#include "UnitProber.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The options, shared by the early look without a display and the real run.
struct Options {
    QCommandLineOption demo{"demo", "Attach a simulated unit as a USB port and connect to it."};
    QCommandLineOption device{
        "device",
        "Add a serial device to the port list and select the first one given (repeatable).",
        "path"};
    QCommandLineOption screenshots{
        "screenshots", "Save a picture of each page into a folder, then quit.", "folder"};
    QCommandLineOption connect{
        "connect", "Connect at start to the port selected: the first --device given, else the "
                   "port a unit last answered on."};
    QCommandLineOption history{
        "history", "Show a recording in the History window (and nothing else).", "file"};
    QCommandLineOption helpFile{"help-file",
                                "Print where the help document is, then quit (exit 1 when it "
                                "is missing)."};

    void AddTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription("Configuration and diagnostics for VKR units.");
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({demo, device, connect, screenshots, history, helpFile});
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

    if (parser.isSet(options.history)) {
        history::HistoryWindow window(history::DefaultHistoryDeps());
        QString error;
        if (!window.OpenFile(parser.value(options.history), &error)) {
            std::fprintf(stderr, "vkr-tool: %s\n", qPrintable(error));
            return 1;
        }
        window.show();
        return app.exec();
    }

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

    CLinkEnvironment environment(std::move(table));
    const CPortTable& ports = environment.Table();
    const std::unique_ptr<QSettings> store = settings::OpenStore();

    CZToolDeps deps;
    deps.comm = &environment.Comm();
    deps.os = &environment.OsServices();
    deps.settings = store.get();
    deps.devicePath = [&ports](unsigned n) { return QString::fromStdString(ports.PathOf(int(n))); };
    deps.portDescription = [&ports](unsigned n) {
        return QString::fromStdString(ports.Describe(int(n)));
    };
    deps.stableName = [&ports](unsigned n) {
        return QString::fromStdString(ports.StableNameOf(int(n)));
    };
    // Find unit asks the USB ports and every device named here.
    std::vector<std::string> named;
    for (const QString& path : devices)
        named.push_back(path.toStdString());
    if (sim)
        named.push_back(sim->DevicePath());
    deps.findCandidates = [&ports, named](bool all) { return ProbeCandidates(ports, all, named); };
    // A user who names a device means to connect to it; a stable link names
    // the listed port it leads to.
    if (!devices.isEmpty())
        deps.preselectDevice = QString::fromStdString(
            ports.PathOf(ports.NumberOf(devices.constFirst().toStdString())));
    CZToolDlg window(deps);
    window.show();

#ifndef _WIN32
    // A `kill`, Ctrl-C or a logout ends the program as closing the window
    // does, so no lock file or half-written setting stays behind.
    CStopSignals stopSignals;
    QObject::connect(&stopSignals, &CStopSignals::received, &window, [&window] {
        window.close();
        QCoreApplication::exit(0);
    });
#endif

    if (sim) {
        // By its device: whatever else is listed before it stays untouched.
        const QString simPath = QString::fromStdString(sim->DevicePath());
        QTimer::singleShot(300, &window, [&window, simPath] { window.ConnectToDevice(simPath); });
    }
    if (parser.isSet(options.connect) && !sim)
        QTimer::singleShot(0, &window, [&window] { window.ConnectSelected(); });
    bool screenshotsFailed = false;
    // The pictures end with the History window over what this run recorded.
    QTemporaryDir recordingFolder;
    record::Recorder recorder;
    if (!screenshotFolder.isEmpty() && recordingFolder.isValid()) {
        QString error;
        record::Recorder::Options recording;
        if (sim)
            recording.port = sim->DevicePath();
        if (recorder.Start(recordingFolder.filePath("demo.vkr"), recording, &error))
            recorder.Attach(window.Com());
        else
            std::fprintf(stderr, "vkr-tool: no History picture: %s\n", qPrintable(error));
    }
    if (!screenshotFolder.isEmpty()) {
        QTimer::singleShot(
            3000, &window, [&window, &screenshotsFailed, &recorder, screenshotFolder] {
                const auto finish = [&window, &screenshotsFailed](const ScreenshotResult& result) {
                    for (const QString& path : result.saved)
                        std::printf("%s\n", qPrintable(path));
                    std::fflush(stdout);
                    for (const QString& path : result.failed)
                        std::fprintf(stderr, "vkr-tool: cannot save the picture %s\n",
                                     qPrintable(QDir::toNativeSeparators(path)));
                    screenshotsFailed = !result.failed.isEmpty();
                    window.close();
                };
                SaveScreenshots(
                    window, screenshotFolder, 1500,
                    [&window, &recorder, screenshotFolder, finish](const ScreenshotResult& pages) {
                        if (!recorder.Active()) {
                            finish(pages);
                            return;
                        }
                        SaveHistoryScreenshot(window, recorder.Path(), screenshotFolder, 1500,
                                              pages, finish);
                    });
            });
    }
    const int status = app.exec();
    return screenshotsFailed ? 1 : status;
}

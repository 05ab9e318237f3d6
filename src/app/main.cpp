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
#include <QPointer>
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
        // What a file manager hands over when a recording is opened with the tool.
        parser.addPositionalArgument("file", "A recording to show, as --history does.", "[file]");
    }
};

QStringList Arguments(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// --help, --version and --help-file need no window: answer them before the
// GUI application exists, so they work on a machine without a display.
std::optional<int> AnswerWithoutWindow(int argc, char* argv[], QCommandLineParser& parser,
                                       const Options& options) {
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

// Whether the platform plugin Qt is about to load has a display to connect
// to. Without one Qt aborts, with a hint about reinstalling that misleads;
// this looks first. `named` tells whether the user chose the platform
// (-platform or QT_QPA_PLATFORM) rather than leaving it to Qt.
bool DisplayReachable(int argc, char* argv[], bool* named) {
    QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    bool displayArgument = false;
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray arg(argv[i]);
        if (arg.startsWith("--"))
            arg.remove(0, 1); // Qt takes its options with one dash or two
        if (arg == "-platform")
            platforms = argv[i + 1];
        else if (arg == "-display")
            displayArgument = true;
    }
    *named = !platforms.isEmpty();
    // Left to itself, Qt on Linux picks Wayland or X11 by the session.
    if (!*named)
        platforms = "wayland;xcb";
    for (const QByteArray& entry : platforms.split(';')) {
        const qsizetype options = entry.indexOf(':');
        const QByteArray name = (options < 0 ? entry : entry.first(options)).trimmed();
        if (name == "xcb") {
            if (displayArgument || !qEnvironmentVariableIsEmpty("DISPLAY"))
                return true;
        } else if (name.startsWith("wayland")) {
            if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                return true;
        } else if (!name.isEmpty()) {
            return true; // offscreen, vnc, eglfs and the like need no display server
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationVersion(buildconfig::kVersion);
    const Options options;
    QCommandLineParser early;
    options.AddTo(early);
    // Errors are reported by the real run, which knows Qt's own options.
    early.parse(Arguments(argc, argv));
    if (const std::optional<int> code = AnswerWithoutWindow(argc, argv, early, options))
        return *code;

    bool platformNamed = false;
    if (!DisplayReachable(argc, argv, &platformNamed)) {
        // Pictures need no screen: left to choose, they are drawn off screen.
        if (early.isSet(options.screenshots) && !platformNamed) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            std::fprintf(stderr,
                         "vkr-tool: no display found: %s\n"
                         "The window needs a graphical session. Without one, run it under a "
                         "virtual X server (xvfb-run vkr-tool ...), or save pictures of its pages "
                         "with --screenshots FOLDER, which needs no display.\n",
                         platformNamed ? "the chosen Qt platform has nothing to connect to"
                                       : "neither DISPLAY nor WAYLAND_DISPLAY is set");
            return 2;
        }
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    options.AddTo(parser);
    parser.process(app);
    const QCommandLineOption& demo = options.demo;
    const QCommandLineOption& device = options.device;
    const QCommandLineOption& screenshots = options.screenshots;

    // The window of the run, once there is one: what a stop signal closes.
    QPointer<QWidget> runWindow;
    bool stopped = false;
#ifndef _WIN32
    // A `kill`, Ctrl-C or a logout ends every kind of run as closing its
    // window does, so no lock file or half-written setting stays behind.
    // Caught from here on: one that comes while the window is being built
    // is acted on once the event loop runs.
    CStopSignals stopSignals;
    QObject::connect(&stopSignals, &CStopSignals::received, &app, [&runWindow, &stopped] {
        stopped = true;
        if (runWindow)
            runWindow->close();
        QCoreApplication::exit(0);
    });
#endif
    // The event loop; none when a stop signal already ended one that ran
    // while the window was being built (a message box at start).
    const auto run = [&app, &runWindow, &stopped] {
        if (!stopped)
            return app.exec();
        if (runWindow && runWindow->isVisible())
            runWindow->close();
        return 0;
    };

    const QStringList recordings = parser.values(options.history) + parser.positionalArguments();
    if (recordings.size() > 1) {
        std::fprintf(stderr, "vkr-tool: one recording at a time, not %s\n",
                     qPrintable(recordings.join(", ")));
        return 1;
    }
    if (!recordings.isEmpty()) {
        history::HistoryWindow window(CZToolDlg::HistoryWindowDeps());
        runWindow = &window;
        QString error;
        if (!window.OpenFile(recordings.constFirst(), &error)) {
            std::fprintf(stderr, "vkr-tool: %s\n", qPrintable(error));
            return 1;
        }
        window.show();
        return run();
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
    runWindow = &window;
    window.show();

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
    const int status = run();
    return screenshotsFailed ? 1 : status;
}

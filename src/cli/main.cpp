// vkr-cli: the link and the reach calculator without a window, for headless
// boxes, scripts and captured transcripts.
#include "AppSettings.h"
#include "BuildConfig.h"
#include "CCom.h"
#include "CheckCommand.h"
#include "CliCommon.h"
#include "CliRecord.h"
#include "ExportCommand.h"
#include "FindCommand.h"
#include "HeadlessLink.h"
#include "HomeLogic.h"
#include "LeadingInt.h"
#include "LinkReport.h"
#include "LogTarget.h"
#include "MonitorCommand.h"
#include "PortTable.h"
#include "PosixOsServices.h"
#include "RecordCommand.h"
#include "ReportCommand.h"
#include "ReceivePath.h"
#include "zcable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace cli;

// Bytes per receive notification when parse is not told.
constexpr qsizetype kDefaultChunk = 4096;
constexpr qsizetype kMaxChunk = 1024 * 1024;

const char* const kUsage =
    "Usage: vkr-cli COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  ports                       list the serial ports as the Home page does\n"
    "  diag --port PORT [options]  connect to a unit and print its records\n"
    "  parse [--chunk N] [FILE]    parse a captured byte stream from FILE or standard input\n"
    "  reach --cable I --env E (--length METRES | --rate KBITS)\n"
    "                              the calculator's rate for a length, or reach for a rate\n"
    "  check --port PORT --cable I --env E --length METRES [--json]\n"
    "                              a unit's DSL rate against the calculator's prediction\n"
    "  find [--all] [--device PATH ...] [--json]\n"
    "                              ask the ports at once which ones hold a unit\n"
    "  monitor --port P [--port P ...] [--listen ADDR:PORT] [--interval MS] [--reconnect]\n"
    "                              watch many units, serve Prometheus metrics\n"
    "  record --port PORT --out FILE [--reconnect] [--interval MS] [--snm-threshold DB]\n"
    "                              record a unit's ticks and events into a file until stopped\n"
    "  export FILE [--csv|--json] [--events] [--from TIME --to TIME]\n"
    "                              print a recording's ticks or events\n"
    "  report FILE -o REPORT.html [--cable I --env E --length METRES]\n"
    "                              a recording's support report as one HTML file\n"
    "\n"
    "Options:\n"
    "  -h, --help                  show this help\n"
    "  -v, --version               show the version\n"
    "\n"
    "'vkr-cli COMMAND --help' describes a command.\n";

// Qt's own warnings (serial port, notifiers) get the same prefix.
void MessageHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    Error(message);
}

// The port settings of the window's own store.
settings::Values LoadPortSettings() {
    return settings::Load(*settings::OpenStore());
}

int Ports(const QStringList& args) {
    QCommandLineParser parser;
    int exitCode = 0;
    if (!ParseCommand(parser, "ports", args,
                      "Lists the serial ports in the Home page's order and texts, then, after "
                      "tabs, the device, its stable /dev/serial name (\"-\" when it has none) "
                      "and for a USB adapter its maker, product and serial number. Honours the "
                      "stored SearchPorts and NumberOfPorts; never opens a device.",
                      exitCode))
        return exitCode;
    CHeadlessLink link{CPortTable{CPortTable::ScanSysfs()}};
    const settings::Values stored = LoadPortSettings();
    PortList ports, usb;
    link.Com().EnumeratePorts(stored.searchPorts, stored.numberOfPorts, ports);
    link.Com().ListUsbPorts(usb);
    const PortChoice choice = BuildPortChoice(ports, usb);
    for (std::size_t i = 0; i < choice.entries.size(); ++i) {
        const int n = int(choice.ports[i]);
        const std::string stable = link.Table().StableNameOf(n);
        const std::string adapter = link.Table().AdapterText(n);
        Out(QByteArray::fromStdString(choice.entries[i] + '\t' + link.Table().PathOf(n) + '\t' +
                                      (stable.empty() ? "-" : stable) +
                                      (adapter.empty() ? "" : '\t' + adapter)) +
            '\n');
    }
    return 0;
}

// SIGINT and SIGTERM end the poll loop through the event loop.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

int Diag(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption port("port", "Port number as listed, or a device path.", "PORT");
    const QCommandLineOption count(
        "count", "Records to print (default 1); 0 runs until SIGINT or SIGTERM.", "N", "1");
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption json(
        "json", "One JSON object per line; values without the line's CR, and the Ethernet page's "
                "words beside the Ethernet and LFF codes.");
    const QCommandLineOption snmLog("snm-log", "Write the noise-margin trend log.", "FILE");
    const QCommandLineOption ethLog("eth-log", "Write the Ethernet/LFF trend log.", "FILE");
    const QCommandLineOption append(
        "append", "Add to existing log files (logs are opened only once the unit has answered). "
                  "Without --append or --replace an existing log file must be empty.");
    const QCommandLineOption replace("replace", "Empty existing log files first.");
    const QCommandLineOption reconnect(
        "reconnect", "When the link drops, wait for the unit (once a second) and go on instead "
                     "of exiting 5.");
    parser.addOptions({port, count, interval, json, snmLog, ethLog, append, replace, reconnect});
    int exitCode = 0;
    if (!ParseCommand(parser, "diag", args,
                      "Connects to a unit as the Home page does and prints the record of every "
                      "poll after the first. A log file is a regular file or a new name, never a "
                      "link, FIFO, device or folder. Exit 1: a log cannot be opened; 3: the port "
                      "does not open, or a log file is not empty and neither --append nor "
                      "--replace was given; 4: no unit answers; 5: the link dropped.",
                      exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("diag needs --port");
    if (parser.isSet(append) && parser.isSet(replace))
        return UsageError("--append and --replace exclude each other");
    bool ok = false;
    const int wanted = parser.value(count).toInt(&ok);
    if (!ok || wanted < 0)
        return UsageError("--count takes a whole number, 0 or more");
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    const int periodMs = *period;

    CPortTable table(CPortTable::ScanSysfs());
    const std::optional<int> portNumber = PortNumber(table, parser.value(port));
    if (!portNumber)
        return kExitUsage;
    const int number = *portNumber;

    CHeadlessLink link{table};
    CCom& com = link.Com();
    const ConnectResult connected = link.Connect(number, periodMs);
    if (connected.outcome != ConnectResult::Identified)
        return ReportConnectFailure(connected);

    // Only now that a unit answered: a failed connect leaves the files alone.
    // Every log is opened and checked before any is emptied, so a refused one
    // leaves the other untouched too.
    struct Log {
        const char* name;
        const QCommandLineOption* option;
        LogChannel channel;
        LogTarget target;
    };
    Log logs[] = {{"SNM log", &snmLog, LogChannel::Snm, {}},
                  {"Ethernet log", &ethLog, LogChannel::Eth, {}}};
    const LogOpenMode mode = parser.isSet(append)    ? LogOpenMode::Append
                             : parser.isSet(replace) ? LogOpenMode::Replace
                                                     : LogOpenMode::New;
    const auto refuse = [&](const Log& log, const QString& why, int code) {
        Error(QString("%1 %2: %3").arg(log.name, parser.value(*log.option), why));
        link.Disconnect();
        return code;
    };
    const Log* previous = nullptr;
    for (Log& log : logs) {
        if (!parser.isSet(*log.option))
            continue;
        log.target = OpenLogTarget(parser.value(*log.option), mode);
        switch (log.target.Refusal()) {
        case LogRefusal::None:
            break;
        case LogRefusal::NotEmpty:
            return refuse(
                log, log.target.Reason() + "; add --append to add to it or --replace to empty it",
                kExitOpenFailed);
        case LogRefusal::NotRegular:
            return refuse(log, log.target.Reason() + "; a log must be a regular file or a new name",
                          kExitFailure);
        default:
            return refuse(log, log.target.Reason(), kExitFailure);
        }
        // Two formats interleaved in one file would be neither.
        if (previous && previous->target.Id() == log.target.Id())
            return refuse(log,
                          QString("is the same file as the %1 %2")
                              .arg(previous->name, parser.value(*previous->option)),
                          kExitFailure);
        previous = &log;
    }
    for (Log& log : logs) {
        if (!log.target.Ok())
            continue;
        if (!com.StartLog(log.channel, std::move(log.target)))
            return refuse(log, com.LogError(log.channel), kExitFailure);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
    }
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });

    const bool asJson = parser.isSet(json);
    int printed = 0;
    bool firstTick = true;
    // Each tick announces the record it sampled, before resetting it.
    QObject::connect(&com, &CCom::polled, [&](const UnitStatus& status, bool complete) {
        if (firstTick) {
            firstTick = false;
            return;
        }
        const QDateTime now = QDateTime::currentDateTime();
        if (asJson) {
            QJsonObject object;
            if (complete)
                object = cli::DiagJson(status);
            else
                object.insert("error", "no reply");
            object.insert("time", cli::IsoLocalTime(now));
            Out(cli::JsonLine(object));
        } else if (complete) {
            Out("time             " + cli::IsoLocalTime(now).toLatin1() + '\n' +
                cli::RecordTable(status) + '\n');
        } else {
            Out("time             " + cli::IsoLocalTime(now).toLatin1() +
                "\nerror            no reply\n\n");
        }
        if (wanted > 0 && ++printed >= wanted)
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QObject::connect(
        &com, &CCom::logFailed, [](LogChannel channel, const QString& path, const QString&) {
            const char* name = channel == LogChannel::Snm ? "SNM log" : "Ethernet log";
            Error(
                QString("%1 %2: a log line could not be written; that log is off").arg(name, path));
        });
    QObject::connect(&com, &CCom::linkDropped, [&com](const QString&) {
        if (com.AutoReconnect())
            return; // the session waits; ReportReconnects says so
        Error("the link dropped");
        QCoreApplication::exit(kExitLinkDropped);
    });
    if (parser.isSet(reconnect)) {
        com.SetAutoReconnect(true);
        ReportReconnects(com, QString::fromStdString(table.PathOf(number)));
        // Back online, the first tick again only sends the first poll.
        QObject::connect(&com, &CCom::connectFinished,
                         [&](const ConnectResult&) { firstTick = true; });
    }
    const int rc = QCoreApplication::exec();
    link.Disconnect();
    com.CloseLogs();
    return rc;
}

int Parse(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption chunk("chunk",
                                   QString("Bytes per receive notification, 1 to %1 (default %2).")
                                       .arg(kMaxChunk)
                                       .arg(kDefaultChunk),
                                   "N");
    parser.addOption(chunk);
    parser.addPositionalArgument("FILE", "The capture; standard input when absent or '-'.",
                                 "[FILE]");
    int exitCode = 0;
    if (!ParseCommand(parser, "parse", args,
                      "Feeds a captured byte stream to the receive path and prints one JSON "
                      "object per completed reply, with the fields exactly as the parser "
                      "stores them. Exit 1: the file cannot be read.",
                      exitCode, 1))
        return exitCode;
    qsizetype size = kDefaultChunk;
    if (parser.isSet(chunk)) {
        bool ok = false;
        size = parser.value(chunk).toLongLong(&ok);
        if (!ok || size < 1 || size > kMaxChunk)
            return UsageError(QString("--chunk takes a whole number, 1 to %1").arg(kMaxChunk));
    }
    const QString name =
        parser.positionalArguments().isEmpty() ? QString() : parser.positionalArguments().first();
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
    FILE* in = stdin;
    if (!name.isEmpty() && name != "-") {
        file.reset(std::fopen(QFile::encodeName(name).constData(), "rb"));
        if (!file) {
            Error("cannot read " + name + ": " + QString::fromLocal8Bit(std::strerror(errno)));
            return kExitFailure;
        }
        in = file.get();
    }

    CReceivePath receiver;
    // One piece at a time, so memory stays flat however long the capture.
    std::string piece(static_cast<std::size_t>(size), '\0');
    for (;;) {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), in);
        if (got == 0)
            break;
        // A received NUL ends the text of that read, as on the line.
        const std::size_t nul = std::string_view(piece.data(), got).find('\0');
        for (const UnitStatus& reply : receiver.Receive(piece.substr(0, std::min(got, nul))))
            Out(cli::JsonLine(cli::RecordJson(reply)));
    }
    if (std::ferror(in)) {
        Error("cannot read " + (in == stdin ? QString("standard input") : name));
        return kExitFailure;
    }
    return 0;
}

int Reach(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption cable("cable", "Cable 0 to 5 (0.35 mm to 1.40 mm).", "I");
    const QCommandLineOption env("env", "Environment 0 No noise, 1 Light noise, 2 Medium noise.",
                                 "E");
    const QCommandLineOption length("length", "Cable length in metres: prints the rate.", "METRES");
    const QCommandLineOption rate("rate", "Data rate in kbit/s: prints the reach.", "KBITS");
    parser.addOptions({cable, env, length, rate});
    int exitCode = 0;
    if (!ParseCommand(parser, "reach", args,
                      "The reach calculator: the data rate in kbit/s for a cable length, or the "
                      "reach in metres for a data rate.",
                      exitCode))
        return exitCode;
    bool ok = false;
    const int cableIndex = parser.value(cable).toInt(&ok);
    if (!parser.isSet(cable) || !ok || cableIndex < 0 || cableIndex > 5)
        return UsageError("--cable takes 0 to 5");
    const int envIndex = parser.value(env).toInt(&ok);
    if (!parser.isSet(env) || !ok || envIndex < 0 || envIndex > 2)
        return UsageError("--env takes 0 to 2");
    if (parser.isSet(length) == parser.isSet(rate))
        return UsageError("give either --length or --rate");
    const QString text = parser.value(parser.isSet(length) ? length : rate);
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e9)
        return UsageError("'" + text + "' is not a number of 0 or more");

    zcable model;
    model.SetCable(cableIndex);
    model.SetEnvironment(envIndex);
    const float result = parser.isSet(length) ? model.GetDataRate(static_cast<float>(value))
                                              : model.GetReach(static_cast<float>(value));
    std::printf("%.0f\n", static_cast<double>(result));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("vkr-cli");
    qInstallMessageHandler(MessageHandler);
    QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return UsageError("a command is needed; 'vkr-cli --help' lists them");
    const QString command = args.at(1);
    args.removeAt(1); // the parser wants the program name first
    if (command == "ports")
        return Ports(args);
    if (command == "diag")
        return Diag(args);
    if (command == "parse")
        return Parse(args);
    if (command == "reach")
        return Reach(args);
    if (command == "find")
        return FindCommand(args);
    if (command == "check")
        return CheckCommand(args);
    if (command == "monitor")
        return RunMonitor(args);
    if (command == "record")
        return RecordCommand(args);
    if (command == "export")
        return ExportCommand(args);
    if (command == "report")
        return ReportCommand(args);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version" || command == "-v") {
        std::printf("vkr-cli %s\n", buildconfig::kVersion);
        return 0;
    }
    return UsageError("unknown command '" + command + "' (try --help)");
}

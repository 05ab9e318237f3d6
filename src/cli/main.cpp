// vkr-cli: the link and the reach calculator without a window, for headless
// boxes, scripts and captured transcripts.
#include "AppSettings.h"
#include "BuildConfig.h"
#include "CCom.h"
#include "CliRecord.h"
#include "HeadlessLink.h"
#include "HomeLogic.h"
#include "LeadingInt.h"
#include "PortTable.h"
#include "PosixOsServices.h"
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
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitOpenFailed = 3;
constexpr int kExitNoUnit = 4;
constexpr int kExitLinkDropped = 5;

const char* const kUsage =
    "Usage: vkr-cli COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  ports                       list the serial ports as the Home page does\n"
    "  diag --port PORT [options]  connect to a unit and print its records\n"
    "  parse [--chunk N]           parse a captured byte stream from standard input\n"
    "  reach --cable I --env E (--length METRES | --rate KBITS)\n"
    "                              the calculator's rate for a length, or reach for a rate\n"
    "\n"
    "Options:\n"
    "  -h, --help                  show this help\n"
    "  -v, --version               show the version\n"
    "\n"
    "'vkr-cli COMMAND --help' describes a command.\n";

int UsageError(const QString& reason) {
    std::fprintf(stderr, "vkr-cli: %s\n", qPrintable(reason));
    return kExitUsage;
}

void Out(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Parses the options of one command; exits on --help, reports errors.
bool ParseCommand(QCommandLineParser& parser, const QStringList& args, const QString& description,
                  int& exitCode) {
    parser.setApplicationDescription(description);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    if (!parser.parse(args)) {
        exitCode = UsageError(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        Out(parser.helpText().toUtf8());
        exitCode = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        exitCode = UsageError("unexpected argument '" + parser.positionalArguments().first() + "'");
        return false;
    }
    return true;
}

// The port settings of the window's own store.
settings::Values LoadPortSettings() {
    return settings::Load(*settings::OpenStore());
}

int Ports(const QStringList& args) {
    QCommandLineParser parser;
    int exitCode = 0;
    if (!ParseCommand(parser, args,
                      "Lists the serial ports in the Home page's order and texts, a tab, then "
                      "the device. Honours the stored SearchPorts and NumberOfPorts; never opens "
                      "a device.",
                      exitCode))
        return exitCode;
    CHeadlessLink link(CPortTable(CPortTable::ScanSysfs()));
    const settings::Values stored = LoadPortSettings();
    PortList ports, usb;
    link.Com().EnumeratePorts(stored.searchPorts, stored.numberOfPorts, ports);
    link.Com().ListUsbPorts(usb);
    const PortChoice choice = BuildPortChoice(ports, usb);
    for (std::size_t i = 0; i < choice.entries.size(); ++i)
        Out(QByteArray::fromStdString(choice.entries[i]) + '\t' +
            QByteArray::fromStdString(link.Table().PathOf(int(choice.ports[i]))) + '\n');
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
    const QCommandLineOption count("count", "Records to print; 0 runs until SIGINT or SIGTERM.",
                                   "N", "1");
    const QCommandLineOption interval("interval", "Poll period in milliseconds.", "MS", "1000");
    const QCommandLineOption json("json", "One JSON object per line.");
    const QCommandLineOption snmLog("snm-log", "Write the noise-margin trend log.", "FILE");
    const QCommandLineOption ethLog("eth-log", "Write the Ethernet/LFF trend log.", "FILE");
    parser.addOptions({port, count, interval, json, snmLog, ethLog});
    int exitCode = 0;
    if (!ParseCommand(parser, args,
                      "Connects to a unit as the Home page does and prints the record of every "
                      "poll after the first. Exit 3: the port does not open; 4: no unit answers; "
                      "5: the link dropped.",
                      exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("diag needs --port");
    bool ok = false;
    const int wanted = parser.value(count).toInt(&ok);
    if (!ok || wanted < 0)
        return UsageError("--count takes a whole number, 0 or more");
    const int periodMs = parser.value(interval).toInt(&ok);
    if (!ok || periodMs < 1)
        return UsageError("--interval takes a whole number of milliseconds, 1 or more");

    CPortTable table(CPortTable::ScanSysfs());
    const QString portText = parser.value(port);
    int number = 0;
    if (portText.contains('/')) {
        number = table.Add(QFileInfo(portText).absoluteFilePath().toStdString(), false);
    } else {
        number = portText.toInt(&ok);
        if (!ok || number < 1)
            return UsageError("--port takes a port number or a device path, not '" + portText +
                              "'");
    }

    CHeadlessLink link(table);
    CCom& com = link.Com();
    for (const auto& [option, channel] :
         {std::pair{&snmLog, LogChannel::Snm}, std::pair{&ethLog, LogChannel::Eth}}) {
        if (!parser.isSet(*option))
            continue;
        if (!com.StartLog(channel, parser.value(*option))) {
            std::fprintf(stderr, "vkr-cli: cannot open %s for writing\n",
                         qPrintable(parser.value(*option)));
            return 1;
        }
    }

    const ConnectResult connected = link.Connect(number, periodMs);
    if (connected.outcome != ConnectResult::Identified) {
        const bool noUnit = connected.outcome == ConnectResult::NoUnit;
        std::fprintf(stderr, "%s\n", noUnit ? "No VKR unit found!" : "Unable to open COM-port...");
        return noUnit ? kExitNoUnit : kExitOpenFailed;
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
                object = cli::RecordJson(status);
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
    QObject::connect(&com, &CCom::logFailed, [](LogChannel, const QString&, const QString&) {
        std::fprintf(stderr, "vkr-cli: a log line could not be written; that log is off\n");
    });
    QObject::connect(&com, &CCom::linkDropped, [](const QString&) {
        std::fprintf(stderr, "vkr-cli: the link dropped\n");
        QCoreApplication::exit(kExitLinkDropped);
    });
    const int rc = QCoreApplication::exec();
    link.Disconnect();
    com.CloseLogs();
    return rc;
}

int Parse(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption chunk("chunk", "Bytes per receive notification (default: all).", "N");
    parser.addOption(chunk);
    int exitCode = 0;
    if (!ParseCommand(parser, args,
                      "Feeds a captured byte stream from standard input to the receive path and "
                      "prints one JSON object per completed reply.",
                      exitCode))
        return exitCode;
    qsizetype size = 0;
    if (parser.isSet(chunk)) {
        bool ok = false;
        size = parser.value(chunk).toLongLong(&ok);
        if (!ok || size < 1)
            return UsageError("--chunk takes a whole number, 1 or more");
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return UsageError("cannot read standard input");
    const QByteArray capture = in.readAll();
    if (size == 0)
        size = std::max<qsizetype>(1, capture.size());

    CReceivePath receiver;
    auto feed = [&](const QByteArray& piece) {
        // A received NUL ends the text of that read, as on the line.
        const qsizetype nul = piece.indexOf('\0');
        const QByteArray text = nul < 0 ? piece : piece.left(nul);
        const auto completed = receiver.Receive(text.toStdString());
        if (completed)
            Out(cli::JsonLine(cli::RecordJson(*completed)));
        return completed.has_value();
    };
    for (qsizetype at = 0; at < capture.size(); at += size)
        feed(capture.mid(at, size));
    // Replies still waiting behind the first one come out one per notification.
    while (feed(QByteArray())) {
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
    if (!ParseCommand(parser, args,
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
    QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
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

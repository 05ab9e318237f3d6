/*
 * Parses the monitor command's options and checks every port and the listen address before
 * anything opens. It then starts the metrics exporter, prints the scrape address and builds one
 * monitored port, one set of port metrics and one alert watch for each watched port, joined by
 * signal connections. Records and failures from a port update its metrics and its alert watch;
 * alerts go to standard error and to the shared --on-alert command, if one is given. The event
 * loop then runs until a stop signal ends it, and the objects are torn down in an order that keeps
 * every captured reference valid.
 */
#include "Commands.h"

#include "AlertCommand.h"
#include "AlertOptions.h"
#include "AlertWatch.h"
#include "LinkReport.h"
#include "MetricsExporter.h"
#include "MonitoredPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <map>
#include <memory>

namespace {

using namespace cli;

// Loopback by default, so the metrics reach other hosts only when --listen names another address.
const char* const kDefaultListen = "127.0.0.1:9464";

// The text shown after the options in --help: one entry per kMetricDocs entry, such as "
// vkr_polls_total (counter)" with its help on the next, deeper-indented line.
QString MetricsHelp() {
    QString text = "\nMetrics (gauges unless marked as counters), labelled by port and, once "
                   "a unit has answered, serial and unit_type. A value the unit did not send "
                   "is left out of the scrape, never shown as 0.\n";
    for (const monitor::MetricDoc& doc : monitor::kMetricDocs) {
        text += QStringLiteral("  %1%2\n      %3\n")
                    .arg(doc.name)
                    .arg(doc.kind == monitor::MetricKind::Counter ? " (counter)" : "")
                    .arg(doc.help);
    }
    return text;
}

// "ADDR:PORT" with a host name, an IPv4 address or a bracketed IPv6 address;
// port 0 picks a free one.
bool ValidListenAddress(const QString& text) {
    // The host is either bracketed hex digits, colons and dots, or a text with no colon, bracket
    // or blank. So "[::1]:9464" matches, while "::1:9464" does not, because a bare host cannot
    // hold a colon.
    static const QRegularExpression form(R"(^(\[[0-9A-Fa-f:.]+\]|[^:\[\]\s]+):(\d{1,5})$)");
    const QRegularExpressionMatch match = form.match(text);
    // Five digits still allow 99999, so the range is checked after the match; port 0 passes.
    return match.hasMatch() && match.captured(2).toInt() <= 65535;
}

} // namespace

// Returns the process exit code. Every usage error returns before the exporter listens or any port
// opens.
int MonitorCommand(const QStringList& commandArgs, Context& context) {
    QStringList args = commandArgs;
    bool onAlertGiven = false;
    // --on-alert is taken out of the arguments before the parser sees them; onAlertGiven records
    // whether it appeared at all, even with no command after it, which the check below relies on.
    const QStringList onAlert = TakeOnAlert(args, onAlertGiven);
    QCommandLineParser parser;
    const QCommandLineOption port = PortOption("Port number as listed, or a device path. Repeat "
                                               "it for more ports; it becomes the port label as "
                                               "given.");
    const QCommandLineOption listen(
        "listen",
        QStringLiteral("Address to serve on (default %1; port 0 picks a free one).")
            .arg(kDefaultListen),
        "ADDR:PORT", kDefaultListen);
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption reconnect(
        "reconnect", "Retry a port that did not open, found no unit or dropped, once a second, "
                     "until it is back (counted in vkr_reconnects_total). Without it such a port "
                     "stays down until the monitor restarts.");
    const QCommandLineOption allowConsole = AllowConsoleOption();
    int exitCode = 0;
    // When this returns false, the command ends with the exit code ParseOptions set.
    if (!ParseOptions(
            parser, "monitor", args,
            "Watches the units on one or more ports, each identified and polled as the window "
            "does, and serves their state as Prometheus metrics at http://ADDR:PORT/metrics. "
            "Prints that address as its first line and runs until SIGINT or SIGTERM. A port that "
            "does not open, a unit that does not answer and a unit whose replies cannot be read "
            "show as vkr_up 0 with their failures counted; the other ports carry on. Alerts (a "
            "unit unreachable, DSL down, a flapping line, a low noise margin or data rate) are "
            "said on standard error and run the --on-alert command. Exit 3: a port is the "
            "kernel's console.",
            QList<QCommandLineOption>{port, listen, interval, reconnect, allowConsole} +
                AlertOptions(),
            exitCode, 0, MetricsHelp()))
        return exitCode;
    const QStringList portTexts = parser.values(port);
    if (portTexts.isEmpty())
        return UsageError("monitor needs at least one --port: the port of each unit to watch");
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    const int periodMs = *period;
    const QString address = parser.value(listen);
    if (!ValidListenAddress(address))
        return UsageError("--listen takes ADDR:PORT, e.g. " + QString(kDefaultListen) + ", not '" +
                          address + "'");
    // The option was given, but nothing followed it.
    if (onAlertGiven && onAlert.value(0).isEmpty())
        return UsageError("--on-alert needs the command to run: --on-alert CMD [ARG...] [--]");
    const std::optional<AlertSetup> alerts = ReadAlertSetup(parser, onAlert);
    if (!alerts)
        return kExitUsage;

    // Every port text is resolved against one scan, so that two texts naming the same port can be
    // told apart from two different ports.
    CPortTable table(context.scanPorts());
    std::vector<std::pair<QString, int>> watched; // label, port number
    for (const QString& text : portTexts) {
        const std::optional<int> portNumber = PortNumber(table, text);
        if (!portNumber)
            return kExitUsage;
        const int number = *portNumber;
        // A number and a device path may name the same port; both would open it, so the second is
        // refused.
        for (const auto& [label, other] : watched)
            if (other == number)
                return UsageError("--port: " + text + " names the same port as " + label +
                                  "; give each port once");
        // Checked for every port before any of them opens, so a refused port leaves nothing
        // running.
        if (!MayOpen(table, number, *context.devices, parser.isSet(allowConsole)))
            return kExitOpenFailed;
        watched.emplace_back(text, number);
    }

#if defined(__GLIBC__)
    // A scrape of tens of units builds a few hundred kilobytes of text. With
    // glibc's default thresholds that memory goes back to the system after
    // every scrape and the next one faults it in again: measured, a third of
    // the scrape's time. Keep it.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    // Freed heap space below 32 MiB is kept rather than trimmed, and allocations below 16 MiB come
    // from the heap instead of their own mappings.
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
    monitor::CMetricsExporter exporter;
    std::string error;
    // A failure to listen ends the command before any port is polled.
    if (!exporter.Listen(address.toStdString(), &error)) {
        Error(QString::fromStdString(error));
        return kExitUsage;
    }
    const QString host = address.left(address.lastIndexOf(':'));
    std::printf("http://%s:%d/metrics\n", qPrintable(host), exporter.ListeningPort());
    // When stdout is a pipe it is fully buffered, so without the flush a reader would not see the
    // address until much later.
    std::fflush(stdout);

    CMonitoredPort::Options options;
    options.intervalMs = periodMs;
    options.reconnect = parser.isSet(reconnect);
    std::unique_ptr<record::AlertCommand> alertCommand;
    // One command serves every port; its failures are reported like any other error.
    if (!alerts->command.isEmpty()) {
        alertCommand = std::make_unique<record::AlertCommand>(
            record::AlertCommand::Options{alerts->command, alerts->commandTimeoutMs, nullptr});
        QObject::connect(alertCommand.get(), &record::AlertCommand::failed, &Error);
    }
    std::vector<std::unique_ptr<record::AlertWatch>> watches;
    std::vector<std::unique_ptr<CMonitoredPort>> links;
    for (const auto& [portLabel, number] : watched) {
        // A named copy: clang 14 cannot capture a structured binding in a lambda.
        const QString label = portLabel;
        monitor::CPortMetrics& metrics = exporter.AddPort(label.toStdString());
        auto link = std::make_unique<CMonitoredPort>(table, number, options);
        CMonitoredPort* watchedPort = link.get();
        // Only changes are told, so a port retried every second does not flood the log.
        auto lastSaid = std::make_shared<QString>();
        auto tell = [label, lastSaid](const QString& what) {
            if (*lastSaid == what)
                return;
            *lastSaid = what;
            Error(label + ": " + what);
        };
        // `again` is true when the unit is identified after a reconnect, and only that is counted.
        QObject::connect(watchedPort, &CMonitoredPort::identified, [&metrics, tell](bool again) {
            if (again)
                metrics.Reconnected();
            tell("unit identified");
        });
        QObject::connect(watchedPort, &CMonitoredPort::connectFailed,
                         [&metrics, tell](const QString& reason) {
                             metrics.ConnectFailed(reason.toStdString());
                             tell(reason);
                         });
        // The watch lives behind a unique_ptr, so the reference captured below stays valid when
        // the vector grows.
        auto& watch = *watches.emplace_back(std::make_unique<record::AlertWatch>(
            record::AlertWatch::Options{alerts->limits, nullptr}));
        // Each record updates the scrape and the alert watch together; a failed poll tells the
        // watch the unit did not answer.
        QObject::connect(watchedPort, &CMonitoredPort::record,
                         [&metrics, &watch](const UnitStatus& status) {
                             metrics.Record(status);
                             watch.Answered(ReadUnit(status));
                         });
        QObject::connect(watchedPort, &CMonitoredPort::pollFailed, [&metrics, &watch] {
            metrics.PollFailed();
            watch.NotAnswered();
        });
        QObject::connect(
            &watch, &record::AlertWatch::alert,
            [label, &watch, &alertCommand](const record::Alert& a) {
                Error(QString("%1: alert %2 %3: %4")
                          .arg(label, record::AlertWord(a.name), a.firing ? "firing" : "resolved",
                               QString::fromStdString(a.details)));
                if (alertCommand)
                    alertCommand->Run(a, label, QString::fromStdString(watch.Serial()));
            });
        QObject::connect(watchedPort, &CMonitoredPort::dropped, [&metrics, tell] {
            metrics.LinkDown();
            tell("the link dropped");
        });
        // Each port starts from the event loop, so the first ones poll while
        // later ones still identify.
        QMetaObject::invokeMethod(watchedPort, &CMonitoredPort::Start, Qt::QueuedConnection);
        links.push_back(std::move(link));
    }

    QuitOnStopSignals();
    const int rc = QCoreApplication::exec();
    // The links go first: their handlers reference the watches, and the exporter holding every
    // port's metrics outlives both.
    links.clear();
    watches.clear();
    return rc;
}

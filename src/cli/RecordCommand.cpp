#include "RecordCommand.h"

#include "CCom.h"
#include "CliCommon.h"
#include "HeadlessLink.h"
#include "LinkReport.h"
#include "Recorder.h"
#include "TimeText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace cli;

namespace {

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(stopPipe[1], &c, 1);
}

const char* StateWord(LinkState s) {
    switch (s) {
    case LINK_STATE_ONLINE:
        return "online";
    case LINK_STATE_CONNECTING:
        return "connecting";
    case LINK_STATE_ERROR:
        return "no reply";
    case LINK_STATE_OFFLINE:
        break;
    }
    return "offline";
}

QByteArray StatusLine(const record::Recorder& r, std::int64_t elapsedMs) {
    const std::int64_t s = elapsedMs / 1000;
    const auto snm = r.LastNoiseMarginDb();
    return QString::asprintf("%lld:%02lld:%02lld  %lld rows  %lld events  SNM %s  %s",
                             static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                             static_cast<long long>(s % 60), static_cast<long long>(r.TickCount()),
                             static_cast<long long>(r.EventCount()),
                             snm ? qPrintable(QString::number(*snm, 'f', 1) + " dB") : "-",
                             StateWord(r.LastLinkState()))
        .toUtf8();
}

} // namespace

int RecordCommand(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption port("port", "Port number as listed, or a device path.", "PORT");
    const QCommandLineOption out("out", "The recording; created, or appended to when it is one.",
                                 "FILE");
    const QCommandLineOption reconnect(
        "reconnect", "When the link drops, wait for the unit (once a second) and record on.");
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption threshold(
        "snm-threshold", "Noise margin in dB below which an event is recorded (default 6).", "DB",
        "6");
    parser.addOptions({port, out, reconnect, interval, threshold});
    int exitCode = 0;
    if (!ParseCommand(
            parser, "record", args,
            "Records a unit's session into a recording file (SQLite): a row per poll tick and "
            "the events (link drops, DSL and Ethernet changes, noise margin below the threshold, "
            "...) until SIGINT or SIGTERM, then closes the file cleanly and exits 0. On a "
            "terminal one status line shows the elapsed time, rows, events, the last noise "
            "margin and the link state; otherwise each event is printed on a line of its own. "
            "Exit 1: the file may not be written, or writing failed; 3: the port does not open; "
            "4: no unit answers; 5: the link dropped (without --reconnect).",
            exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("record needs --port");
    if (!parser.isSet(out))
        return UsageError("record needs --out");
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    bool ok = false;
    const double snmThreshold = parser.value(threshold).toDouble(&ok);
    if (!ok || !std::isfinite(snmThreshold))
        return UsageError("--snm-threshold takes a number of dB");

    CPortTable table(CPortTable::ScanSysfs());
    const std::optional<int> portNumber = PortNumber(table, parser.value(port));
    if (!portNumber)
        return kExitUsage;
    CHeadlessLink link{table};
    CCom& com = link.Com();

    record::Recorder recorder;
    record::Recorder::Options options;
    options.port = link.Table().PathOf(*portNumber);
    options.adapter = link.Table().AdapterText(*portNumber);
    options.snmThresholdDb = snmThreshold;
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const std::int64_t started = QDateTime::currentMSecsSinceEpoch();
    auto drawStatus = [&] {
        if (terminal)
            Out("\r\033[K" + StatusLine(recorder, QDateTime::currentMSecsSinceEpoch() - started));
    };
    QObject::connect(&recorder, &record::Recorder::eventRecorded, [&](const record::Event& e) {
        Out((terminal ? "\r\033[K" : "") + record::IsoLocalMs(e.timeMs).toUtf8() + ' ' +
            QByteArray::fromStdString(e.kind) + ' ' + QByteArray::fromStdString(e.details) + '\n');
        drawStatus();
    });
    QObject::connect(&recorder, &record::Recorder::tickRecorded, drawStatus);
    int result = 0;
    QObject::connect(&recorder, &record::Recorder::failed, [&](const QString& message) {
        Error(message);
        result = kExitFailure;
        QCoreApplication::exit(kExitFailure);
    });
    QString error;
    // The file first: nothing is connected for a recording that cannot be kept.
    if (!recorder.Start(parser.value(out), options, &error)) {
        Error("cannot record: " + error);
        return kExitFailure;
    }

    recorder.Attach(com);
    // A stop asked for while connecting ends the run as soon as it starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, stopPipe) == 0) {
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
    }
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    bool stopAsked = false;
    QObject::connect(&stop, &QSocketNotifier::activated, [&stopAsked] {
        stopAsked = true;
        QCoreApplication::exit(0);
    });

    const ConnectResult connected = link.Connect(*portNumber, *period);
    if (result != 0 || stopAsked) {
        // Stopped while connecting: the recording ends as after any stop.
        link.Disconnect();
        recorder.Stop();
        return result;
    }
    if (connected.outcome != ConnectResult::Identified) {
        recorder.Stop();
        if (terminal)
            Out("\n");
        return ReportConnectFailure(connected);
    }
    QObject::connect(&com, &CCom::linkDropped, [&com](const QString&) {
        if (com.AutoReconnect())
            return;
        Error("the link dropped");
        QCoreApplication::exit(kExitLinkDropped);
    });
    if (parser.isSet(reconnect)) {
        com.SetAutoReconnect(true);
        if (!terminal)
            ReportReconnects(com, QString::fromStdString(options.port));
    }
    const int rc = QCoreApplication::exec();
    link.Disconnect();
    recorder.Stop();
    if (terminal)
        Out("\n");
    return result != 0 ? result : rc;
}

/*
 * Implements the record command. After checking its options it opens a port and starts a recorder
 * on the output file. It attaches the recorder and then an alert watch to the link session, and
 * runs the Qt event loop until a stop signal, a recorder failure or a link drop ends it. Recorded
 * events and ticks drive the output: on a terminal a status line is redrawn in place every second
 * and after each event; elsewhere each event is printed on its own line. Alerts become recorded
 * events and may run an external command. A recorder failure's code takes precedence over the
 * loop's exit code.
 */
#include "Commands.h"

#include "AlertCommand.h"
#include "AlertOptions.h"
#include "AlertWatch.h"
#include "CCom.h"
#include "CliCommon.h"
#include "HeadlessLink.h"
#include "LinkReport.h"
#include "Clock.h"
#include "Facts.h"
#include "Recorder.h"
#include "TimeText.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace cli;

namespace {

// Formats milliseconds as hours:minutes:seconds, with hours unpadded and negatives clamped to
// zero; e.g. 3,725,000 ms gives 1:02:05.
QByteArray Clock(std::int64_t ms) {
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    return QByteArray::number(static_cast<long long>(s / 3600)) + ':' +
           QByteArray::number(static_cast<long long>(s / 60 % 60)).rightJustified(2, '0') + ':' +
           QByteArray::number(static_cast<long long>(s % 60)).rightJustified(2, '0');
}

// The elapsed time, rows, events, then the last margin and the link state
// while the unit answers, or for how long and why it has not answered: its
// last margin is no news then.
QByteArray StatusLine(const record::Recorder& r, const record::PresenceFollower& presence,
                      std::int64_t elapsedMs, std::int64_t nowMs) {
    QByteArray line = Clock(elapsedMs) + "  " + QByteArray::number(r.TickCount()) + " rows  " +
                      QByteArray::number(r.EventCount()) + " events  ";
    // While the presence follower reports the unit away, the line ends with the time since the
    // outage began and its cause, and the margin is not shown.
    if (const std::optional<record::Outage>& away = presence.Away())
        return line + "unit away " + Clock(nowMs - away->startMs) + " (" +
               QByteArray::fromStdString(away->cause) + ")";
    // Before any noise margin has been recorded, '-' is shown in its place.
    const auto snm = r.LastNoiseMarginDb();
    return line + "SNM " + (snm ? QByteArray::fromStdString(record::DecibelText(*snm)) : "-") +
           "  " + LinkStateWord(r.LastLinkState());
}

} // namespace

int RecordCommand(const QStringList& commandArgs, Context& context) {
    // A copy, because TakeOnAlert takes the list by reference and may change it, while commandArgs
    // is const.
    QStringList args = commandArgs;
    bool onAlertGiven = false;
    const QStringList onAlert = TakeOnAlert(args, onAlertGiven);
    QCommandLineParser parser;
    const QCommandLineOption port = PortOption("Port number as listed, or a device path.");
    const QCommandLineOption out("out", "The recording; created, or appended to when it is one.",
                                 "FILE");
    const QCommandLineOption reconnect(
        "reconnect", "When the link drops, or no unit answers at the start, wait for the unit "
                     "(once a second) and record on.");
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption threshold(
        "snm-threshold", "Noise margin in dB below which an event is recorded (default 6).", "DB",
        "6");
    const QCommandLineOption hysteresis(
        "snm-hysteresis",
        "After a low noise margin, how many dB above the threshold it must climb before it is "
        "recorded as good again (default 1).",
        "DB", "1");
    const QCommandLineOption keepTicks(
        "keep-ticks",
        "Delete ticks older than DAYS days (counted back from the newest) as the recording goes "
        "on, a little after each poll; the per-minute, quarter-hour and four-hour summaries and "
        "the events stay, and the file says how far back its ticks go. At least 1.",
        "DAYS");
    const QCommandLineOption allowConsole = AllowConsoleOption();
    int exitCode = 0;
    if (!ParseOptions(
            parser, "record", args,
            "Records a unit's session into a recording file (SQLite): a row per poll tick and "
            "the events (link drops, DSL and Ethernet changes, noise margin below the threshold, "
            "...) until SIGINT or SIGTERM, then closes the file cleanly and exits 0. On a "
            "terminal one status line, redrawn every second, shows the elapsed time, rows, "
            "events, the last noise margin and the link state, or while the unit does not "
            "answer, for how long and why; otherwise each event is printed on a line of its own. "
            "Exit 1: the file may not be written, or writing failed; 3: the port does not open "
            "or is the kernel's console; 4: no unit answers; 5: the link dropped (4 and 5 "
            "without --reconnect). Alerts (the unit unreachable, DSL down, a flapping line, a low "
            "noise margin or data rate) are recorded as alert_firing and alert_resolved events "
            "and run the --on-alert command.",
            QList<QCommandLineOption>{port, out, reconnect, interval, threshold, hysteresis,
                                      keepTicks, allowConsole} +
                AlertOptions(),
            exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("record needs --port: the unit's port ('vkr-cli ports' lists them)");
    if (!parser.isSet(out))
        return UsageError("record needs --out: the recording file to write");
    // A null period returns kExitUsage with no message of its own here.
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    bool ok = false;
    const double snmThreshold = parser.value(threshold).toDouble(&ok);
    if (!ok || !std::isfinite(snmThreshold))
        return UsageError("--snm-threshold takes a number of dB, not '" +
                          parser.value(threshold) + "'");
    // --on-alert given with no command word is a usage error, unlike not giving the option at all.
    if (onAlertGiven && onAlert.value(0).isEmpty())
        return UsageError("--on-alert needs the command to run: --on-alert CMD [ARG...] [--]");
    const std::optional<AlertSetup> alerts = ReadAlertSetup(parser, onAlert);
    if (!alerts)
        return kExitUsage;
    const double snmHysteresis = parser.value(hysteresis).toDouble(&ok);
    if (!ok || !std::isfinite(snmHysteresis) || snmHysteresis < 0)
        return UsageError("--snm-hysteresis takes a number of dB, 0 or more, not '" +
                          parser.value(hysteresis) + "'");

    std::optional<int> keepDays;
    if (parser.isSet(keepTicks)) {
        const int days = parser.value(keepTicks).toInt(&ok);
        if (!ok || days < 1 || days > 36'500)
            return UsageError("--keep-ticks takes a whole number of days, 1 or more, not '" +
                              parser.value(keepTicks) + "'");
        keepDays = days;
    }

    CPortTable table(context.scanPorts());
    const std::optional<int> portNumber =
        PortToOpen(table, parser.value(port), *context.devices, parser.isSet(allowConsole), exitCode);
    if (!portNumber)
        return exitCode;
    // The link is built over the same scanned table that chose the port number, so the number
    // names the same device.
    CHeadlessLink link{table, nullptr, *context.devices};
    CCom& com = link.Com();

    record::Recorder recorder;
    record::Recorder::Options options;
    options.port = link.Table().PathOf(*portNumber);
    options.adapter = link.Table().AdapterText(*portNumber);
    options.snmThresholdDb = snmThreshold;
    options.snmHysteresisDb = snmHysteresis;
    // A run that never records a tick (the port did not open, no unit, a
    // stop while connecting) leaves the file as it was, or no file at all.
    options.discardWithoutTicks = true;
    options.pollPeriodMs = *period;
    options.keepTicksDays = keepDays;
    // Only when stdout is a terminal are the status line, its timer and the clearing escape codes
    // used.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const std::int64_t started = QDateTime::currentMSecsSinceEpoch();
    record::PresenceFollower presence;
    // The presence follower sees every noticed event, so the status line can tell whether the unit
    // is away.
    QObject::connect(&recorder, &record::Recorder::eventNoticed,
                     [&presence](const record::Event& e) { presence.Add(e); });
    auto drawStatus = [&] {
        if (!terminal)
            return;
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        // Carriage return and erase-to-end-of-line redraw the status in place on the same line.
        Out("\r\033[K" + StatusLine(recorder, presence, now - started, now));
    };
    // The line moves on each second, also while no tick comes (a unit away).
    const std::unique_ptr<CTimer> statusTimer =
        SystemClock().MakeTimer(1000, false, drawStatus, CClock::Precision::Coarse);
    if (terminal)
        statusTimer->Start();
    QObject::connect(&recorder, &record::Recorder::eventRecorded, [&](const record::Event& e) {
        // On a terminal the event line first clears the status line; the status is then redrawn
        // below the event.
        Out((terminal ? "\r\033[K" : "") + TimeText(e.timeMs, TimeStyle::Iso).toUtf8() + ' ' +
            QByteArray::fromStdString(e.kind) + ' ' + QByteArray::fromStdString(e.details) + '\n');
        drawStatus();
    });
    QObject::connect(&recorder, &record::Recorder::tickRecorded, drawStatus);
    int result = 0;
    // The code is kept in result so that the return after the loop reports the failure whatever
    // code the loop ends with.
    QObject::connect(&recorder, &record::Recorder::failed, [&](const QString& message) {
        Error(message);
        result = kExitFailure;
        ExitLater(kExitFailure);
    });
    QString error;
    // The file first: nothing is connected for a recording that cannot be kept.
    if (!recorder.Start(parser.value(out), options, &error)) {
        Error("cannot record: " + error);
        return kExitFailure;
    }

    recorder.Attach(com);
    // After the recorder: an alert's event follows the tick that raised it.
    record::AlertWatch watch({alerts->limits, nullptr});
    std::unique_ptr<record::AlertCommand> alertCommand;
    if (!alerts->command.isEmpty()) {
        alertCommand = std::make_unique<record::AlertCommand>(
            record::AlertCommand::Options{alerts->command, alerts->commandTimeoutMs, nullptr});
        QObject::connect(
            alertCommand.get(), &record::AlertCommand::failed, [&recorder](const QString& message) {
                // In the file before it is said, as every event.
                recorder.AddEvent(record::kind::kAlertCommandFailed, message.toStdString());
                Error(message);
            });
    }
    QObject::connect(&watch, &record::AlertWatch::alert, [&](const record::Alert& a) {
        recorder.AddEvent(a.firing ? record::kind::kAlertFiring : record::kind::kAlertResolved,
                          std::string(record::AlertWord(a.name)) + ": " + a.details);
        if (alertCommand)
            alertCommand->Run(a, QString::fromStdString(options.port),
                              QString::fromStdString(watch.Serial()));
    });
    watch.Attach(com);
    // With auto-reconnect on, a drop is left to the session's retries; otherwise it is reported
    // and the run ends with kExitLinkDropped.
    QObject::connect(&com, &CCom::linkDropped, [&com](const QString&) {
        if (com.AutoReconnect())
            return;
        ReportLinkDropped("record", true);
        ExitLater(kExitLinkDropped);
    });
    if (parser.isSet(reconnect)) {
        com.SetAutoReconnect(true);
        // Reconnect reports are printed only when stdout is not a terminal.
        if (!terminal)
            ReportReconnects(com, QString::fromStdString(options.port));
    }
    // A stop asked for while connecting ends the run as soon as it starts: the
    // recording ends as after any stop.
    QuitOnStopSignals();
    ConnectOrExit(link, *portNumber, *period, [] {}, parser.isSet(reconnect));
    // Runs until the loop is quit; rc is the code it was quit with.
    const int rc = QCoreApplication::exec();
    link.Disconnect();
    recorder.Stop();
    if (terminal)
        Out("\n");
    // A recorder failure wins over the loop's code.
    return result != 0 ? result : rc;
}

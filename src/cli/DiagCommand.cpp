/*
 * Runs the diag command. It validates the options, then opens the port through CHeadlessLink; when
 * ConnectOrExit calls startPrinting, it opens the trend logs and attaches a handler to the sampled
 * ticks. Each tick prints one record, or a no-reply line, as text or JSON, and is counted as
 * complete or failed. With --count the run ends after that many ticks; otherwise a stop signal
 * ends it. A link drop exits 5 unless reconnecting is on, and after the loop JudgePolls turns the
 * counts into the exit code when nothing else failed.
 */
#include "Commands.h"

#include "CCom.h"
#include "CliRecord.h"
#include "HeadlessLink.h"
#include "LinkReport.h"
#include "LogTarget.h"
#include "TimeText.h"

#include <QCoreApplication>
#include <QDateTime>

#include <utility>

using namespace cli;

// Examples: 10 complete and 0 failed gives 0 silently. 7 and 3 gives 0 with "3 of 10 polls got no
// complete reply". 0 and 3 gives exit 6 with "no poll got a complete reply (3 of 3 failed)". No
// polls at all also gives 0.
int JudgePolls(int complete, int failed, const QString& where) {
    // A unit that never once replied in full is a failure a script must see;
    // a few lost replies are not.
    if (failed == 0)
        return 0;
    const int total = complete + failed;
    if (complete == 0) {
        Fail(where, QString("no poll got a complete reply (%1 of %1 failed)").arg(total),
             "The unit answered its identification, but not its polls: check the line and that "
             "no other program talks on the port.");
        return kExitNoReply;
    }
    Error(QString("%1: %2 of %3 polls got no complete reply").arg(where).arg(failed).arg(total));
    return 0;
}

int DiagCommand(const QStringList& args, Context& context) {
    QCommandLineParser parser;
    const QCommandLineOption port = PortOption("Port number as listed, or a device path.");
    const QCommandLineOption count(
        "count", "Records to print (default 1); 0 runs until SIGINT or SIGTERM.", "N", "1");
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption json(
        "json", "One JSON object per line, with the Ethernet page's words beside the Ethernet "
                "and LFF codes.");
    const QCommandLineOption snmLog("snm-log", "Write the noise-margin trend log.", "FILE");
    const QCommandLineOption ethLog("eth-log", "Write the Ethernet/LFF trend log.", "FILE");
    const QCommandLineOption append(
        "append", "Add to existing log files (logs are opened only once the unit has answered). "
                  "Without --append or --replace an existing log file must be empty.");
    const QCommandLineOption replace("replace", "Empty existing log files first.");
    const QCommandLineOption reconnect(
        "reconnect", "When the link drops, wait for the unit (once a second) and go on instead "
                     "of exiting 5.");
    const QCommandLineOption allowConsole = AllowConsoleOption();
    int exitCode = 0;
    if (!ParseOptions(
            parser, "diag", args,
            "Connects to a unit as the Home page does and prints the record of every "
            "poll after the first. A log file is a regular file or a new name, never a link, "
            "FIFO, device or folder. Exit 1: a log cannot be opened; 3: the port does not open "
            "or is the kernel's console, or a log file is not empty and neither --append nor "
            "--replace was given; 4: no unit answers; 5: the link dropped; 6: no poll got a "
            "complete reply.",
            {port, count, interval, json, snmLog, ethLog, append, replace, reconnect,
             allowConsole},
            exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("diag needs --port: the unit's port ('vkr-cli ports' lists them)");
    if (parser.isSet(append) && parser.isSet(replace))
        return UsageError("--append and --replace exclude each other");
    bool ok = false;
    // 0 is valid and means no limit, since the tick handler tests wanted > 0 before counting.
    const int wanted = parser.value(count).toInt(&ok);
    if (!ok || wanted < 0)
        return UsageError("--count takes a whole number, 0 or more, not '" + parser.value(count) +
                          "'");
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    const int periodMs = *period;

    CPortTable table(context.scanPorts());
    const std::optional<int> portNumber =
        PortToOpen(table, parser.value(port), *context.devices, parser.isSet(allowConsole), exitCode);
    if (!portNumber)
        return exitCode;
    const int number = *portNumber;
    const QString where = QString::fromStdString(table.PathOf(number));

    CHeadlessLink link{table, nullptr, *context.devices};
    CCom& com = link.Com();
    const bool asJson = parser.isSet(json);
    // printed counts the ticks shown, complete or not; the two poll counts feed JudgePolls after
    // the loop.
    int printed = 0;
    int completePolls = 0, failedPolls = 0;
    auto startPrinting = [&] {
        // Only now that a unit answered: a failed connect leaves the files alone.
        // Every log is opened and checked before any is emptied, so a refused one
        // leaves the other untouched too.
        struct Log {
            const char* name;
            const QCommandLineOption* option;
            LogChannel channel;
            LogTarget target;
        };
        // Each entry ties a log option to the label used in messages, the channel it records and
        // the target opened for it; the target starts default.
        Log logs[] = {{"SNM log", &snmLog, LogChannel::Snm, {}},
                      {"Ethernet log", &ethLog, LogChannel::Eth, {}}};
        // --append wins over --replace, otherwise New; giving both together was refused above.
        const LogOpenMode mode = parser.isSet(append)    ? LogOpenMode::Append
                                 : parser.isSet(replace) ? LogOpenMode::Replace
                                                         : LogOpenMode::New;
        const auto named = [&](const Log& log) {
            return QString("%1 %2").arg(log.name, parser.value(*log.option));
        };
        const auto refuse = [&](const Log& log, const QString& why, const QString& hint, int code) {
            Fail(named(log), why, hint);
            ExitLater(code);
        };
        // With two logs, comparing each one with the last opened covers every pair.
        const Log* previous = nullptr;
        for (Log& log : logs) {
            if (!parser.isSet(*log.option))
                continue;
            log.target = OpenLogTarget(parser.value(*log.option), mode);
            switch (log.target.Refusal()) {
            case LogRefusal::None:
                break;
            case LogRefusal::NotEmpty:
                return refuse(log, log.target.Reason(),
                              "Add --append to add to it or --replace to empty it.",
                              kExitOpenFailed);
            case LogRefusal::NotRegular:
                return refuse(log, log.target.Reason(),
                              "A log must be a regular file or a new name.", kExitFailure);
            default:
                return refuse(log, log.target.Reason(), "Name a file in a folder you may write to.",
                              kExitFailure);
            }
            // Two formats interleaved in one file would be neither.
            if (previous && previous->target.Id() == log.target.Id())
                return refuse(log, "is the same file as the " + named(*previous),
                              "Give each log a file of its own.", kExitFailure);
            previous = &log;
        }
        // Reached only when every named log passed the checks above; StartLog is given the target
        // by move.
        for (Log& log : logs) {
            if (!log.target.Ok())
                continue;
            if (!com.StartLog(log.channel, std::move(log.target)))
                return refuse(log, com.LogError(log.channel),
                              "Name a file in a folder you may write to.", kExitFailure);
        }

        // Each tick announces the record it sampled, before resetting it.
        QObject::connect(&com, &CCom::sampled, [&](const UnitStatus& status, bool complete) {
            if (wanted > 0 && printed >= wanted)
                return; // the exit is on its way
            // Counted before printing so JudgePolls sees every tick that was printed.
            ++(complete ? completePolls : failedPolls);
            // The tick's local wall time, printed in the same TimeText style for text and JSON.
            const QDateTime now = QDateTime::currentDateTime();
            if (asJson) {
                QJsonObject object;
                if (complete)
                    object = DiagJson(status);
                else
                    object.insert("error", "no reply");
                object.insert("time", TimeText(now.toMSecsSinceEpoch(), TimeStyle::IsoSeconds));
                Out(JsonLine(object));
            } else if (complete) {
                // The label is padded to the same 17 columns as RecordTable's names, and a blank
                // line separates records.
                Out("time             " + TimeText(now.toMSecsSinceEpoch(), TimeStyle::IsoSeconds).toLatin1() + '\n' +
                    RecordTable(status) + '\n');
            } else {
                Out("time             " + TimeText(now.toMSecsSinceEpoch(), TimeStyle::IsoSeconds).toLatin1() +
                    "\nerror            no reply\n\n");
            }
            // Example: --count 2 prints two ticks; the second reaches wanted and queues the exit,
            // and the test at the top drops any tick that arrives before the loop ends. With 0,
            // the && keeps printed at zero.
            if (wanted > 0 && ++printed == wanted)
                ExitLater(0);
        });
    };
    // A write failure turns off only that log; the run goes on and the exit code is not changed.
    QObject::connect(
        &com, &CCom::logFailed, [](LogChannel channel, const QString& path, const QString&) {
            const char* name = channel == LogChannel::Snm ? "SNM log" : "Ethernet log";
            Error(
                QString("%1 %2: a log line could not be written; that log is off").arg(name, path));
        });
    QObject::connect(&com, &CCom::linkDropped, [&com](const QString&) {
        if (com.AutoReconnect())
            return; // the session waits; ReportReconnects says so
        ReportLinkDropped("diag", true);
        ExitLater(kExitLinkDropped);
    });
    // Reconnection is set before connecting, so the drop handler sees it from the first drop on.
    if (parser.isSet(reconnect)) {
        com.SetAutoReconnect(true);
        ReportReconnects(com, where);
    }
    QuitOnStopSignals();
    ConnectOrExit(link, number, periodMs, startPrinting);
    int rc = QCoreApplication::exec();
    link.Disconnect();
    com.CloseLogs();
    // Only a run that ended with 0 is judged by its polls; an exit code already set, such as 5 for
    // a drop or 1 for a log, is kept.
    if (rc == 0)
        rc = JudgePolls(completePolls, failedPolls, where);
    return rc;
}

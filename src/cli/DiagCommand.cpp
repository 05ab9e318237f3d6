#include "Commands.h"

#include "CCom.h"
#include "CliRecord.h"
#include "HeadlessLink.h"
#include "LinkReport.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cerrno>
#include <cstring>

using namespace cli;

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
        "append", "Add to existing log files instead of emptying them (logs are opened only "
                  "once the unit has answered).");
    const QCommandLineOption reconnect(
        "reconnect", "When the link drops, wait for the unit (once a second) and go on instead "
                     "of exiting 5.");
    const QCommandLineOption allowConsole = AllowConsoleOption();
    int exitCode = 0;
    if (!ParseCommand(
            parser, "diag", args,
            "Connects to a unit as the Home page does and prints the record of every "
            "poll after the first. Exit 1: a log cannot be opened; 3: the port does not "
            "open or is the kernel's console; 4: no unit answers; 5: the link dropped; "
            "6: no poll got a complete reply.",
            {port, count, interval, json, snmLog, ethLog, append, reconnect, allowConsole},
            exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("diag needs --port: the unit's port ('vkr-cli ports' lists them)");
    bool ok = false;
    const int wanted = parser.value(count).toInt(&ok);
    if (!ok || wanted < 0)
        return UsageError("--count takes a whole number, 0 or more, not '" + parser.value(count) +
                          "'");
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    const int periodMs = *period;

    CPortTable table(context.scanPorts());
    const std::optional<int> portNumber = PortNumber(table, parser.value(port));
    if (!portNumber)
        return kExitUsage;
    const int number = *portNumber;
    if (!MayOpen(table, number, *context.devices, parser.isSet(allowConsole)))
        return kExitOpenFailed;
    const QString where = QString::fromStdString(table.PathOf(number));

    CHeadlessLink link{table, nullptr, *context.devices};
    CCom& com = link.Com();
    const bool asJson = parser.isSet(json);
    int printed = 0;
    int completePolls = 0, failedPolls = 0;
    bool firstTick = true;
    auto startPrinting = [&] {
        // Only now that a unit answered: a failed connect leaves the files alone.
        struct Log {
            const char* name;
            const QCommandLineOption* option;
            LogChannel channel;
        };
        const Log logs[] = {{"SNM log", &snmLog, LogChannel::Snm},
                            {"Ethernet log", &ethLog, LogChannel::Eth}};
        const LogOpenMode mode = parser.isSet(append) ? LogOpenMode::Append : LogOpenMode::Replace;
        for (const Log& log : logs) {
            if (!parser.isSet(*log.option))
                continue;
            errno = 0;
            if (!com.StartLog(log.channel, parser.value(*log.option), mode)) {
                const int error = errno;
                Fail(QString("%1 %2").arg(log.name, parser.value(*log.option)),
                     "cannot be opened for writing" +
                         (error ? ": " + QString::fromLocal8Bit(std::strerror(error)) : QString()),
                     "Name a file in a folder you may write to.");
                ExitLater(kExitFailure);
                return;
            }
        }

        // Each tick announces the record it sampled, before resetting it.
        QObject::connect(&com, &CCom::polled, [&](const UnitStatus& status, bool complete) {
            if (firstTick) {
                firstTick = false;
                return;
            }
            if (wanted > 0 && printed >= wanted)
                return; // the exit is on its way
            ++(complete ? completePolls : failedPolls);
            const QDateTime now = QDateTime::currentDateTime();
            if (asJson) {
                QJsonObject object;
                if (complete)
                    object = DiagJson(status);
                else
                    object.insert("error", "no reply");
                object.insert("time", IsoLocalTime(now));
                Out(JsonLine(object));
            } else if (complete) {
                Out("time             " + IsoLocalTime(now).toLatin1() + '\n' +
                    RecordTable(status) + '\n');
            } else {
                Out("time             " + IsoLocalTime(now).toLatin1() +
                    "\nerror            no reply\n\n");
            }
            if (wanted > 0 && ++printed == wanted)
                ExitLater(0);
        });
    };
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
    if (parser.isSet(reconnect)) {
        com.SetAutoReconnect(true);
        ReportReconnects(com, where);
        // Back online, the first tick again only sends the first poll.
        QObject::connect(&com, &CCom::connectFinished,
                         [&](const ConnectResult&) { firstTick = true; });
    }
    QuitOnStopSignals();
    ConnectOrExit(link, number, periodMs, startPrinting);
    int rc = QCoreApplication::exec();
    link.Disconnect();
    com.CloseLogs();
    if (rc == 0)
        rc = JudgePolls(completePolls, failedPolls, where);
    return rc;
}

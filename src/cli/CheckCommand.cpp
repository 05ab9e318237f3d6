/*
 * Runs the check command. After validating its options, it opens the named port through
 * CHeadlessLink and waits in Qt's event loop for the first poll outcome. A complete reply goes
 * through ReadUnit and CheckLineAndSwitches and is printed either as a sentence or as one JSON
 * object built by CheckJson. An incomplete tick or a dropped link ends the run with its own exit
 * code instead. A shared done flag lets only the first outcome print and choose the exit code.
 */
#include "Commands.h"

#include "CCom.h"
#include "CliRecord.h"
#include "HeadlessLink.h"
#include "LineCheck.h"
#include "LinkReport.h"
#include "PortTable.h"
#include "UnitReading.h"
#include "zcable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

using namespace cli;

// A field of the reading without the blanks around it; "?" when not sent.
QString TrimmedField(const UnitReading& reading, std::string_view name) {
    // An empty optional, meaning a field the unit did not send, gives "?"; fromLatin1 takes the
    // view's length because a string_view need not end in a NUL.
    const std::optional<std::string>& clean = *reading.Clean(name);
    const std::string_view text = clean ? Trimmed(*clean) : std::string_view("?");
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The figures as the sentence shows them, so that script and person agree.
double Shown(float value, int decimals) {
    // Rounds through the text printf would print: 87.46 with one decimal prints as "87.5" and
    // reads back as 87.5. The float is widened to double first for %f.
    return QString::asprintf("%.*f", decimals, static_cast<double>(value)).toDouble();
}

// The cable and environment go out twice, as the given index and as the calculator's name for it;
// the length goes out as a whole number of metres.
QJsonObject CheckJson(int cable, int environment, float length, const UnitReading& reading,
                      const LineCheck& check) {
    zcable names;
    QJsonObject o;
    o.insert("cable", cable);
    o.insert("cableName", QString::fromLatin1(names.GetCableName(cable)));
    o.insert("environment", environment);
    o.insert("environmentName", QString::fromLatin1(zcable::GetEnvironmentName(environment)));
    o.insert("length", Shown(length, 0));
    o.insert("dslLinkState", TrimmedField(reading, "dslLinkState"));
    o.insert("dslDataRate", TrimmedField(reading, "dslDataRate"));
    o.insert("outcome", QString::fromLatin1(OutcomeName(check.outcome)));
    for (const auto& [name, value, decimals] : {std::tuple{"measuredRate", check.measuredRate, 0},
                                                std::tuple{"predictedRate", check.predictedRate, 0},
                                                std::tuple{"percent", check.percent, 1},
                                                std::tuple{"modelLength", check.modelLength, 0},
                                                std::tuple{"switchRate", check.switchRate, 0}}) {
        // A figure the check could not work out is left out of the object rather than written as
        // null, so a script tests whether the key is present.
        if (value)
            o.insert(QLatin1String(name), Shown(*value, decimals));
    }
    o.insert("text", QString::fromStdString(check.text));
    return o;
}

} // namespace

int CheckCommand(const QStringList& args, Context& context) {
    QCommandLineParser parser;
    const QCommandLineOption port = PortOption("Port number as listed, or a device path.");
    const QCommandLineOption cable("cable", "Cable 0 to 5 (0.35 mm to 1.40 mm).", "I");
    const QCommandLineOption env("env", "Environment 0 No noise, 1 Light noise, 2 Medium noise.",
                                 "E");
    const QCommandLineOption length("length", "Cable length in metres.", "METRES");
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption json("json", "The comparison as one JSON object.");
    const QCommandLineOption allowConsole = AllowConsoleOption();
    int exitCode = 0;
    if (!ParseOptions(
            parser, "check", args,
            "Connects to a unit as diag does, takes one record and compares its DSL data rate with "
            "the reach calculator's prediction for the cable, environment and length; when the "
            "unit's DIP switches fix the rate, it says so and what the line could carry. Exit 3: the "
            "port does not open or is the kernel's console; 4: no unit answers; 5: the link "
            "dropped; 6: the poll got no complete reply.",
            {port, cable, env, length, interval, json, allowConsole}, exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("check needs --port: the unit's port ('vkr-cli ports' lists them)");
    const std::optional<int> cableIndex = CableChoice(parser, cable, "check");
    if (!cableIndex)
        return kExitUsage;
    const std::optional<int> envIndex = EnvironmentChoice(parser, env, "check");
    if (!envIndex)
        return kExitUsage;
    bool ok = false;
    if (!parser.isSet(length))
        return UsageError("check needs --length: the cable's length in metres");
    const double metres = parser.value(length).toDouble(&ok);
    if (!ok || !std::isfinite(metres) || metres < 0 || metres > 1e9)
        return UsageError("--length takes a number of metres, 0 or more, not '" +
                          parser.value(length) + "'");
    const std::optional<int> period = PollPeriod(parser.value(interval));
    if (!period)
        return kExitUsage;
    const int periodMs = *period;

    CPortTable table(context.scanPorts());
    const std::optional<int> portNumber = PortToOpen(table, parser.value(port), *context.devices,
                                                     parser.isSet(allowConsole), exitCode);
    if (!portNumber)
        return exitCode;
    const int number = *portNumber;
    const QString where = QString::fromStdString(table.PathOf(number));

    CHeadlessLink link{table, nullptr, *context.devices};
    CCom& com = link.Com();
    const bool asJson = parser.isSet(json);
    const float lengthMetres = static_cast<float>(metres);
    // done turns the handlers below into no-ops once one of them has finished. ExitLater only
    // queues the exit, so further replies, ticks or a drop can still arrive before exec returns,
    // and they must not print or change the exit code.
    bool done = false;
    auto finish = [&done](int code) {
        done = true;
        ExitLater(code);
    };
    // Connects the reply and tick handlers only when ConnectOrExit calls it. The lambdas capture
    // this function's locals by reference; those stay alive because exec runs inside this
    // function.
    auto compare = [&] {
        QObject::connect(&com, &CCom::replyCompleted, [&](const UnitStatus& status) {
            if (done)
                return;
            const UnitReading reading = ReadUnit(status);
            const LineCheck check =
                CheckLineAndSwitches(*cableIndex, *envIndex, lengthMetres, reading);
            if (asJson)
                Out(JsonLine(CheckJson(*cableIndex, *envIndex, lengthMetres, reading, check)));
            else
                Out(QByteArray::fromStdString(check.text) + '\n');
            finish(0);
        });
        // A tick without a reply gives up the way diag reports a missing
        // reply.
        QObject::connect(
            &com, &CCom::sampled, [&](const UnitStatus&, bool complete) {
                // Complete ticks are left to the replyCompleted handler; only a tick without a
                // full reply ends the run here, with exit 6.
                if (done || complete)
                    return;
                if (asJson)
                    Out(JsonLine(QJsonObject{{"error", "no reply"}}));
                else
                    Out("error            no reply\n");
                Fail(where, "the poll got no complete reply; nothing to compare",
                     "The unit answered its identification, but not its poll: check the line and "
                     "that no other program talks on the port.");
                finish(kExitNoReply);
            });
    };
    // Connected before ConnectOrExit, so a drop ends the run with exit 5 unless another outcome
    // finished it first.
    QObject::connect(&com, &CCom::linkDropped, [&](const QString&) {
        if (!done) {
            ReportLinkDropped("check", false);
            finish(kExitLinkDropped);
        }
    });
    ConnectOrExit(link, number, periodMs, compare);
    // exec returns once a queued exit runs; the link is disconnected before that code is returned.
    const int rc = QCoreApplication::exec();
    link.Disconnect();
    return rc;
}

/*
 * Handles the find command: it builds a port table from the context's scan, turns each --port
 * value into a device path, and asks ProbeCandidates which paths to probe. CUnitProber then asks
 * them all while a nested event loop runs until its finished signal. Every result is printed, as a
 * tab-separated line or as a compact JSON object. The exit code is 0 when at least one unit
 * answered, kExitNoUnit otherwise, and a usage code for a bad --port.
 */
#include "Commands.h"

#include "PortTable.h"
#include "UnitProber.h"
#include "UnitStatus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// The keys path and result are always present. unit and serialNumber appear only for a Unit
// outcome and are taken as they are, unlike the text line, which passes them through
// TextForPeople. reason appears only when it is not empty.
QJsonObject ResultJson(const ProbeResult& r) {
    QJsonObject o;
    o.insert("path", QString::fromStdString(r.path));
    o.insert("result", QString::fromLatin1(OutcomeWord(r.outcome)));
    if (r.outcome == ProbeResult::Unit) {
        o.insert("unit", QString::fromLatin1(r.unit));
        o.insert("serialNumber", QString::fromLatin1(r.serialNumber));
    }
    if (!r.reason.empty())
        o.insert("reason", QString::fromStdString(r.reason));
    return o;
}

// A tab between columns: the path, what was found, then the unit's type and
// serial number or the reason.
QByteArray ResultLine(const ProbeResult& r) {
    QByteArray line = QByteArray::fromStdString(r.path) + '\t' + OutcomeWord(r.outcome);
    // An empty type or serial number prints "?" so the columns stay aligned. For a unit the line
    // has four columns, otherwise two, or three when there is a reason.
    if (r.outcome == ProbeResult::Unit)
        line +=
            '\t' + QByteArray::fromStdString(r.unit.empty() ? "?" : TextForPeople(r.unit)) + '\t' +
            QByteArray::fromStdString(r.serialNumber.empty() ? "?" : TextForPeople(r.serialNumber));
    else if (!r.reason.empty())
        line += '\t' + QByteArray::fromStdString(r.reason);
    return line + '\n';
}

} // namespace

int FindCommand(const QStringList& args, cli::Context& context) {
    QCommandLineParser parser;
    const QCommandLineOption all("all", "Ask every listed serial port, not only USB ones.");
    const QCommandLineOption port(
        {"port", "device"}, "Ask this port too: a number as listed, or a device path (repeatable).",
        "PATH");
    const QCommandLineOption json("json", "One JSON object per port.");
    int exitCode = 0;
    if (!cli::ParseOptions(
            parser, "find", args,
            "Asks every USB serial port, each --port and with --all every listed port at once "
            "for \"ID\" (about 400 ms per port) and lists what answers: the path, then \"unit\" "
            "with the type and serial number, or why there is none (no answer, busy, forbidden, "
            "skipped for the kernel's console). Exit 4 when no unit answers.",
            {all, port, json}, exitCode))
        return exitCode;

    CPortTable table(context.scanPorts());
    std::vector<std::string> extra;
    for (const QString& text : parser.values(port)) {
        const std::optional<int> number = cli::PortNumber(table, text);
        // A value PortNumber cannot resolve ends the command with the usage code, with no message
        // of its own here; a number that has no path gets one.
        if (!number)
            return cli::kExitUsage;
        const std::string path = table.PathOf(*number);
        if (path.empty())
            return cli::UsageError("--port " + text +
                                   ": no port has this number ('vkr-cli ports' lists them)");
        extra.push_back(path);
    }
    const std::vector<std::string> candidates = ProbeCandidates(table, parser.isSet(all), extra);
    if (candidates.empty()) {
        cli::Fail("find",
                  parser.isSet(all) ? "no serial port found to ask"
                                    : "no USB serial port found to ask",
                  "Name the unit's device with --port PATH, or ask every listed port with "
                  "--all.");
        return cli::kExitNoUnit;
    }
    CUnitProber prober(*context.devices);
    // exec is entered only while the prober still runs. If it finished inside Start, the exit call
    // came before any loop existed, and exec would then wait with nothing to end it.
    QObject::connect(&prober, &CUnitProber::finished, [] { QCoreApplication::exit(0); });
    prober.Start(candidates);
    if (prober.Running())
        QCoreApplication::exec();

    // All results are printed whatever their outcome; found only decides the exit code.
    bool found = false;
    for (const ProbeResult& r : prober.Results()) {
        found = found || r.outcome == ProbeResult::Unit;
        cli::Out(parser.isSet(json)
                     ? QJsonDocument(ResultJson(r)).toJson(QJsonDocument::Compact) + '\n'
                     : ResultLine(r));
    }
    return found ? 0 : cli::kExitNoUnit;
}

#include "CheckCommand.h"

#include "CCom.h"
#include "CliCommon.h"
#include "CliRecord.h"
#include "HeadlessLink.h"
#include "LineCheck.h"
#include "LinkReport.h"
#include "PortTable.h"
#include "zcable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

namespace {

using namespace cli;

QString Trimmed(const std::string& field) {
    return QString::fromLatin1(field.data(), static_cast<qsizetype>(field.size())).trimmed();
}

// The figures as the sentence shows them, so that script and person agree.
double Shown(float value, int decimals) {
    return QString::asprintf("%.*f", decimals, static_cast<double>(value)).toDouble();
}

QJsonObject CheckJson(int cable, int environment, float length, const DslReading& reading,
                      const LineCheck& check) {
    zcable names;
    QJsonObject o;
    o.insert("cable", cable);
    o.insert("cableName", QString::fromLatin1(names.GetCableName(cable)));
    o.insert("environment", environment);
    o.insert("environmentName", QString::fromLatin1(zcable::GetEnvironmentName(environment)));
    o.insert("length", Shown(length, 0));
    o.insert("dslLinkState", Trimmed(reading.linkState));
    o.insert("dslDataRate", Trimmed(reading.dataRate));
    o.insert("outcome", QString::fromLatin1(OutcomeName(check.outcome)));
    for (const auto& [name, value, decimals] : {std::tuple{"measuredRate", check.measuredRate, 0},
                                                std::tuple{"predictedRate", check.predictedRate, 0},
                                                std::tuple{"percent", check.percent, 1},
                                                std::tuple{"modelLength", check.modelLength, 0}}) {
        if (value)
            o.insert(QLatin1String(name), Shown(*value, decimals));
    }
    o.insert("text", QString::fromStdString(check.text));
    return o;
}

} // namespace

int CheckCommand(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption port("port", "Port number as listed, or a device path.", "PORT");
    const QCommandLineOption cable("cable", "Cable 0 to 5 (0.35 mm to 1.40 mm).", "I");
    const QCommandLineOption env("env", "Environment 0 No noise, 1 Light noise, 2 Medium noise.",
                                 "E");
    const QCommandLineOption length("length", "Cable length in metres.", "METRES");
    const QCommandLineOption interval("interval", "Poll period in milliseconds (default 1000).",
                                      "MS", "1000");
    const QCommandLineOption json("json", "The comparison as one JSON object.");
    parser.addOptions({port, cable, env, length, interval, json});
    int exitCode = 0;
    if (!ParseCommand(
            parser, "check", args,
            "Connects to a unit as diag does, takes one record and compares its DSL data rate with "
            "the reach calculator's prediction for the cable, environment and length. Exit 3: the "
            "port does not open; 4: no unit answers; 5: the link dropped.",
            exitCode))
        return exitCode;
    if (!parser.isSet(port))
        return UsageError("check needs --port");
    bool ok = false;
    const int cableIndex = parser.value(cable).toInt(&ok);
    if (!parser.isSet(cable) || !ok || cableIndex < 0 || cableIndex > 5)
        return UsageError("--cable takes 0 to 5");
    const int envIndex = parser.value(env).toInt(&ok);
    if (!parser.isSet(env) || !ok || envIndex < 0 || envIndex > 2)
        return UsageError("--env takes 0 to 2");
    const double metres = parser.value(length).toDouble(&ok);
    if (!parser.isSet(length) || !ok || !std::isfinite(metres) || metres < 0 || metres > 1e9)
        return UsageError("--length takes a number of metres, 0 or more");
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

    const bool asJson = parser.isSet(json);
    const float lengthMetres = static_cast<float>(metres);
    bool done = false;
    auto finish = [&done](int code) {
        done = true;
        QMetaObject::invokeMethod(
            qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    };
    QObject::connect(&com, &CCom::replyCompleted, [&](const UnitStatus& status) {
        if (done)
            return;
        const DslReading reading{status.dslLinkState, status.dslDataRate};
        const LineCheck check = CheckLine(cableIndex, envIndex, lengthMetres, reading);
        if (asJson)
            Out(cli::JsonLine(CheckJson(cableIndex, envIndex, lengthMetres, reading, check)));
        else
            Out(QByteArray::fromStdString(check.text) + '\n');
        finish(0);
    });
    // The first tick sends the first poll; a later one without a reply gives
    // up the way diag reports a missing reply.
    bool firstTick = true;
    QObject::connect(&com, &CCom::polled, [&](const UnitStatus&, bool complete) {
        if (firstTick || done || complete) {
            firstTick = false;
            return;
        }
        if (asJson)
            Out(cli::JsonLine(QJsonObject{{"error", "no reply"}}));
        else
            Out("error            no reply\n");
        finish(0);
    });
    QObject::connect(&com, &CCom::linkDropped, [&](const QString&) {
        if (!done) {
            Error("the link dropped");
            finish(kExitLinkDropped);
        }
    });
    const int rc = QCoreApplication::exec();
    link.Disconnect();
    return rc;
}

#include "FindCommand.h"

#include "PortTable.h"
#include "UnitProber.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoUnit = 4;

void Out(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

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
    if (r.outcome == ProbeResult::Unit)
        line += '\t' + QByteArray::fromStdString(r.unit.empty() ? "?" : r.unit) + '\t' +
                QByteArray::fromStdString(r.serialNumber.empty() ? "?" : r.serialNumber);
    else if (!r.reason.empty())
        line += '\t' + QByteArray::fromStdString(r.reason);
    return line + '\n';
}

} // namespace

int FindCommand(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Asks every USB serial port, each --device and with --all every listed port at once "
        "for \"ID\" (about 400 ms per port) and lists what answers: the path, then \"unit\" "
        "with the type and serial number, or why there is none (no answer, busy, forbidden, "
        "skipped for the kernel's console). Exit 4 when no unit answers.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption all("all", "Ask every listed serial port, not only USB ones.");
    const QCommandLineOption device("device", "Ask this device too (repeatable).", "PATH");
    const QCommandLineOption json("json", "One JSON object per port.");
    parser.addOptions({help, all, device, json});
    if (!parser.parse(args)) {
        std::fprintf(stderr, "vkr-cli: %s\n", qPrintable(parser.errorText()));
        return kExitUsage;
    }
    if (parser.isSet(help)) {
        // Qt names the program by the path it was started with.
        QString text = parser.helpText();
        Out("Usage: vkr-cli find [options]" + text.mid(text.indexOf('\n')).toUtf8());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "vkr-cli: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().first()));
        return kExitUsage;
    }

    std::vector<std::string> extra;
    for (const QString& path : parser.values(device))
        extra.push_back(QFileInfo(path).absoluteFilePath().toStdString());
    const CPortTable table(CPortTable::ScanSysfs());
    CUnitProber prober;
    QObject::connect(&prober, &CUnitProber::finished, [] { QCoreApplication::exit(0); });
    prober.Start(ProbeCandidates(table, parser.isSet(all), extra));
    QCoreApplication::exec();

    bool found = false;
    for (const ProbeResult& r : prober.Results()) {
        found = found || r.outcome == ProbeResult::Unit;
        Out(parser.isSet(json) ? QJsonDocument(ResultJson(r)).toJson(QJsonDocument::Compact) + '\n'
                               : ResultLine(r));
    }
    return found ? 0 : kExitNoUnit;
}

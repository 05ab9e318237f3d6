#include "CliCommon.h"

#include "AppSettings.h"
#include "DeviceAccess.h"
#include "LinkEnvironment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdio>

namespace cli {

Context SystemContext() {
    Context context;
    context.scanPorts = [] { return CPortTable::ScanSysfs(); };
    context.devices = &SystemDevices();
    context.openSettings = [] { return settings::OpenStore(); };
    return context;
}

void Error(const QString& message) {
    std::fprintf(stderr, "vkr-cli: %s\n", qPrintable(message));
}

void Fail(const QString& what, const QString& why, const QString& hint) {
    Error(what + ": " + why);
    if (!hint.isEmpty())
        Error(hint);
}

int UsageError(const QString& reason) {
    Error(reason);
    return kExitUsage;
}

void Out(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void ExitLater(int code) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

QString HelpText(const QCommandLineParser& parser, const QString& command) {
    const QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf('\n');
    QString first = text.left(lineEnd);
    const qsizetype options = first.indexOf(QLatin1String(" [options]"));
    if (options > 0)
        first = "Usage: vkr-cli " + command + first.mid(options);
    return first + text.mid(lineEnd);
}

namespace {

// Edits from one name to the other, a swap of two neighbours counting as one:
// the typing slips "--prot" and "daig" are one step from what was meant.
qsizetype EditDistance(const QString& a, const QString& b) {
    const auto width = static_cast<std::size_t>(b.size()) + 1;
    std::vector<qsizetype> d((static_cast<std::size_t>(a.size()) + 1) * width);
    auto at = [&](qsizetype i, qsizetype j) -> qsizetype& {
        return d[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)];
    };
    for (qsizetype i = 0; i <= a.size(); ++i)
        at(i, 0) = i;
    for (qsizetype j = 0; j <= b.size(); ++j)
        at(0, j) = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

} // namespace

QString NearestOption(const QString& unknown, const QStringList& known) {
    QString best;
    qsizetype bestDistance = 0;
    for (const QString& name : known) {
        // A prefix of a longer name ("--inter") means that name.
        const qsizetype distance = name.startsWith(unknown) ? 0 : EditDistance(unknown, name);
        if (best.isEmpty() || distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    // More than a third of the name wrong is another word, not a typo.
    return !best.isEmpty() && bestDistance * 3 <= std::max<qsizetype>(best.size(), 3) ? best
                                                                                      : QString();
}

bool ParseOptions(QCommandLineParser& parser, const QString& command, const QStringList& args,
                  const QString& description, const QList<QCommandLineOption>& options,
                  int& exitCode, int maxPositional, const QString& helpTail) {
    parser.setApplicationDescription(description);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOptions(options);
    parser.addOption(help);
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            exitCode = UsageError(parser.errorText());
            return false;
        }
        QStringList known{"help"};
        for (const QCommandLineOption& option : options)
            known += option.names();
        const QString nearest = NearestOption(unknown.first(), known);
        const QString dashes = unknown.first().size() == 1 ? "-" : "--";
        exitCode =
            UsageError(QString("%1: unknown option '%2%3'").arg(command, dashes, unknown.first()) +
                       (nearest.isEmpty() ? QString("; 'vkr-cli %1 --help' lists them").arg(command)
                                          : QString("; did you mean --%1?").arg(nearest)));
        return false;
    }
    if (parser.isSet(help)) {
        Out((HelpText(parser, command) + helpTail).toUtf8());
        exitCode = 0;
        return false;
    }
    if (parser.positionalArguments().size() > maxPositional) {
        exitCode = UsageError(QString("%1: unexpected argument '%2'")
                                  .arg(command, parser.positionalArguments().at(maxPositional)));
        return false;
    }
    return true;
}

QCommandLineOption PortOption(const QString& description) {
    return QCommandLineOption({"port", "device"}, description, "PORT");
}

QCommandLineOption AllowConsoleOption() {
    return QCommandLineOption("allow-console",
                              "Open the port even when it is the kernel's console.");
}

std::optional<int> PollPeriod(const QString& text) {
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (ok && ms >= 1)
        return ms;
    UsageError("--interval takes a whole number of milliseconds, 1 or more, not '" + text + "'");
    return std::nullopt;
}

std::optional<int> PortNumber(CPortTable& table, const QString& text) {
    if (text.contains('/'))
        return table.Add(QFileInfo(text).absoluteFilePath().toStdString(), false);
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok && number >= 1)
        return number;
    UsageError("--port takes a port number or a device path, not '" + text +
               "' ('vkr-cli ports' lists them)");
    return std::nullopt;
}

bool MayOpen(const CPortTable& table, int number, CDeviceSystem& devices, bool allowConsole) {
    const std::string path = table.PathOf(number);
    if (allowConsole || path.empty() || !IsConsoleDevice(devices, path))
        return true;
    Fail(QString::fromStdString(path),
         "this is the kernel's console; the unit is not there, and the kernel's messages and "
         "logins would be disturbed",
         "Choose the unit's port ('vkr-cli find' asks every USB port), or give "
         "--allow-console if the unit really is on this port.");
    return false;
}

std::optional<int> PortToOpen(CPortTable& table, const QString& text, CDeviceSystem& devices,
                              bool allowConsole, int& exitCode) {
    const std::optional<int> number = PortNumber(table, text);
    if (!number) {
        exitCode = kExitUsage;
        return std::nullopt;
    }
    if (!MayOpen(table, *number, devices, allowConsole)) {
        exitCode = kExitOpenFailed;
        return std::nullopt;
    }
    return number;
}

} // namespace cli

namespace cli {

namespace {

std::optional<int> Choice(const QCommandLineParser& parser, const QCommandLineOption& option,
                          const QString& command, int last, const QString& meaning) {
    const QString name = "--" + option.names().first();
    if (!parser.isSet(option)) {
        UsageError(QString("%1 needs %2: %3, 0 to %4").arg(command, name, meaning).arg(last));
        return std::nullopt;
    }
    bool ok = false;
    const int index = parser.value(option).toInt(&ok);
    if (ok && index >= 0 && index <= last)
        return index;
    UsageError(QString("%1 takes 0 to %2 (%3), not '%4'")
                   .arg(name)
                   .arg(last)
                   .arg(meaning, parser.value(option)));
    return std::nullopt;
}

} // namespace

std::optional<int> CableChoice(const QCommandLineParser& parser, const QCommandLineOption& option,
                               const QString& command) {
    return Choice(parser, option, command, 5, "the cable's diameter");
}

std::optional<int> EnvironmentChoice(const QCommandLineParser& parser,
                                     const QCommandLineOption& option, const QString& command) {
    return Choice(parser, option, command, 2, "the noise environment");
}

} // namespace cli

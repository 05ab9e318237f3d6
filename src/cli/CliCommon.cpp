/*
 * Holds the steps a command takes before it talks to a unit: ParseOptions for the arguments,
 * PollPeriod and the cable and environment readers for values, then PortToOpen, which runs
 * PortNumber and then MayOpen, for the port. Each reader either returns its value or reports the
 * usage error itself, leaving the caller only an exit code to return. Records go through Out to
 * standard output and messages through Error to standard error, so a pipe receives only records.
 */
#include "CliCommon.h"

#include "AppSettings.h"
#include "DeviceAccess.h"
#include "LinkEnvironment.h"
#include "NearestWord.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdio>

namespace cli {

Context SystemContext() {
    Context context;
    // The lambdas defer the port scan and the settings store until a command asks for them.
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
    // Flushed after each write because the C library buffers stdout in blocks when it is a pipe.
    std::fflush(stdout);
}

void ExitLater(int code) {
    // The call waits in the event queue; calling QCoreApplication::exit directly before exec would
    // find no loop to end.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

// Example: a first line "Usage: /usr/bin/vkr-cli [options]" becomes "Usage: vkr-cli diag
// [options]". A first line with no " [options]" after its start is kept as it is, and the rest of
// the text follows unchanged.
QString HelpText(const QCommandLineParser& parser, const QString& command) {
    const QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf('\n');
    QString first = text.left(lineEnd);
    const qsizetype options = first.indexOf(QLatin1String(" [options]"));
    if (options > 0)
        first = "Usage: vkr-cli " + command + first.mid(options);
    return first + text.mid(lineEnd);
}

QString NearestOption(const QString& unknown, const QStringList& known) {
    return NearestWord(unknown, known);
}

bool ParseOptions(QCommandLineParser& parser, const QString& command, const QStringList& args,
                  const QString& description, const QList<QCommandLineOption>& options,
                  int& exitCode, int maxPositional, const QString& helpTail) {
    parser.setApplicationDescription(description);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOptions(options);
    parser.addOption(help);
    // parse rather than process, so each failure is reported here with exit 2 instead of Qt ending
    // the program.
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            exitCode = UsageError(parser.errorText());
            return false;
        }
        // The candidates are every name of the command's options plus help, so a mistyped --devce
        // can still be matched to --device.
        QStringList known{"help"};
        for (const QCommandLineOption& option : options)
            known += option.names();
        const QString nearest = NearestOption(unknown.first(), known);
        // A one-letter unknown name was given with one dash, as in -x; the suggestion is always
        // written with two.
        const QString dashes = unknown.first().size() == 1 ? "-" : "--";
        exitCode =
            UsageError(QString("%1: unknown option '%2%3'").arg(command, dashes, unknown.first()) +
                       (nearest.isEmpty() ? QString("; 'vkr-cli %1 --help' lists them").arg(command)
                                          : QString("; did you mean --%1?").arg(nearest)));
        return false;
    }
    if (parser.isSet(help)) {
        Out((HelpText(parser, command) + helpTail).toUtf8());
        // Help is not a failure: returning false with exit 0 makes the caller return at once.
        exitCode = 0;
        return false;
    }
    // Example: with maxPositional 1 and positional arguments [a, b], b is reported as unexpected.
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
    // Any text containing a slash is taken as a device path: it is made absolute and added to the
    // table, and the table's number for it is returned.
    if (text.contains('/'))
        return table.Add(QFileInfo(text).absoluteFilePath().toStdString(), false);
    bool ok = false;
    const int number = text.toInt(&ok);
    // Texts that are not whole numbers, and numbers below 1, are refused; whether the number is in
    // the table is not checked here.
    if (ok && number >= 1)
        return number;
    UsageError("--port takes a port number or a device path, not '" + text +
               "' ('vkr-cli ports' lists them)");
    return std::nullopt;
}

bool MayOpen(const CPortTable& table, int number, CDeviceSystem& devices, bool allowConsole) {
    const std::string path = table.PathOf(number);
    // An empty path is not tested for being the console, and --allow-console lets any port
    // through.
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

// Reads an index from 0 to last. For --cable with last 5, a missing option gives "check needs
// --cable: the cable's diameter, 0 to 5", and the value 7 gives "--cable takes 0 to 5 (the cable's
// diameter), not '7'".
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

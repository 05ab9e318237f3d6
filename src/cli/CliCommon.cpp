#include "CliCommon.h"

#include "PortTable.h"

#include <QFileInfo>

#include <cstdio>

namespace cli {

void Error(const QString& message) {
    std::fprintf(stderr, "vkr-cli: %s\n", qPrintable(message));
}

int UsageError(const QString& reason) {
    Error(reason);
    return kExitUsage;
}

void Out(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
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

bool ParseCommand(QCommandLineParser& parser, const QString& command, const QStringList& args,
                  const QString& description, int& exitCode, int maxPositional,
                  const QString& helpTail) {
    parser.setApplicationDescription(description);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    if (!parser.parse(args)) {
        exitCode = UsageError(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        Out((HelpText(parser, command) + helpTail).toUtf8());
        exitCode = 0;
        return false;
    }
    if (parser.positionalArguments().size() > maxPositional) {
        exitCode = UsageError("unexpected argument '" +
                              parser.positionalArguments().at(maxPositional) + "'");
        return false;
    }
    return true;
}

std::optional<int> PollPeriod(const QString& text) {
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (ok && ms >= 1)
        return ms;
    UsageError("--interval takes a whole number of milliseconds, 1 or more");
    return std::nullopt;
}

std::optional<int> PortNumber(CPortTable& table, const QString& text) {
    if (text.contains('/'))
        return table.Add(QFileInfo(text).absoluteFilePath().toStdString(), false);
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok && number >= 1)
        return number;
    UsageError("--port takes a port number or a device path, not '" + text + "'");
    return std::nullopt;
}

} // namespace cli

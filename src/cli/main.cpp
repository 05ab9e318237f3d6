// vkr-cli: the link and the reach calculator without a window, for headless
// boxes, scripts and captured transcripts.
#include "BuildConfig.h"
#include "CliCommon.h"
#include "Commands.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cstdio>
#include <optional>

namespace {

using namespace cli;

// Every command: its name, its synopsis for the overview and what runs it.
// A new command is one source file and one row here.
struct Command {
    const char* name;
    const char* synopsis; // after the name; may hold "\n" for a second line
    const char* summary;
    int (*run)(const QStringList& args, Context& context);
};

const Command kCommands[] = {
    {"ports", "", "list the serial ports as the Home page does", PortsCommand},
    {"diag", "--port PORT [options]", "connect to a unit and print its records", DiagCommand},
    {"parse", "[--chunk N] [--raw] [FILE]",
     "parse a captured byte stream from FILE or standard input", ParseCommand},
    {"reach", "--cable I --env E (--length METRES | --rate KBITS)",
     "the calculator's rate for a length, or reach for a rate", ReachCommand},
    {"check", "--port PORT --cable I --env E --length METRES [--json]",
     "a unit's DSL rate against the calculator's prediction", CheckCommand},
    {"find", "[--all] [--port PATH ...] [--json]", "ask the ports at once which ones hold a unit",
     FindCommand},
    {"monitor", "--port P [--port P ...] [--listen ADDR:PORT] [--interval MS] [--reconnect]",
     "watch many units, serve Prometheus metrics", MonitorCommand},
    {"record",
     "--port PORT --out FILE [--reconnect] [--interval MS] [--snm-threshold DB] "
     "[--snm-hysteresis DB]",
     "record a unit's ticks and events into a file until stopped", RecordCommand},
    {"export", "FILE [--csv|--json] [--events] [--utc] [--from TIME --to TIME]",
     "print a recording's ticks or events", ExportCommand},
    {"summary", "FILE [--from TIME --to TIME] [--json]",
     "what a recording says happened: coverage, outages, resyncs, units", SummaryCommand},
    {"report", "FILE -o REPORT.html [--cable I --env E --length METRES]",
     "a recording's support report as one HTML file", ReportCommand},
};

QByteArray Usage() {
    QByteArray text = "Usage: vkr-cli COMMAND [options]\n\nCommands:\n";
    constexpr int kColumn = 30;
    for (const Command& command : kCommands) {
        QByteArray line = QByteArray("  ") + command.name;
        if (*command.synopsis)
            line += QByteArray(" ") + command.synopsis;
        // A long synopsis puts its summary on a line of its own.
        if (line.size() < kColumn)
            text += line.leftJustified(kColumn, ' ') + command.summary + '\n';
        else
            text += line + '\n' + QByteArray(kColumn, ' ') + command.summary + '\n';
    }
    text += "\n"
            "Options:\n"
            "  -h, --help                  show this help\n"
            "  -v, --version               show the version\n"
            "\n"
            "A port is a number as 'vkr-cli ports' lists it, or a device path; --device is\n"
            "another name for --port. 'vkr-cli COMMAND --help' describes a command.\n";
    return text;
}

// Qt's own warnings (serial port, notifiers) get the same prefix.
void MessageHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    Error(message);
}

// Arguments reach the commands as Unicode text and names go back to the
// system as UTF-8, so bytes that are not UTF-8 would come back as another
// name (a file created under it, a device not found): such an argument is
// refused, shown with its bytes above 127 as \xNN.
std::optional<QByteArray> NotUtf8(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        [[maybe_unused]] const QString text = utf8(arg);
        if (!utf8.hasError())
            continue;
        QByteArray shown;
        for (const char c : arg)
            shown += static_cast<unsigned char>(c) < 0x80
                         ? QByteArray(1, c)
                         : "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper();
        return shown;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("vkr-cli");
    qInstallMessageHandler(MessageHandler);
    if (const auto shown = NotUtf8(argc, argv))
        return UsageError("'" + QString::fromLatin1(*shown) +
                          "' is not UTF-8 text; vkr-cli takes names and texts in UTF-8 only, "
                          "so it would use another name than the one given");
    QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return UsageError("a command is needed; 'vkr-cli --help' lists them");
    const QString name = args.at(1);
    args.removeAt(1); // the parser wants the program name first
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name)) {
            Context context = SystemContext();
            return command.run(args, context);
        }
    }
    if (name == "--help" || name == "-h" || name == "help") {
        Out(Usage());
        return 0;
    }
    if (name == "--version" || name == "-v") {
        std::printf("vkr-cli %s\n", buildconfig::kVersion);
        return 0;
    }
    QStringList names;
    for (const Command& command : kCommands)
        names << command.name;
    const QString nearest = NearestOption(name, names);
    return UsageError("unknown command '" + name + "'; " +
                      (nearest.isEmpty() ? QString("'vkr-cli --help' lists them")
                                         : "did you mean " + nearest + "?"));
}

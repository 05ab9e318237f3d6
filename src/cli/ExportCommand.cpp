#include "Commands.h"

#include "CliCommon.h"
#include "RecordingReader.h"
#include "TimeText.h"

#include <cstdio>

using namespace cli;

int ExportCommand(const QStringList& args, Context&) {
    QCommandLineParser parser;
    const QCommandLineOption csv("csv", "CSV with a header row (the default).");
    const QCommandLineOption json("json", "One JSON object per line, with the same keys.");
    const QCommandLineOption events("events", "The events instead of the ticks.");
    const QCommandLineOption from("from",
                                  "From this time on (ISO 8601: 2026-12-15T08:00, local "
                                  "time unless it ends in Z or an offset).",
                                  "TIME");
    const QCommandLineOption to("to", "Up to this time, not including it.", "TIME");
    parser.addPositionalArgument("FILE", "The recording.", "FILE");
    int exitCode = 0;
    if (!ParseOptions(parser, "export", args,
                      "Prints a recording's ticks: the columns are time, then the keys "
                      "'vkr-cli diag --json' prints for one record, in its order and with its "
                      "values; empty where a value is absent (a tick without a complete reply "
                      "has only its time). With --events: time, kind and details of each event. "
                      "Never changes the file. Exit 1: the file cannot be read or is not a "
                      "recording.",
                      {csv, json, events, from, to}, exitCode, 1))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return UsageError("export needs the recording FILE");
    if (parser.isSet(csv) && parser.isSet(json))
        return UsageError("give either --csv or --json");
    record::ExportOptions options;
    options.format = parser.isSet(json) ? record::ExportOptions::Format::Json
                                        : record::ExportOptions::Format::Csv;
    options.events = parser.isSet(events);
    for (const auto& [option, bound] : {std::pair{&from, &options.fromMs}, {&to, &options.toMs}}) {
        if (!parser.isSet(*option))
            continue;
        *bound = ParseIsoTime(parser.value(*option));
        if (!*bound)
            return UsageError(
                QString("--%1 takes an ISO 8601 time such as 2026-12-15T08:00, not '%2'")
                    .arg(option->names().first(), parser.value(*option)));
    }
    QString error;
    const bool done = record::Export(
        parser.positionalArguments().first(), options,
        [](const QByteArray& piece) {
            return std::fwrite(piece.constData(), 1, std::size_t(piece.size()), stdout) ==
                   std::size_t(piece.size());
        },
        &error);
    std::fflush(stdout);
    if (!done) {
        Error(error.isEmpty() ? QString("cannot write the export") : error);
        return kExitFailure;
    }
    return 0;
}

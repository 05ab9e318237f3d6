/*
 * Handles the export command: it reads the options, checks that exactly one recording is named and
 * that --csv and --json are not both given, and fills a record::ExportOptions with the format, the
 * events choice, UTC and the time bounds. record::Export then streams the export in pieces through
 * a callback that writes each piece to standard output. Standard output is flushed whatever
 * happens, and a failed export becomes an error line and kExitFailure.
 */
#include "Commands.h"

#include "CliCommon.h"
#include "RecordingReader.h"
#include "TimeRangeOptions.h"

#include <cstdio>

using namespace cli;

int ExportCommand(const QStringList& args, Context&) {
    QCommandLineParser parser;
    const QCommandLineOption csv("csv", "CSV with a header row (the default).");
    const QCommandLineOption json(
        "json", "One JSON object per line instead: the keys of 'vkr-cli diag --json' and time, "
                "sorted by name, each value the unit's text (null where absent; dslDataRate in "
                "kbit/s, dslNoiseMargin in dB, uptime and dslLinkUptime in s, ethSpeedText in "
                "Mbit/s), the time with its UTC offset; no rows for outages.");
    const QCommandLineOption events("events", "The events instead of the ticks.");
    const QCommandLineOption utc("utc", "Times in UTC instead of the local time.");
    const QCommandLineOption from = FromOption();
    const QCommandLineOption to = ToOption();
    parser.addPositionalArgument("FILE", "The recording.", "FILE");
    // ParseOptions, and later ReadTimeRange, fill this when they decline to go on, and the command
    // returns it unchanged.
    int exitCode = 0;
    if (!ParseOptions(
            parser, "export", args,
            "Prints a recording's ticks as CSV a spreadsheet reads with its import defaults. "
            "Columns: time, linkState (online, connecting, no reply, offline), dslLinkState, "
            "dslNoiseMargin (dB), dslDataRate (kbit/s), dslNegotiations, dslLinkUptime (s), "
            "the Ethernet and LFF fields with their words, then unit, serialNumber, "
            "softwareVersion, articleNumber, dipSettings, coCpe, uptime (s) and port; the "
            "values as 'vkr-cli diag --json' prints them, empty where absent (a tick without "
            "a complete reply has only its time, link state and port). While the unit says DSL is "
            "down, dslNoiseMargin and dslDataRate are empty: it sends 0.0 then, a placeholder, "
            "not a measurement (--json keeps the unit's texts). The header names the time's "
            "zone, e.g. 'time (Europe/Berlin)'; a time reads 2026-12-15T16:17:15.675, without "
            "an offset. A row with only a time, where the unit was away or nothing was "
            "recorded, breaks a chart there. Cells are quoted as RFC 4180 says and never "
            "span lines: a line break inside a value is written as a space. With --events: "
            "time, kind and details of each event. Never changes the file. Exit 1: the file "
            "cannot be read or is not a recording, or --from/--to select nothing; 2: a time "
            "cannot be read, or --from is after --to.",
            {csv, json, events, utc, from, to}, exitCode, 1))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return UsageError("export needs the recording FILE");
    // --csv only matters here, to refuse the pair; when neither option is given the format below
    // falls to Csv.
    if (parser.isSet(csv) && parser.isSet(json))
        return UsageError("give either --csv or --json");
    const QString file = parser.positionalArguments().first();
    record::ExportOptions options;
    options.format = parser.isSet(json) ? record::ExportOptions::Format::Json
                                        : record::ExportOptions::Format::Csv;
    options.events = parser.isSet(events);
    options.utc = parser.isSet(utc);
    // ReadTimeRange also gets the file and the UTC choice; an empty result means it already set
    // exitCode.
    const std::optional<TimeRange> range =
        ReadTimeRange(parser, from, to, file, options.utc, exitCode);
    if (!range)
        return exitCode;
    options.fromMs = range->fromMs;
    options.toMs = range->toMs;
    QString error;
    // The callback returns true only when fwrite took every byte of the piece, so a short write on
    // standard output shows up as false.
    const bool done = record::Export(
        file, options,
        [](const QByteArray& piece) {
            return std::fwrite(piece.constData(), 1, std::size_t(piece.size()), stdout) ==
                   std::size_t(piece.size());
        },
        &error);
    // Flushed on success and failure alike, so every piece already handed to fwrite leaves the
    // buffer before the command returns.
    std::fflush(stdout);
    if (!done) {
        // When Export leaves the error text empty, a generic message about writing stands in.
        Error(error.isEmpty() ? QString("cannot write the export") : error);
        return kExitFailure;
    }
    return 0;
}

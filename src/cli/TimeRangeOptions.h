#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <cstdint>
#include <optional>

// --from and --to of the commands that read a part of a recording (export,
// summary): one way to write the times, one way to refuse them.
namespace cli {

// The two options, described alike in every command.
QCommandLineOption FromOption();
QCommandLineOption ToOption();

struct TimeRange {
    std::optional<std::int64_t> fromMs; // inclusive
    std::optional<std::int64_t> toMs;   // exclusive
    bool timeOfDay = false;             // a bound was a time of day alone
};

// Reads --from and --to: ISO 8601, or a time of day alone, which is that
// time on the recording `file`'s last day (today for a recording without a
// row). nullopt after saying why, `exitCode` then the command's: 1 when the
// file cannot be read, 2 for a time that cannot be read or a --from after
// the --to (times in UTC with `utc`, else local).
std::optional<TimeRange> ReadTimeRange(const QCommandLineParser& parser,
                                       const QCommandLineOption& from, const QCommandLineOption& to,
                                       const QString& file, bool utc, int& exitCode);

} // namespace cli

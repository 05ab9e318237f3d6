/*
 * Builds the --from and --to options and turns their text into millisecond bounds. ISO 8601 is
 * tried first; only when that fails is the text read as a time of day on the recording's last day,
 * and the file is read at most once per call for that. Any failure writes its message and sets
 * exitCode before returning nullopt, so a caller only has to return that code.
 */
#include "TimeRangeOptions.h"

#include "CliCommon.h"
#include "RecordingReader.h"
#include "TimeText.h"

#include <QDateTime>
#include <QTimeZone>

#include <utility>

namespace cli {

QCommandLineOption FromOption() {
    return QCommandLineOption(
        "from",
        "From this time on: ISO 8601 (2026-12-15T08:00, local time unless it ends in Z or an "
        "offset), or a time of day alone (03:00), which is that time on the recording's last "
        "day.",
        "TIME");
}

QCommandLineOption ToOption() {
    return QCommandLineOption("to", "Up to this time, not including it; as --from.", "TIME");
}

std::optional<TimeRange> ReadTimeRange(const QCommandLineParser& parser,
                                       const QCommandLineOption& from, const QCommandLineOption& to,
                                       const QString& file, bool utc, int& exitCode) {
    TimeRange range;
    // A time of day alone is placed on the recording's last day, read once
    // when needed.
    std::optional<std::int64_t> lastDayMs;
    // Both options pass through the same loop, each paired with the bound it fills, so --from and
    // --to are parsed and refused alike.
    for (const auto& [option, bound] : {std::pair{&from, &range.fromMs}, {&to, &range.toMs}}) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        *bound = ParseIsoTime(text);
        if (!*bound) {
            // The recording is opened only for the first bound that is not a full ISO time; the
            // second bound reuses lastDayMs.
            if (!lastDayMs) {
                QString error;
                const auto span = record::RecordedSpan(file, &error);
                // A missing span with an empty error is a recording without rows: the current time
                // then gives the day instead of a failure.
                if (!span && !error.isEmpty()) {
                    Error(error);
                    exitCode = kExitFailure;
                    return std::nullopt;
                }
                lastDayMs = span ? span->lastMs : QDateTime::currentMSecsSinceEpoch();
            }
            *bound = ParseIsoTime(text, lastDayMs);
            // This stays true once either bound is a time of day, so the order error below can add
            // its hint about midnight.
            range.timeOfDay = range.timeOfDay || bound->has_value();
        }
        if (!*bound) {
            exitCode = UsageError(
                QString("--%1 takes an ISO 8601 time such as 2026-12-15T08:00 or a time of day "
                        "such as 03:00, not '%2'")
                    .arg(option->names().first(), text));
            return std::nullopt;
        }
    }
    // Equal bounds pass and give an empty range, since --to is exclusive.
    if (range.fromMs && range.toMs && *range.fromMs > *range.toMs) {
        const QTimeZone zone = utc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
        exitCode = UsageError(
            QString("--from (%1) is after --to (%2)%3")
                .arg(TimeText(*range.fromMs, TimeStyle::Readable, &zone),
                     TimeText(*range.toMs, TimeStyle::Readable, &zone),
                     range.timeOfDay ? "; a time of day is on the recording's last day, give a "
                                       "date for a range across midnight"
                                     : ""));
        return std::nullopt;
    }
    return range;
}

} // namespace cli

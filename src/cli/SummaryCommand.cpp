/*
 * Implements the summary command. It reads a recording, optionally limited to a --from/--to range,
 * into a record::Summary. It prints that either as the report's summary lines or as one JSON
 * object. The JSON helpers round figures as the report does and give null where a value is absent.
 * A range that selects nothing, or an empty range, is refused with a message stating what the
 * recording covers.
 */
#include "Commands.h"

#include "CliCommon.h"
#include "CliRecord.h"
#include "RecordingReader.h"
#include "Report.h"
#include "Summary.h"
#include "TimeRangeOptions.h"
#include "TimeText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using namespace cli;

namespace {

// The outages --json lists one by one; the count and the totals take all.
constexpr std::size_t kListedOutages = 10'000;

// A figure rounded as the report prints it, so that script and reader agree.
double Rounded(double value, int decimals) {
    // Rounding through fixed-point text gives the same figure that is printed; e.g. 12.346 with 2
    // decimals becomes 12.35.
    return QString::number(value, 'f', decimals).toDouble();
}

QJsonValue Figure(const std::optional<double>& value, int decimals) {
    // An absent value becomes JSON null rather than being left out, so the key is still present.
    return value ? QJsonValue(Rounded(*value, decimals)) : QJsonValue(QJsonValue::Null);
}

QJsonObject StatsJson(const record::Stats& s, int decimals) {
    return {{"min", Figure(s.min, decimals)},
            {"median", Figure(s.median, decimals)},
            {"max", Figure(s.max, decimals)}};
}

QString Iso(std::int64_t ms) {
    return TimeText(ms, TimeStyle::Iso);
}

QJsonObject SummaryJson(const QString& path, const record::Summary& s) {
    const record::Facts& f = s.facts;
    QJsonObject o;
    o.insert("file", path);
    // Without a span, all four bounds are inserted as a default QJsonValue, which is null.
    o.insert("from", f.span ? QJsonValue(Iso(f.span->startMs)) : QJsonValue());
    o.insert("to", f.span ? QJsonValue(Iso(f.span->endMs)) : QJsonValue());
    o.insert("fromMs", f.span ? QJsonValue(qint64(f.span->startMs)) : QJsonValue());
    o.insert("toMs", f.span ? QJsonValue(qint64(f.span->endMs)) : QJsonValue());
    o.insert("ticks", qint64(s.ticks));
    o.insert("completeTicks", qint64(s.completeTicks));
    o.insert("coveredMs", qint64(s.coveredMs));
    o.insert("answeredMs", qint64(s.answeredMs));
    // The share is a fraction, scaled to a percentage and rounded to one decimal; e.g. 0.98765
    // gives 98.8.
    o.insert("answeredPercent",
             Figure(s.answeredShare ? std::optional<double>(*s.answeredShare * 100) : std::nullopt,
                    1));
    o.insert("dslUpMs", qint64(s.dslUpMs));
    o.insert("dslUpPercent",
             Figure(s.dslUpShare ? std::optional<double>(*s.dslUpShare * 100) : std::nullopt, 1));
    QJsonObject causes;
    for (const auto& [cause, count] : s.outageCauses)
        causes.insert(QString::fromStdString(cause), count);
    QJsonArray list;
    for (const record::Outage& outage : f.outages)
        list.append(QJsonObject{{"from", Iso(outage.startMs)},
                                {"to", Iso(outage.endMs)},
                                {"fromMs", qint64(outage.startMs)},
                                {"toMs", qint64(outage.endMs)},
                                {"lengthMs", qint64(outage.Length())},
                                {"cause", QString::fromStdString(outage.cause)},
                                {"details", QString::fromStdString(outage.details)}});
    // The count comes from the facts and can exceed the list, which holds at most kListedOutages
    // entries.
    QJsonObject outages{{"count", qint64(f.OutageCount())},
                        {"totalMs", qint64(s.outageMs)},
                        {"longestMs", qint64(s.longestOutageMs)},
                        {"causes", causes},
                        {"list", list}};
    // The list holds the first outages only when there were very many.
    if (f.outagesLeftOut)
        outages.insert("listLeftOut", qint64(f.outagesLeftOut));
    o.insert("outages", outages);
    o.insert("dslDown", QJsonObject{{"count", qint64(f.DslDownCount())},
                                    {"totalMs", qint64(s.dslDownMs)},
                                    {"longestMs", qint64(s.longestDslDownMs)}});
    o.insert("resyncs", qint64(s.resyncs));
    o.insert("resyncsPerHour", Figure(s.resyncsPerHour, 2));
    o.insert("counterResets", f.counterResets);
    o.insert("noiseMarginDb", StatsJson(s.noiseMarginDb, 1));
    o.insert("dataRateKbps", StatsJson(s.dataRateKbps, 0));
    QJsonArray units;
    for (const record::UnitSeen& u : f.units)
        units.append(QJsonObject{{"serialNumber", QString::fromStdString(u.serial)},
                                 {"first", Iso(u.firstMs)},
                                 {"last", Iso(u.lastMs)},
                                 {"firstMs", qint64(u.firstMs)},
                                 {"lastMs", qint64(u.lastMs)}});
    o.insert("units", units);
    // ticksKept is inserted only when the summary carries text for it.
    if (!s.ticksKept.empty())
        o.insert("ticksKept", QString::fromStdString(s.ticksKept));
    return o;
}

// Why a range summarises nothing, with what the recording does cover, in
// the words export uses.
QString NothingRecordedIn(const QString& path, std::optional<std::int64_t> fromMs,
                          std::optional<std::int64_t> toMs) {
    const auto at = [](std::int64_t ms) { return TimeText(ms, TimeStyle::Readable); };
    QString text = "nothing was recorded";
    // Builds e.g. 'nothing was recorded from A up to B', or 'before B' when only --to is given.
    if (fromMs)
        text += " from " + at(*fromMs);
    if (toMs)
        text += (fromMs ? " up to " : " before ") + at(*toMs);
    QString error;
    const std::optional<record::TimeSpan> whole = record::RecordedSpan(path, &error);
    // If the recorded span cannot be read, a non-empty error drops the coverage clause, while an
    // empty error adds that the recording holds nothing.
    if (!whole)
        return text + (error.isEmpty() ? "; the recording holds nothing" : "");
    return text + QString("; the recording runs from %1 to %2")
                      .arg(at(whole->firstMs), at(whole->lastMs));
}

} // namespace

int SummaryCommand(const QStringList& args, Context&) {
    QCommandLineParser parser;
    const QCommandLineOption json("json", "The summary as one JSON object.");
    const QCommandLineOption from = FromOption();
    const QCommandLineOption to = ToOption();
    parser.addPositionalArgument("FILE", "The recording.", "FILE");
    int exitCode = 0;
    if (!ParseOptions(parser, "summary", args,
                      "Prints what a recording (or the part of it from --from to --to) says "
                      "happened, as the report's summary states it: the time covered, how long "
                      "the unit answered and DSL was up (shares of all the time covered, "
                      "outages included), the outages with their causes, the DSL resyncs per "
                      "hour, noise margin and data rate over the ticks that saw DSL up, and "
                      "every unit seen with its first and last time. Never changes the file. "
                      "Exit 1: the file cannot be read, or nothing was recorded in the time "
                      "asked for (as with an empty range, --from the same as --to); 2: a time "
                      "cannot be read, or --from is after --to.",
                      {json, from, to}, exitCode, 1))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return UsageError("summary needs the recording FILE");
    const QString path = parser.positionalArguments().first();
    const std::optional<TimeRange> range = ReadTimeRange(parser, from, to, path, false, exitCode);
    if (!range)
        return exitCode;
    const std::optional<std::int64_t> fromMs = range->fromMs, toMs = range->toMs;
    QString error;
    // Read row by row: a year of ticks in the memory of a few lists.
    const std::optional<record::Summary> read =
        record::SummarizeFile(path, fromMs, toMs, kListedOutages, &error);
    if (!read) {
        Error(error);
        return kExitFailure;
    }
    const record::Summary& summary = *read;
    // As export refuses a range that selects nothing: an empty range too,
    // which would otherwise summarise a moment as nothing happening.
    if ((fromMs || toMs) && (!summary.facts.span || (fromMs && toMs && *fromMs == *toMs))) {
        Error(path + ": " + NothingRecordedIn(path, fromMs, toMs));
        return kExitFailure;
    }
    // JSON output is a single line and ends the command with 0.
    if (parser.isSet(json)) {
        Out(JsonLine(SummaryJson(path, summary)));
        return 0;
    }
    QByteArray text;
    for (const report::SummaryLine& line : report::SummaryLines(summary))
        text += QByteArray::fromStdString(line.head + ": " + line.value) + '\n';
    Out(text);
    return 0;
}

/*
 * Turns a recording's stored bucket summaries into CSV rows of a fixed step. StepSeconds maps the
 * step names to seconds. ExportSteps picks the stored level that divides the step and reads the
 * buckets of all ports at that level a 30-day window at a time through ReadBuckets. It merges the
 * buckets that share a step start with MergeInto and formats each step as a row. Text reaches
 * `out` in chunks of over 64 KiB between windows and once more at the end, and nothing reaches it
 * when no step holds a bucket.
 */
#include "StepExport.h"

#include "BucketReader.h"
#include "Errors.h"
#include "RecordingFile.h"
#include "RecordingReader.h"
#include "TimeText.h"

#include <QTimeZone>

#include <algorithm>
#include <map>

namespace record {

namespace {

// The stored level a step is made of: the longest that divides it.
int LevelFor(int stepSeconds) {
    // Starting from the first level means a step that no level divides still gets one; the loop
    // keeps the last level that qualifies, so the order of kBucketLevels decides which one wins.
    int best = kBucketLevels.front();
    for (const int level : kBucketLevels)
        if (level <= stepSeconds && stepSeconds % level == 0)
            best = level;
    return best;
}

// Read a month at a time: what is held stays small at a minute's step.
constexpr std::int64_t kWindowMs = 30LL * 86'400'000;

QByteArray Number(double value, int decimals) {
    // Fixed notation, so a cell never shows an exponent, with exactly `decimals` digits after the
    // point.
    return QByteArray::number(value, 'f', decimals);
}

} // namespace

std::optional<int> StepSeconds(const QString& text) {
    static const std::map<QString, int> steps{{"1m", 60}, {"15m", 900}, {"1h", 3600}, {"4h", 14'400}};
    // The text is trimmed and lowercased first, so " 1H " gives 3600.
    const auto it = steps.find(text.trimmed().toLower());
    return it == steps.end() ? std::nullopt : std::optional<int>(it->second);
}

bool ExportSteps(const QString& path, const StepOptions& options,
                 const std::function<bool(const QByteArray&)>& out, QString* error) {
    const std::optional<TimeSpan> span = RecordedSpan(path, error);
    if (!span) {
        // RecordedSpan may already have given a reason; only a failure without one is reported as
        // an empty recording.
        if (error && error->isEmpty())
            *error = path + ": the recording holds nothing";
        return false;
    }
    const std::int64_t stepMs = std::int64_t(options.stepSeconds) * 1000;
    const int level = LevelFor(options.stepSeconds);
    const std::int64_t from = options.fromMs.value_or(span->firstMs);
    // One past the last tick, because `to` is exclusive and the last tick must still be included.
    const std::int64_t to = options.toMs.value_or(span->lastMs + 1);

    static const QTimeZone utcZone = QTimeZone::utc();
    // A null zone is passed on to FormatTime and TimeText rather than UTC.
    const QTimeZone* const zone = options.utc ? &utcZone : nullptr;
    // Thirteen columns; the gap row and the empty ranges below must keep the same count.
    QByteArray buffer = "time (" + CsvZoneName(options.utc) +
                        "),step (s),replies,missing replies,DSL up (s),DSL down (s),"
                        "dslNoiseMargin min (dB),dslNoiseMargin mean (dB),dslNoiseMargin max (dB),"
                        "dslDataRate min (kbit/s),dslDataRate mean (kbit/s),"
                        "dslDataRate max (kbit/s),dslNegotiations increase\n";
    char time[64];
    // FormatTime fills the stack buffer, and its return value is used as the number of bytes to
    // append.
    const auto timeCell = [&](std::int64_t ms) {
        buffer.append(time, FormatTime(ms, TimeStyle::Spreadsheet, time, sizeof time, zone));
    };
    std::optional<std::int64_t> lastStart;
    std::size_t rows = 0;
    const auto write = [&](const Bucket& b) {
        // A step without ticks between: its time alone, so a chart breaks.
        if (lastStart && b.startMs > *lastStart + stepMs) {
            // Only one row is written, at the first missing step, however many steps are missing:
            // with steps at 0 and three steps later, the only gap row is for step 1; its twelve
            // commas leave the value cells empty.
            timeCell(*lastStart + stepMs);
            buffer += QByteArray(12, ',') + '\n';
        }
        lastStart = b.startMs;
        ++rows;
        timeCell(b.startMs);
        buffer += ',' + QByteArray::number(options.stepSeconds);
        buffer += ',' + QByteArray::number(qint64(b.replies));
        buffer += ',' + QByteArray::number(qint64(b.missing));
        // The milliseconds of DSL up and down are rounded to whole seconds.
        buffer += ',' + Number(double(b.dslUpMs) / 1000, 0);
        buffer += ',' + Number(double(b.dslDownMs) / 1000, 0);
        for (const auto& [range, decimals] :
             {std::pair{&b.noiseMarginDb, 1}, std::pair{&b.dataRateKbps, 0}}) {
            // When nothing was counted, min, mean and max stay empty instead of dividing by zero.
            if (range->count == 0) {
                buffer += ",,,";
                continue;
            }
            buffer += ',' + Number(range->min, decimals);
            // The mean gets one decimal more than min and max: 1 and 2 for the noise margin, 0 and
            // 1 for the data rate.
            buffer += ',' + Number(range->sum / double(range->count), decimals + 1);
            buffer += ',' + Number(range->max, decimals);
        }
        buffer += ',' + Number(b.negotiations, 0) + '\n';
    };

    // Buckets of all ports and of the level, merged into steps, a window at a time.
    std::optional<Bucket> step;
    // `step` is carried from one window to the next, so a step that reaches over a window's edge
    // is still merged and written as one row.
    for (std::int64_t windowStart = BucketStart(options.stepSeconds, from); windowStart < to;
         windowStart += kWindowMs) {
        const std::int64_t windowEnd = std::min(to, windowStart + kWindowMs);
        // The read starts no earlier than `from`, even when the first window begins at an earlier
        // step boundary.
        const std::optional<BucketRead> read =
            ReadBuckets(path, level, std::nullopt, std::max(from, windowStart), windowEnd, error);
        if (!read)
            return false;
        std::vector<Bucket> buckets = read->buckets;
        // By time across ports; a bucket read twice at a window's edge once.
        std::sort(buckets.begin(), buckets.end(),
                  [](const Bucket& a, const Bucket& b) { return a.startMs < b.startMs; });
        for (const Bucket& b : buckets) {
            if (b.startMs < windowStart || b.startMs >= windowEnd)
                continue;
            const std::int64_t stepStart = BucketStart(options.stepSeconds, b.startMs);
            // Buckets arrive sorted by time, so a new step start means the previous step is
            // complete and can be written.
            if (step && step->startMs != stepStart) {
                write(*step);
                step.reset();
            }
            if (!step) {
                step = Bucket{};
                step->level = options.stepSeconds;
                step->startMs = stepStart;
            }
            MergeInto(*step, b);
        }
        // The buffer is flushed only between windows, so a chunk can exceed 64 KiB by up to a
        // window's rows; a false from `out` ends the export without setting *error.
        if (buffer.size() > 65'536) {
            if (!out(buffer))
                return false;
            buffer.clear();
        }
    }
    if (step)
        write(*step);
    // No step was written: even the header is never emitted, and the message sets the requested
    // range beside the recording's own.
    if (rows == 0) {
        SetError(error, QString("%1: no ticks from %2 up to %3; the recording runs from %4 to %5")
                            .arg(path, TimeText(from, TimeStyle::Readable, zone),
                                 TimeText(to, TimeStyle::Readable, zone),
                                 TimeText(span->firstMs, TimeStyle::Readable, zone),
                                 TimeText(span->lastMs, TimeStyle::Readable, zone)));
        return false;
    }
    // The remainder goes out here, and it includes the header when the whole export fits in one
    // chunk.
    return out(buffer);
}

} // namespace record

/*
 * Renders a recording file's report while streaming its rows. StreamCondensed hands each event,
 * tick or stretch to a ReportBuilder that is made lazily from the head. After the stream ends,
 * bucket tables are read only when the chart asks for them, and Render joins them with the head's
 * fields.
 */
#include "ReportFile.h"

#include "BucketReader.h"
#include "Buckets.h"
#include "RecordingReader.h"

namespace report {

std::optional<std::string> RenderFile(const QString& path, const Options& options, QString* error) {
    record::RecordingHead head;
    // Made at the first row, when the head says the span and the count of
    // ticks the charts are laid out by.
    std::optional<ReportBuilder> builder;
    const auto make = [&] {
        std::optional<history::TimeRange> span;
        if (head.span)
            span = history::TimeRange{head.span->firstMs, head.span->lastMs};
        builder.emplace(span, head.ticks, options.chartTicks);
    };
    const bool read = record::StreamCondensed(
        path, &head, {}, options.chartTicks,
        [&](const record::Event* event, const record::Tick* tick, const record::Stretch* stretch) {
            if (!builder)
                make();
            if (event)
                builder->Add(*event);
            else if (tick)
                builder->Add(*tick);
            else
                builder->Add(*stretch);
            return true;
        },
        error);
    if (!read)
        return std::nullopt;
    // A file that yields no row still gets a builder from its head alone, so Render below always
    // has one.
    if (!builder)
        make();
    std::vector<record::Bucket> buckets;
    if (builder->ChartNeedsBuckets()) {
        const history::TimeRange range = builder->ChartRange();
        // The level is chosen for the chart's range and column count, with minute buckets when
        // PickBucketLevel finds none. The read's end is range.endMs + 1, one past the chart's last
        // millisecond.
        const int level = record::PickBucketLevel(range.startMs, range.endMs,
                                                  std::int64_t(ReportBuilder::ChartColumns()))
                              .value_or(record::kMinuteBucket);
        std::optional<record::BucketRead> stored =
            record::ReadBuckets(path, level, std::nullopt, range.startMs, range.endMs + 1, error);
        // A failed bucket read fails the whole report instead of leaving the chart empty.
        if (!stored)
            return std::nullopt;
        buckets = std::move(stored->buckets);
    }
    return builder->Render(path, head.port, head.adapter, head.names, head.latest,
                           std::move(buckets), options);
}

} // namespace report

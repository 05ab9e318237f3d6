#include "ViewLoader.h"

#include "BucketReader.h"
#include "BucketView.h"
#include "RecordingReader.h"
#include "TickStream.h"

#include <algorithm>

namespace history {

namespace {

// Ticks this far beyond the range are read too: lines reach the edges, and
// the facts know the state the range opens in.
constexpr std::int64_t kLeadMs = 5 * 60'000;

bool LoadBuckets(record::Browser& file, const ViewRequest& request, int level, LoadedView& view) {
    const TimeRange range = request.range;
    std::optional<record::BucketRead> read = record::ReadBuckets(
        file.Db(), request.path, level, std::nullopt, range.startMs, range.endMs, &view.error);
    if (!read)
        return false;
    view.buckets = std::move(read->buckets);
    const std::int64_t pixelMs = std::max<std::int64_t>(1, range.Span() / request.columns);
    // The last word on the unit before the range says whether it opens away.
    const std::optional<std::optional<record::Event>> before =
        file.LastEventBefore(range.startMs, PresenceKinds(), &view.error);
    std::optional<std::vector<record::Event>> presence =
        file.EventsIn(range.startMs, range.endMs, PresenceKinds(), &view.error);
    if (!before || !presence)
        return false;
    if (*before)
        presence->insert(presence->begin(), **before);
    const std::vector<record::Outage> outages = AwayOf(*presence, range);
    view.facts.dslDown = DslDownOf(view.buckets);
    view.facts.outages = outages;
    // A gap narrower than a pixel is not shaded: it could not be seen.
    view.facts.notRecorded =
        NotRecordedOf(view.buckets, range, std::max<std::int64_t>(2500, pixelMs));
    std::optional<std::vector<record::Event>> marks =
        file.EventSamples(range.startMs, range.endMs, pixelMs, &view.error);
    if (!marks)
        return false;
    view.marks = std::move(*marks);
    view.summary = SummaryOf(view.buckets, outages, range);
    return true;
}

bool LoadTicks(record::Browser& file, const ViewRequest& request, LoadedView& view) {
    const TimeRange range = request.range;
    record::Recording recording;
    recording.path = request.path;
    record::TickStream stream(file.Db(), request.path);
    record::TickQuery query;
    query.fromMs = range.startMs - kLeadMs;
    query.toMs = range.endMs + kLeadMs;
    const bool read = stream.Read(
        query,
        [&](const record::TickRow& row) {
            if (record::InTimeRange(row.tick.timeMs))
                recording.ticks.push_back(row.tick);
            return true;
        },
        &view.error);
    if (!read)
        return false;
    std::optional<std::vector<record::Event>> events =
        file.EventsIn(range.startMs - kLeadMs, range.endMs + kLeadMs, {}, &view.error);
    if (!events)
        return false;
    recording.events = std::move(*events);
    view.ticks.Append(recording.ticks, 0);
    view.gapMs = GapThresholdMs(recording.ticks);
    view.facts = record::DeriveFacts(recording, range.startMs, range.endMs);
    view.summary = record::Summarize(recording, range.startMs, range.endMs);
    view.marks = std::move(recording.events);
    return true;
}

} // namespace

LoadedView LoadView(const ViewRequest& request,
                    const std::function<void(const ViewRequest&)>& beforeRead) {
    if (beforeRead)
        beforeRead(request);
    LoadedView view;
    view.generation = request.generation;
    view.range = request.range;
    view.columns = std::max(1, request.columns);
    // This thread's own connection, closed when `file` goes.
    record::Browser file;
    if (!file.Open(request.path, &view.error))
        return view;
    view.level = record::PickBucketLevel(request.range.startMs, request.range.endMs, view.columns);
    const bool ok =
        view.level ? LoadBuckets(file, request, *view.level, view) : LoadTicks(file, request, view);
    if (ok)
        view.error.clear();
    return view;
}

} // namespace history

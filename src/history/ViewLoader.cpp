#include "ViewLoader.h"

#include "BucketReader.h"
#include "BucketView.h"
#include "RecordingReader.h"
#include "TickStream.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace history {

namespace {

// Ticks this far beyond the range are read too: lines reach the edges, and
// the facts know the state the range opens in.
constexpr std::int64_t kLeadMs = 5 * 60'000;

// The events of `all` (oldest first) that say how the unit stood in `range`:
// the last before it, then those inside it.
std::vector<record::Event> PresenceFor(const std::vector<record::Event>& all, TimeRange range) {
    const auto byTime = [](const record::Event& e, std::int64_t ms) { return e.timeMs < ms; };
    const auto from = std::lower_bound(all.begin(), all.end(), range.startMs, byTime);
    const auto to = std::lower_bound(from, all.end(), range.endMs, byTime);
    std::vector<record::Event> out;
    if (from != all.begin())
        out.push_back(*std::prev(from));
    out.insert(out.end(), from, to);
    return out;
}

// The parts of `wanted` outside `held` (at most one each side); all of it
// when they do not overlap.
std::vector<TimeRange> Missing(TimeRange wanted, const HeldRead* held) {
    if (!held || held->covered.endMs <= wanted.startMs || held->covered.startMs >= wanted.endMs)
        return {wanted};
    std::vector<TimeRange> parts;
    if (wanted.startMs < held->covered.startMs)
        parts.push_back({wanted.startMs, held->covered.startMs});
    if (held->covered.endMs < wanted.endMs)
        parts.push_back({held->covered.endMs, wanted.endMs});
    return parts;
}

// The buckets of `level` over `range`: from the last view's where it has
// them, from the file elsewhere. In the order ReadBuckets gives them.
bool BucketsOf(record::Browser& file, const ViewRequest& request, int level,
               std::vector<record::Bucket>& out, QString* error) {
    const TimeRange range = request.range;
    const HeldRead* held =
        request.held && request.held->level == level ? request.held.get() : nullptr;
    if (const HeldRead* widest = request.widest.get();
        widest && widest->level == level && widest->covered.startMs <= range.startMs &&
        widest->covered.endMs >= range.endMs)
        held = widest;
    const std::vector<TimeRange> missing = Missing(range, held);
    const bool overlap = held && !(missing.size() == 1 && missing.front() == range);
    for (const TimeRange& part : missing) {
        std::optional<record::BucketRead> read = record::ReadBuckets(
            file.Db(), request.path, level, std::nullopt, part.startMs, part.endMs, error);
        if (!read)
            return false;
        // Nothing here reads the value counts (a view's summary takes no
        // medians): dropped at once, a view and what it keeps for the next
        // are copied and freed without thousands of maps.
        for (record::Bucket& b : read->buckets) {
            b.noiseMarginCounts.reset();
            b.dataRateCounts.reset();
        }
        out.insert(out.end(), std::make_move_iterator(read->buckets.begin()),
                   std::make_move_iterator(read->buckets.end()));
    }
    if (!overlap)
        return true;
    for (const record::Bucket& b : held->buckets)
        if (b.startMs < range.endMs && b.EndMs() > range.startMs)
            out.push_back(b);
    // A bucket across an edge of what was held is in both.
    const auto key = [](const record::Bucket& b) { return std::tie(b.port, b.startMs); };
    std::stable_sort(out.begin(), out.end(), [&](const record::Bucket& a, const record::Bucket& b) {
        return key(a) < key(b);
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [&](const record::Bucket& a, const record::Bucket& b) {
                              return key(a) == key(b);
                          }),
              out.end());
    return true;
}

bool LoadBuckets(record::Browser& file, const ViewRequest& request, int level, LoadedView& view) {
    const TimeRange range = request.range;
    if (!BucketsOf(file, request, level, view.buckets, &view.error))
        return false;
    auto held = std::make_shared<HeldRead>();
    held->level = level;
    held->covered = range;
    held->buckets = view.buckets;
    view.held = std::move(held);
    const std::int64_t pixelMs = std::max<std::int64_t>(1, range.Span() / request.columns);
    // The unit's comings and goings of the whole file, read once and kept
    // by the window: without an index on the kind, a read of them goes
    // through every event of its range.
    std::shared_ptr<const std::vector<record::Event>> all = request.presence;
    if (!all) {
        std::optional<std::vector<record::Event>> read = file.EventsIn(
            record::kEarliestTimeMs, record::kLatestTimeMs + 1, PresenceKinds(), &view.error);
        if (!read)
            return false;
        all = std::make_shared<const std::vector<record::Event>>(std::move(*read));
    }
    if (all->size() <= kPresenceKept)
        view.presence = all;
    const std::optional<std::vector<record::Event>> presence = PresenceFor(*all, range);
    const std::vector<record::Outage> outages = AwayOf(*presence, range);
    view.facts.dslDown = DslDownOf(view.buckets);
    view.facts.outages = outages;
    // A gap narrower than a pixel is not shaded: it could not be seen.
    view.facts.notRecorded =
        NotRecordedOf(view.buckets, range, std::max<std::int64_t>(2500, pixelMs));
    std::optional<std::vector<record::Event>> marks =
        MarkSamples(file.Db(), range, pixelMs, &view.error);
    if (!marks)
        return false;
    view.marks = std::move(*marks);
    view.summary = SummaryOf(view.buckets, outages, range);
    return true;
}

bool LoadTicks(record::Browser& file, const ViewRequest& request, LoadedView& view) {
    const TimeRange range = request.range;
    const TimeRange wanted{range.startMs - kLeadMs, range.endMs + kLeadMs};
    const HeldRead* held = request.held && !request.held->level ? request.held.get() : nullptr;
    const std::vector<TimeRange> missing = Missing(wanted, held);
    if (missing.size() == 1 && missing.front() == wanted)
        held = nullptr;
    auto read = std::make_shared<HeldRead>();
    read->covered = wanted;
    record::Recording& recording = read->recording;
    recording.path = request.path;
    record::TickStream stream(file.Db(), request.path);
    // Oldest first: what lies before the held part, the held part, what lies after.
    const auto readPart = [&](TimeRange part) {
        record::TickQuery query;
        query.fromMs = part.startMs;
        query.toMs = part.endMs;
        const bool ticks = stream.Read(
            query,
            [&](const record::TickRow& row) {
                if (record::InTimeRange(row.tick.timeMs))
                    recording.ticks.push_back(row.tick);
                return true;
            },
            &view.error);
        if (!ticks)
            return false;
        std::optional<std::vector<record::Event>> events =
            file.EventsIn(part.startMs, part.endMs, {}, &view.error);
        if (!events)
            return false;
        recording.events.insert(recording.events.end(), std::make_move_iterator(events->begin()),
                                std::make_move_iterator(events->end()));
        return true;
    };
    const auto before = [](std::int64_t ms) {
        return [ms](const auto& row) { return row.timeMs < ms; };
    };
    std::size_t part = 0;
    if (held && missing.size() > part && missing[part].startMs < held->covered.startMs)
        if (!readPart(missing[part++]))
            return false;
    if (held) {
        const TimeRange keep{std::max(wanted.startMs, held->covered.startMs),
                             std::min(wanted.endMs, held->covered.endMs)};
        const auto& ticks = held->recording.ticks;
        const auto& events = held->recording.events;
        recording.ticks.insert(
            recording.ticks.end(),
            std::partition_point(ticks.begin(), ticks.end(), before(keep.startMs)),
            std::partition_point(ticks.begin(), ticks.end(), before(keep.endMs)));
        recording.events.insert(
            recording.events.end(),
            std::partition_point(events.begin(), events.end(), before(keep.startMs)),
            std::partition_point(events.begin(), events.end(), before(keep.endMs)));
    }
    for (; part < missing.size(); ++part)
        if (!readPart(missing[part]))
            return false;
    // Of one file, unchanged since the held read: the same ids, the same names.
    if (held)
        recording.names = held->recording.names;
    recording.names.Merge(stream.NamesRead());
    view.ticks.Append(recording.ticks, 0);
    view.gapMs = GapThresholdMs(recording.ticks);
    view.facts = record::DeriveFacts(recording, range.startMs, range.endMs);
    view.summary = record::Summarize(recording, range.startMs, range.endMs);
    view.marks = recording.events;
    view.held = std::move(read);
    return true;
}

} // namespace

std::optional<std::vector<record::Event>> MarkSamples(QSqlDatabase& db, TimeRange range,
                                                      std::int64_t binMs, QString* error) {
    binMs = std::max<std::int64_t>(1, binMs);
    const std::int64_t from = std::max(range.startMs, record::kEarliestTimeMs);
    const std::int64_t to = std::min(range.endMs, record::kLatestTimeMs + 1);
    std::vector<record::Event> marks;
    if (to <= from)
        return marks;
    QStringList faults;
    for (const std::string& k : FaultKinds())
        faults << "'" + QString::fromStdString(k) + "'";
    // One statement: SQLite seeks the time index for each stretch itself,
    // three times at most, instead of a round trip per look-up. The fault
    // look-up reads rows only up to a stretch's first fault.
    const QString in = "FROM events WHERE time >= a AND time < min(a + :bin, :to)";
    const QString first = "(SELECT rowid " + in + " ORDER BY time LIMIT 1)";
    const QString last = "(SELECT rowid " + in + " ORDER BY time DESC LIMIT 1)";
    const QString fault =
        "(SELECT rowid " + in + " AND kind IN (" + faults.join(", ") + ") ORDER BY time LIMIT 1)";
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const bool prepared = q.prepare(
        "WITH RECURSIVE bins(a) AS (SELECT :from UNION ALL SELECT a + :bin FROM bins "
        "WHERE a + :bin < :to), "
        "picks(f, l, x) AS (SELECT " +
        first + ", " + last + ", " + fault +
        " FROM bins) "
        // A kind is a short word: the longest stored is cut, as none is that long.
        "SELECT CAST(e.time AS INTEGER), substr(e.kind, 1, 64) FROM picks "
        "JOIN events e ON e.rowid IN (picks.f, picks.l, picks.x) ORDER BY e.time, e.rowid");
    if (prepared) {
        q.bindValue(":from", qint64(from));
        q.bindValue(":to", qint64(to));
        q.bindValue(":bin", qint64(binMs));
    }
    if (!prepared || !q.exec()) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    while (q.next())
        marks.push_back({q.value(0).toLongLong(), q.value(1).toString().toStdString(), {}});
    if (q.lastError().isValid()) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    return marks;
}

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

#include "ViewLoader.h"

#include "BucketReader.h"
#include "BucketView.h"
#include "RecordingReader.h"
#include "TickStream.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace history {

namespace {

constexpr std::int64_t kLeadMs = kTickLeadMs;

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

// What overlaps of `a` and `b`, in ms (0 when they do not).
std::int64_t Overlap(TimeRange a, TimeRange b) {
    return std::max<std::int64_t>(0, std::min(a.endMs, b.endMs) - std::max(a.startMs, b.startMs));
}

// Of `candidates`, those of `level` (nullopt: ticks): the one that holds
// most of `wanted` (the first of those that hold all of it); null when none
// holds any. `chosen` (when set) gets it.
template <typename Held>
const HeldRead* BestHeld(TimeRange wanted, std::optional<int> level,
                         const std::vector<Held>& candidates, Held* chosen = nullptr) {
    const HeldRead* best = nullptr;
    std::int64_t most = 0;
    for (const Held& h : candidates) {
        if (!h || h->level != level)
            continue;
        // One that holds all of it holds the most.
        const std::int64_t overlap = Overlap(wanted, h->covered);
        if (overlap > most) {
            best = &*h;
            most = overlap;
            if (chosen)
                *chosen = h;
        }
    }
    return best;
}

// What a request holds that a view can be read from.
std::vector<std::shared_ptr<const HeldRead>> HeldBy(const ViewRequest& request) {
    std::vector<std::shared_ptr<const HeldRead>> held{request.held, request.widest};
    held.insert(held.end(), request.ahead.begin(), request.ahead.end());
    return held;
}

bool Holds(const HeldRead& held, TimeRange wanted) {
    return held.covered.startMs <= wanted.startMs && held.covered.endMs >= wanted.endMs;
}

// The buckets of `level` over `range`: from `held` where it has them, from
// the file elsewhere. In the order ReadBuckets gives them.
bool BucketsOf(record::Browser& file, const QString& path, TimeRange range, int level,
               const HeldRead* held, std::vector<record::Bucket>& out, QString* error,
               const std::function<bool()>& wanted = {}) {
    const std::vector<TimeRange> missing = Missing(range, held);
    if (missing.size() == 1 && missing.front() == range)
        held = nullptr;
    // The pieces of the file first, then all in one allocation: a vector
    // grown a bucket at a time touches fresh pages over and over, which
    // costs more than the reading.
    std::vector<std::vector<record::Bucket>> read;
    for (const TimeRange& part : missing) {
        if (wanted && !wanted())
            return false;
        std::optional<record::BucketRead> piece = record::ReadBuckets(
            file.Db(), path, level, std::nullopt, part.startMs, part.endMs, error);
        if (!piece)
            return false;
        // Nothing here reads the value counts (a view's summary takes no
        // medians): dropped at once, a view and what it keeps for the next
        // are copied and freed without thousands of maps.
        for (record::Bucket& b : piece->buckets) {
            b.noiseMarginCounts.reset();
            b.dataRateCounts.reset();
        }
        read.push_back(std::move(piece->buckets));
    }
    const auto inRange = [&](const record::Bucket& b) {
        return b.startMs < range.endMs && b.EndMs() > range.startMs;
    };
    std::size_t count = held ? std::size_t(std::count_if(held->buckets.begin(),
                                                         held->buckets.end(), inRange))
                             : 0;
    for (const std::vector<record::Bucket>& piece : read)
        count += piece.size();
    out.reserve(out.size() + count);
    const auto take = [&](std::vector<record::Bucket>& piece) {
        out.insert(out.end(), std::make_move_iterator(piece.begin()),
                   std::make_move_iterator(piece.end()));
    };
    // Oldest first, as a port's buckets stand: what lies before the held
    // part, the held part, what lies after.
    std::size_t part = 0;
    if (held && !missing.empty() && missing.front().startMs < held->covered.startMs)
        take(read[part++]);
    if (held)
        std::copy_if(held->buckets.begin(), held->buckets.end(), std::back_inserter(out), inRange);
    for (; part < read.size(); ++part)
        take(read[part]);
    if (!held)
        return true;
    // A bucket across an edge of what was held is in both; buckets of
    // several ports come in one run per piece.
    const auto key = [](const record::Bucket& b) { return std::tie(b.port, b.startMs); };
    const auto before = [&](const record::Bucket& a, const record::Bucket& b) {
        return key(a) < key(b);
    };
    if (!std::is_sorted(out.begin(), out.end(), before))
        std::stable_sort(out.begin(), out.end(), before);
    out.erase(std::unique(out.begin(), out.end(),
                          [&](const record::Bucket& a, const record::Bucket& b) {
                              return key(a) == key(b);
                          }),
              out.end());
    return true;
}

// The ticks and events of `wanted`: from `held` where it has them, from the
// file elsewhere, oldest first.
bool TicksOf(record::Browser& file, const QString& path, TimeRange wanted, const HeldRead* held,
             record::Recording& recording, QString* error,
             const std::function<bool()>& stillWanted = {}) {
    const std::vector<TimeRange> missing = Missing(wanted, held);
    if (missing.size() == 1 && missing.front() == wanted)
        held = nullptr;
    recording.path = path;
    record::TickStream stream(file.Db(), path);
    const auto readPart = [&](TimeRange part) {
        record::TickQuery query;
        query.fromMs = part.startMs;
        query.toMs = part.endMs;
        const bool ticks = stream.Read(
            query,
            [&](const record::TickRow& row) {
                if (record::InTimeRange(row.tick.timeMs))
                    recording.ticks.push_back(row.tick);
                // Now and then: is it still wanted?
                return recording.ticks.size() % 1024 != 0 || !stillWanted || stillWanted();
            },
            error);
        if (!ticks || (stillWanted && !stillWanted()))
            return false;
        std::optional<std::vector<record::Event>> events =
            file.EventsIn(part.startMs, part.endMs, {}, error);
        if (!events)
            return false;
        recording.events.insert(recording.events.end(), std::make_move_iterator(events->begin()),
                                std::make_move_iterator(events->end()));
        return true;
    };
    const auto before = [](std::int64_t ms) {
        return [ms](const auto& row) { return row.timeMs < ms; };
    };
    // Oldest first: what lies before the held part, the held part, what lies after.
    std::size_t part = 0;
    if (held && !missing.empty() && missing.front().startMs < held->covered.startMs)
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
        recording.names.Merge(held->recording.names);
    recording.names.Merge(stream.NamesRead());
    return true;
}

bool LoadBuckets(record::Browser& file, const ViewRequest& request, int level, LoadedView& view) {
    const TimeRange range = request.range;
    std::shared_ptr<const HeldRead> source;
    const HeldRead* best = BestHeld(range, level, HeldBy(request), &source);
    if (!BucketsOf(file, request.path, range, level, best, view.buckets, &view.error))
        return false;
    if (best && Holds(*best, range)) {
        // Kept as it is for the next view: a copy of thousands of buckets
        // costs more than the view's own reading.
        view.held = std::move(source);
    } else {
        auto held = std::make_shared<HeldRead>();
        held->level = level;
        held->covered = range;
        held->buckets = view.buckets;
        view.held = std::move(held);
    }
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
    auto read = std::make_shared<HeldRead>();
    read->covered = wanted;
    std::shared_ptr<const HeldRead> source;
    const HeldRead* best = BestHeld(wanted, std::nullopt, HeldBy(request), &source);
    if (!TicksOf(file, request.path, wanted, best, read->recording, &view.error))
        return false;
    const record::Recording& recording = read->recording;
    view.ticks.Append(recording.ticks, 0);
    view.gapMs = GapThresholdMs(recording.ticks);
    view.facts = record::DeriveFacts(recording, range.startMs, range.endMs);
    view.summary = record::Summarize(recording, range.startMs, range.endMs);
    view.marks = recording.events;
    // What held all of it is kept for the next view: it holds more.
    if (best && Holds(*best, wanted))
        view.held = std::move(source);
    else
        view.held = std::move(read);
    return true;
}

// The most a read ahead holds: 40,000 buckets (some 19 MB) or 36 hours of
// ticks (about 19 MB at 1 Hz).
constexpr std::int64_t kAheadMostBuckets = 40'000;
constexpr std::int64_t kAheadMostTickMs = 36 * 3'600'000;

std::int64_t Centre(TimeRange r) {
    return r.startMs + r.Span() / 2;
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

std::optional<AheadRead> NextAheadRead(TimeRange visible, TimeRange bounds, int columns,
                                       const std::vector<std::shared_ptr<const HeldRead>>& have,
                                       AheadPieces pieces) {
    columns = std::max(1, columns);
    const std::int64_t span = visible.Span();
    if (span <= 0)
        return std::nullopt;
    const std::optional<int> shown =
        record::PickBucketLevel(visible.startMs, visible.endMs, columns);
    const std::int64_t inSpan = std::max<std::int64_t>(1, std::llround(double(span) * WheelFactor(120)));
    const std::optional<int> finer = record::PickBucketLevel(0, inSpan, columns);
    struct Target {
        std::optional<int> level;
        TimeRange range;
        // Read again only once what is held no longer covers this: a drag
        // step does not copy all that is held for a strip of a few pixels.
        TimeRange must;
    };
    // `margin` each side of the view, inside the file; no more than a read
    // ahead holds, around the view's centre.
    const auto around = [&](std::optional<int> level, std::int64_t margin) {
        const std::int64_t most =
            level ? kAheadMostBuckets * std::int64_t(*level) * 1000 : kAheadMostTickMs;
        const auto within = [&](std::int64_t m) {
            TimeRange t{std::max(bounds.startMs, visible.startMs - m),
                        std::min(bounds.endMs, visible.endMs + m)};
            if (t.Span() > most)
                t = {std::max(t.startMs, Centre(visible) - most / 2),
                     std::min(t.endMs, Centre(visible) + most / 2)};
            // A view of ticks reads a little beyond its edges.
            if (!level)
                t = {t.startMs - kLeadMs, t.endMs + kLeadMs};
            return t;
        };
        return Target{level, within(margin), within(margin / 2)};
    };
    std::vector<Target> targets;
    if (finer != shown)
        targets.push_back(around(finer, inSpan));
    targets.push_back(around(shown, span));
    // The level two notches in shows, over the view: a start on the first
    // notch into it, which one idle moment may not be long enough to read.
    const std::optional<int> finer2 = record::PickBucketLevel(
        0, std::max<std::int64_t>(1, std::llround(double(inSpan) * WheelFactor(120))), columns);
    if (finer2 != shown && finer2 != finer)
        targets.push_back(around(finer2, 0));
    for (const Target& t : targets) {
        if (t.range.Span() <= 0)
            continue;
        std::shared_ptr<const HeldRead> base;
        const HeldRead* best = BestHeld(t.range, t.level, have, &base);
        if (const HeldRead* enough = BestHeld(t.must, t.level, have); enough && Holds(*enough, t.must))
            continue;
        // A piece grows with what is held: each read copies what it
        // extends, and a few large pieces copy less than many small ones.
        const std::int64_t piece = std::max(
            t.level ? pieces.buckets * std::int64_t(*t.level) * 1000 : pieces.tickMs,
            best ? Overlap(t.range, best->covered) / 2 : 0);
        AheadRead read;
        read.level = t.level;
        if (!best) {
            // Nothing of it yet: from the middle of the view out, where a
            // wheel notch is likeliest to land.
            const std::int64_t mid =
                std::clamp(Centre(visible), t.range.startMs, t.range.endMs);
            read.cover = {std::max(t.range.startMs, mid - piece / 2),
                          std::min(t.range.endMs, mid + piece / 2)};
            return read;
        }
        const TimeRange kept{std::max(t.range.startMs, best->covered.startMs),
                             std::min(t.range.endMs, best->covered.endMs)};
        const std::int64_t left = kept.startMs - t.range.startMs;
        const std::int64_t right = t.range.endMs - kept.endMs;
        if (left <= 0 && right <= 0)
            continue;
        // The side with more to go: both grow alike. What lies outside the
        // target is let go.
        read.cover = right >= left
                         ? TimeRange{kept.startMs, std::min(t.range.endMs, kept.endMs + piece)}
                         : TimeRange{std::max(t.range.startMs, kept.startMs - piece), kept.endMs};
        read.base = std::move(base);
        return read;
    }
    return std::nullopt;
}

bool WorthKeeping(std::optional<int> level, TimeRange visible, int columns) {
    columns = std::max(1, columns);
    const std::int64_t span = visible.Span();
    const double notch = WheelFactor(120);
    return level == record::PickBucketLevel(visible.startMs, visible.endMs, columns) ||
           level == record::PickBucketLevel(0, std::llround(double(span) * notch), columns) ||
           level == record::PickBucketLevel(0, std::llround(double(span) * notch * notch),
                                            columns) ||
           level == record::PickBucketLevel(0, std::llround(double(span) / notch), columns);
}

std::shared_ptr<const HeldRead> ReadAhead(const AheadRead& request, QString* error,
                                          const std::function<bool()>& wanted) {
    record::Browser file;
    if (!file.Open(request.path, error))
        return nullptr;
    auto read = std::make_shared<HeldRead>();
    read->level = request.level;
    read->covered = request.cover;
    const HeldRead* base =
        request.base && request.base->level == request.level ? request.base.get() : nullptr;
    const bool ok = request.level ? BucketsOf(file, request.path, request.cover, *request.level,
                                              base, read->buckets, error, wanted)
                                  : TicksOf(file, request.path, request.cover, base,
                                            read->recording, error, wanted);
    return ok && (!wanted || wanted()) ? read : nullptr;
}

bool ReadFromHeld(const ViewRequest& request) {
    const TimeRange range = request.range;
    const std::optional<int> level =
        record::PickBucketLevel(range.startMs, range.endMs, std::max(1, request.columns));
    const TimeRange wanted =
        level ? range : TimeRange{range.startMs - kLeadMs, range.endMs + kLeadMs};
    const HeldRead* best = BestHeld(wanted, level, HeldBy(request));
    // Buckets need the presence events of the whole file too.
    return best && Holds(*best, wanted) && (!level || request.presence);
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

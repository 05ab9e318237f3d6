/*
 * Walks a recording in time order, handing each item to a callback either as a raw tick or as a
 * Stretch that stands for a run of ticks through its stored bucket. Read loads the guarding event
 * times and the ports, then descends from the coarsest level's stored rows. A bucket that is alone
 * at its start, free of events and cuts, and gap-free becomes a Stretch; any other is read at the
 * next finer level, or raw at the finest. Ticks after the finest level's mark come raw. `previous`
 * carries the last port, time and state between items.
 */
#include "Condensed.h"

#include "Errors.h"
#include "SummaryStore.h"
#include "TickStream.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace record {

namespace {

// What the facts read of a tick, at its time: the values it measured are
// not those of the ticks a stretch stands for.
Tick StateOf(const Tick& tick) {
    // Only the fields that TickState compares, plus time and port, are copied; the measured values
    // keep their defaults.
    Tick t;
    t.timeMs = tick.timeMs;
    t.portId = tick.portId;
    t.complete = tick.complete;
    t.dslUp = tick.dslUp;
    t.serialId = tick.serialId;
    t.negotiations = tick.negotiations;
    return t;
}

} // namespace

CondensedTicks::CondensedTicks(QSqlDatabase& database, const QString& filePath,
                               std::vector<std::int64_t> cutsAt)
    : db(database), path(filePath), cuts(std::move(cutsAt)) {}

CondensedTicks::~CondensedTicks() = default;

// nullopt on an error, false without summaries, otherwise whether the stored rows have the count
// columns.
std::optional<bool> CondensedTicks::Usable(QSqlDatabase& db, QString* error) {
    const std::optional<bool> has = HasSummaries(db, error);
    if (!has || !*has)
        return has;
    return HasCountColumns(db, error);
}

bool CondensedTicks::LoadPorts() {
    ports.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec("SELECT id FROM ports ORDER BY id")) {
        SetError(error, q.lastError().text());
        return false;
    }
    while (q.next())
        ports.push_back(q.value(0).toLongLong());
    return true;
}

std::optional<std::int64_t> CondensedTicks::Mark(int level) {
    // The end of the newest bucket of any port; nothing stored: before any
    // tick. A look-up per port in the table's key.
    std::int64_t mark = kEarliestTimeMs - 1;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare("SELECT max(start) FROM summaries WHERE level = ? AND port = ?")) {
        SetError(error, q.lastError().text());
        return std::nullopt;
    }
    for (const std::int64_t port : ports) {
        q.bindValue(0, level);
        q.bindValue(1, qint64(port));
        if (!q.exec() || !q.next()) {
            SetError(error, q.lastError().text());
            return std::nullopt;
        }
        if (!q.value(0).isNull())
            mark = std::max<std::int64_t>(mark, q.value(0).toLongLong() + std::int64_t(level) * 1000);
    }
    return mark;
}

std::optional<std::int64_t> CondensedTicks::CountTicks(QString* err) {
    error = err;
    if (!LoadPorts())
        return std::nullopt;
    const int top = kBucketLevels.back();
    const std::optional<std::int64_t> mark = Mark(top);
    if (!mark)
        return std::nullopt;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Ticks up to the top level's mark are counted by its stored rows, and later ticks one by one.
    // The lower bound is clamped to kEarliestTimeMs because an empty table leaves the mark just
    // before it.
    if (!q.exec(QString("SELECT (SELECT coalesce(sum(ticks), 0) FROM summaries WHERE level = %1) + "
                        "(SELECT count(*) FROM ticks WHERE time >= %2 AND time <= %3)")
                    .arg(top)
                    .arg(std::max(*mark, kEarliestTimeMs))
                    .arg(kLatestTimeMs)) ||
        !q.next()) {
        SetError(error, q.lastError().text());
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

bool CondensedTicks::EventBetween(std::int64_t fromMs, std::int64_t toMs) const {
    // The event times come sorted from the query, so lower_bound finds any event in [fromMs,
    // toMs], both ends inclusive.
    const auto it = std::lower_bound(eventTimes.begin(), eventTimes.end(), fromMs);
    return it != eventTimes.end() && *it <= toMs;
}

bool CondensedTicks::Stands(const Bucket& b, bool finest) const {
    // A Stretch needs counts, a known change count and a preceding tick of the same port, since
    // sincePreviousMs and the first row are taken from that tick.
    if (!b.changes || !b.noiseMarginCounts || !b.dataRateCounts || b.ticks < 1 || !previous ||
        previous->port != b.port)
        return false;
    // The ticks between the first and the last change are read: a coarse
    // bucket with changes far apart is read finer instead.
    if (*b.changes > 0 &&
        (!b.firstChangeMs || !b.lastChangeMs ||
         (!finest && *b.lastChangeMs - *b.firstChangeMs > kReadAroundChangesMs)))
        return false;
    // Every tick of it followed the one before within kBucketBreakMs: then
    // the weights the bucket summed are the time from the tick before it to
    // its last.
    const std::int64_t since = b.firstTickMs - previous->timeMs;
    if (since < 0)
        return false;
    // For example, the previous tick at 10000 and a bucket ticking from 11000 to 70000 give a
    // first weight of 1000. TotalMs must be 60000 + 1000; any gap past the break would have
    // weighed less and failed the test.
    const std::int64_t firstWeight = since <= kBucketBreakMs ? since : kBucketTickMs;
    if (b.TotalMs() != b.lastTickMs - b.firstTickMs + firstWeight)
        return false;
    if (EventBetween(b.firstTickMs, b.lastTickMs))
        return false;
    // A cut inside the bucket's ticks keeps it from standing as one Stretch.
    return std::none_of(cuts.begin(), cuts.end(),
                        [&](std::int64_t c) { return b.firstTickMs <= c && c <= b.lastTickMs; });
}

CondensedTicks::Outcome CondensedTicks::Emit(const Bucket& b) {
    Stretch s;
    s.ticks = b.ticks;
    s.replies = b.replies;
    s.sincePreviousMs = b.firstTickMs - previous->timeMs;
    s.noiseMarginCounts = *b.noiseMarginCounts;
    s.dataRateCounts = *b.dataRateCounts;
    const auto add = [&](std::int64_t t) {
        // A row is the previous state at a new time: the state held without change up to it.
        s.rows.push_back(previous->state);
        s.rows.back().timeMs = t;
    };
    if (*b.changes > 0) {
        // From the tick before the first change (within the break, as none
        // is longer) to the last change.
        const std::int64_t changeMs = *b.firstChangeMs;
        TickQuery query;
        // Starts up to one break before the first change, so the tick just before it is read too,
        // but never before the bucket.
        query.fromMs = std::max(b.firstTickMs, changeMs - kBucketBreakMs);
        query.toMs = *b.lastChangeMs + 1;
        query.stateOnly = true;
        std::vector<Tick> read;
        if (!stream)
            stream = std::make_unique<TickStream>(db, path);
        if (!stream->Read(
                query,
                [&](const TickRow& r) {
                    // Earlier ticks before the change are discarded each time a later one arrives.
                    if (r.tick.timeMs < changeMs && !read.empty())
                        read.clear(); // only the last one before the change
                    read.push_back(StateOf(r.tick));
                    return true;
                },
                error))
            return Outcome::Failed;
        // When nothing at the bucket's first tick was read, the first row is made from the
        // previous state.
        if (read.empty() || read.front().timeMs > b.firstTickMs)
            add(b.firstTickMs);
        s.rows.insert(s.rows.end(), read.begin(), read.end());
        if (!read.empty())
            previous->state = read.back();
    } else {
        add(b.firstTickMs);
    }
    // The last tick is added when the last row falls before it, so rows always end at the bucket's
    // last tick.
    if (s.rows.back().timeMs < b.lastTickMs)
        add(b.lastTickMs);
    // The next bucket measures its gap and its first state from here.
    previous->timeMs = b.lastTickMs;
    previous->state.timeMs = b.lastTickMs;
    // A null tick with the Stretch marks a summarised run; a false answer stops the walk.
    return (*each)(nullptr, &s) ? Outcome::Go : Outcome::Stop;
}

CondensedTicks::Outcome CondensedTicks::Raw(std::int64_t fromMs, std::int64_t toMs) {
    TickQuery query;
    query.fromMs = std::max(fromMs, kEarliestTimeMs);
    query.toMs = toMs;
    bool stopped = false;
    if (!stream)
        stream = std::make_unique<TickStream>(db, path);
    const bool read = stream->Read(
        query,
        [&](const TickRow& r) {
            // Ticks outside the time axis are skipped and leave `previous` unchanged.
            if (!InTimeRange(r.tick.timeMs))
                return true;
            previous = Previous{r.tick.portId, r.tick.timeMs, StateOf(r.tick)};
            stopped = !(*each)(&r.tick, nullptr);
            return !stopped;
        },
        error);
    if (!read)
        return Outcome::Failed;
    return stopped ? Outcome::Stop : Outcome::Go;
}

CondensedTicks::Outcome CondensedTicks::Range(int levelIndex, std::int64_t fromMs,
                                              std::int64_t toMs) {
    const int level = kBucketLevels[std::size_t(levelIndex)];
    const std::int64_t length = std::int64_t(level) * 1000;
    std::vector<Bucket> rows;
    if (!buckets)
        buckets = std::make_unique<StoredBucketReader>(db);
    // Port by port: the table's key (level, port, start) finds each range.
    for (const std::int64_t port : ports)
        if (!buckets->Read(level, port, fromMs, toMs, rows, error))
            return Outcome::Failed;
    // stable_sort keeps the id order of ports within one start, so buckets sharing a start stay
    // together.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Bucket& a, const Bucket& b) { return a.startMs < b.startMs; });
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t next = i + 1;
        while (next < rows.size() && rows[next].startMs == rows[i].startMs)
            ++next;
        const Bucket& b = rows[i];
        Outcome o = Outcome::Go;
        // Two ports with buckets at the same start cannot form one Stretch, so that span is read
        // at a finer level, or raw at the finest.
        if (next == i + 1 && Stands(b, levelIndex == 0))
            o = Emit(b);
        else if (levelIndex > 0)
            o = Range(levelIndex - 1, b.startMs, b.startMs + length);
        else
            o = Raw(b.startMs, b.startMs + length);
        if (o != Outcome::Go)
            return o;
        i = next;
    }
    return Outcome::Go;
}

bool CondensedTicks::Read(const std::function<bool(const Tick*, const Stretch*)>& eachItem,
                          QString* err) {
    each = &eachItem;
    error = err;
    previous.reset();
    eventTimes.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A run's start or end and every kind PresenceChangeOf names: this
    // program's own words, which the file's rows only match.
    QStringList kinds;
    for (const char* k : {kind::kStarted, kind::kGap, kind::kStopped, kind::kConnected,
                          kind::kReconnected, kind::kNoReplyEnd, kind::kDropped, kind::kWaiting,
                          kind::kNoUnit, kind::kOpenFailed, kind::kNoReply})
        kinds << QString("'%1'").arg(QLatin1String(k));
    if (!q.exec(QString("SELECT time FROM events WHERE time BETWEEN %1 AND %2 AND kind IN (%3) "
                        "ORDER BY time")
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs)
                    .arg(kinds.join(", ")))) {
        SetError(error, q.lastError().text());
        return false;
    }
    while (q.next())
        eventTimes.push_back(q.value(0).toLongLong());
    if (!LoadPorts())
        return false;
    if (!q.exec(QString("SELECT min(time) FROM ticks WHERE time BETWEEN %1 AND %2")
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs)) ||
        !q.next()) {
        SetError(error, q.lastError().text());
        return false;
    }
    // A file without ticks in range reads as success with nothing handed out.
    if (q.value(0).isNull())
        return true;
    // From the coarsest level's stored rows down to the ticks after the
    // finest level's: each finer level stores at least as far.
    std::int64_t at = BucketStart(kBucketLevels.back(), q.value(0).toLongLong());
    for (int li = int(kBucketLevels.size()) - 1; li >= 0; --li) {
        const std::optional<std::int64_t> mark = Mark(kBucketLevels[std::size_t(li)]);
        if (!mark)
            return false;
        if (*mark > at) {
            const Outcome o = Range(li, at, *mark);
            // A stop asked for by the callback returns true; a failure returns false.
            if (o != Outcome::Go)
                return o == Outcome::Stop;
            at = *mark;
        }
    }
    // Everything after the finest level's mark comes raw, up to and including kLatestTimeMs.
    return Raw(at, kLatestTimeMs + 1) != Outcome::Failed;
}

} // namespace record

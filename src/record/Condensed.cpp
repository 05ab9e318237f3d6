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
    Tick t;
    t.timeMs = tick.timeMs;
    t.port = tick.port;
    t.complete = tick.complete;
    t.dslUp = tick.dslUp;
    t.serial = tick.serial;
    t.negotiations = tick.negotiations;
    return t;
}

} // namespace

CondensedTicks::CondensedTicks(QSqlDatabase& database, const QString& filePath,
                               std::vector<std::int64_t> cutsAt)
    : db(database), path(filePath), cuts(std::move(cutsAt)) {}

CondensedTicks::~CondensedTicks() = default;

std::optional<bool> CondensedTicks::Usable(QSqlDatabase& db, QString* error) {
    const std::optional<bool> has = HasSummaries(db, error);
    if (!has || !*has)
        return has;
    return HasCountColumns(db, error);
}

std::optional<std::int64_t> CondensedTicks::Mark(int level) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT max(start) FROM summaries WHERE level = %1").arg(level)) ||
        !q.next()) {
        SetError(error, q.lastError().text());
        return std::nullopt;
    }
    if (q.value(0).isNull())
        return kEarliestTimeMs - 1; // none stored: nothing before any tick
    return q.value(0).toLongLong() + std::int64_t(level) * 1000;
}

std::optional<std::int64_t> CondensedTicks::CountTicks(QString* err) {
    error = err;
    const int top = kBucketLevels.back();
    const std::optional<std::int64_t> mark = Mark(top);
    if (!mark)
        return std::nullopt;
    QSqlQuery q(db);
    q.setForwardOnly(true);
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
    const auto it = std::lower_bound(eventTimes.begin(), eventTimes.end(), fromMs);
    return it != eventTimes.end() && *it <= toMs;
}

bool CondensedTicks::Stands(const Bucket& b) const {
    if (!b.changes || *b.changes != 0 || !b.noiseMarginCounts || !b.dataRateCounts ||
        b.ticks < 2 || !previous || previous->port != b.port)
        return false;
    // Every tick of it followed the one before within kBucketBreakMs: then
    // the weights the bucket summed are the time from the tick before it to
    // its last.
    const std::int64_t since = b.firstTickMs - previous->timeMs;
    if (since < 0)
        return false;
    const std::int64_t firstWeight = since <= kBucketBreakMs ? since : kBucketTickMs;
    if (b.TotalMs() != b.lastTickMs - b.firstTickMs + firstWeight)
        return false;
    if (EventBetween(b.firstTickMs, b.lastTickMs))
        return false;
    return std::none_of(cuts.begin(), cuts.end(),
                        [&](std::int64_t c) { return b.firstTickMs <= c && c <= b.lastTickMs; });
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
            if (!InTimeRange(r.tick.timeMs))
                return true;
            previous = Previous{r.port, r.tick.timeMs, StateOf(r.tick)};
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
    if (!StoredBuckets(db, level, std::nullopt, fromMs, toMs, rows, error))
        return Outcome::Failed;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Bucket& a, const Bucket& b) { return a.startMs < b.startMs; });
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t next = i + 1;
        while (next < rows.size() && rows[next].startMs == rows[i].startMs)
            ++next;
        const Bucket& b = rows[i];
        Outcome o = Outcome::Go;
        if (next == i + 1 && Stands(b)) {
            Stretch s;
            s.first = previous->state;
            s.first.timeMs = b.firstTickMs;
            s.last = previous->state;
            s.last.timeMs = b.lastTickMs;
            s.ticks = b.ticks;
            s.replies = b.replies;
            s.sincePreviousMs = b.firstTickMs - previous->timeMs;
            s.noiseMarginCounts = *b.noiseMarginCounts;
            s.dataRateCounts = *b.dataRateCounts;
            previous->timeMs = b.lastTickMs;
            previous->state.timeMs = b.lastTickMs;
            if (!(*each)(nullptr, &s))
                o = Outcome::Stop;
        } else if (levelIndex > 0) {
            o = Range(levelIndex - 1, b.startMs, b.startMs + length);
        } else {
            o = Raw(b.startMs, b.startMs + length);
        }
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
    if (!q.exec(QString("SELECT time FROM events WHERE time BETWEEN %1 AND %2 ORDER BY time")
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs))) {
        SetError(error, q.lastError().text());
        return false;
    }
    while (q.next())
        eventTimes.push_back(q.value(0).toLongLong());
    if (!q.exec(QString("SELECT min(time) FROM ticks WHERE time BETWEEN %1 AND %2")
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs)) ||
        !q.next()) {
        SetError(error, q.lastError().text());
        return false;
    }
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
            if (o != Outcome::Go)
                return o == Outcome::Stop;
            at = *mark;
        }
    }
    return Raw(at, kLatestTimeMs + 1) != Outcome::Failed;
}

} // namespace record

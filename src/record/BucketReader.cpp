/*
 * Reads one summary level of a recording over a time range. The path overload checks the file,
 * opens it read-only and classifies it. The connection overload does the reading in one
 * transaction: stored summary rows up to the level's mark, then buckets built from the later
 * ticks. The result is sorted by port and start.
 */
#include "BucketReader.h"

#include "Errors.h"
#include "RecordingFile.h"
#include "SummaryStore.h"
#include "TickStream.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <set>
#include <tuple>

namespace record {

std::optional<BucketRead> ReadBuckets(const QString& path, int level,
                                      const std::optional<std::string>& port, std::int64_t fromMs,
                                      std::int64_t toMs, QString* error) {
    auto fail = [&](const QString& reason) {
        SetError(error, reason);
        return std::nullopt;
    };
    if (const auto bad = CheckPath(path, true))
        return fail(*bad);
    if (!HasSqliteHeader(path))
        return fail(Refusal(FileKind::Foreign, path));
    Connection conn;
    QString reason;
    if (!conn.Open(path, true, &reason))
        return fail(reason);
    const FileKind kind = Classify(conn.Db(), &reason);
    // A file classified Empty is refused as Foreign; a Foreign file that gave a reason is called
    // damaged instead.
    if (kind != FileKind::Ours)
        return fail(kind == FileKind::Foreign && !reason.isEmpty()
                        ? QString("%1: damaged recording (%2)").arg(path, reason.trimmed())
                        : Refusal(kind == FileKind::Empty ? FileKind::Foreign : kind, path));
    return ReadBuckets(conn.Db(), path, level, port, fromMs, toMs, error);
}

std::optional<BucketRead> ReadBuckets(QSqlDatabase& db, const QString& path, int level,
                                      const std::optional<std::string>& port, std::int64_t fromMs,
                                      std::int64_t toMs, QString* error) {
    QString reason;
    auto fail = [&](const QString& why) {
        // Adds the path only when the reason lacks it; the rollback ends any read transaction on
        // every failure.
        SetError(error, why.startsWith(path) ? why : QString("%1: %2").arg(path, why));
        db.rollback();
        return std::nullopt;
    };
    if (std::find(kBucketLevels.begin(), kBucketLevels.end(), level) == kBucketLevels.end())
        return fail(QString("no summaries of %1 s").arg(level));
    BucketRead out;
    // An empty or reversed range gives an empty result, with no ports listed, before any query
    // runs.
    if (toMs <= fromMs)
        return out;
    // One read transaction: the stored rows and the ticks after them come
    // from the same moment of a file a recorder may be writing.
    if (!db.transaction())
        return fail(db.lastError().text());
    QSqlQuery q(db);
    if (!q.exec("SELECT id, name FROM ports"))
        return fail(q.lastError().text());
    // `ids` holds every port so that ResumeFromStored restores every port's state, while `wanted`
    // holds only the ports whose name matches; several ports may share the name.
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> wanted;
    while (q.next()) {
        const std::int64_t id = q.value(0).toLongLong();
        out.ports[id] = q.value(1).toString().toStdString();
        ids.push_back(id);
        if (!port || out.ports[id] == *port)
            wanted.insert(id);
    }
    std::optional<std::int64_t> newestTick;
    // A tick outside the time axis (a damaged file) is no later tick.
    if (!q.exec(QString("SELECT max(time) FROM ticks WHERE time BETWEEN %1 AND %2")
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs)))
        return fail(q.lastError().text());
    // max() over no rows is NULL, so newestTick stays empty and every flushed bucket counts as
    // partial.
    if (q.next() && !q.value(0).isNull())
        newestTick = q.value(0).toLongLong();

    BucketAccumulator acc;
    const auto has = HasSummaries(db, &reason);
    if (!has)
        return fail(reason);
    // Without summary tables nothing is resumed: the mark stays empty and every bucket comes from
    // the ticks.
    if (*has && !ResumeFromStored(db, path, ids, acc, &reason))
        return fail(reason);
    const std::optional<std::int64_t> mark = acc.MarkMs(level);
    if (mark) {
        std::vector<Bucket> stored;
        // Stored rows end at the mark, or earlier at toMs; the ticks after the mark supply the
        // rest.
        for (const std::int64_t id : wanted)
            if (!StoredBuckets(db, level, id, fromMs, std::min(toMs, *mark), stored, &reason))
                return fail(reason);
        out.buckets = std::move(stored);
    }

    // The rest from the ticks: after the stored rows (all of a file without
    // any), up to the end of the bucket that holds the range's last moment.
    const std::int64_t length = std::int64_t(level) * 1000;
    // For example, level 60 and toMs 125000: BucketStart(60, 124999) is 120000, so ticks are read
    // up to 180000 and the last bucket closes complete when the file has them.
    const std::int64_t until = BucketStart(level, toMs - 1) + length;
    const auto overlaps = [&](const Bucket& b) {
        return b.level == level && wanted.count(b.port) && b.startMs < toMs && b.EndMs() > fromMs;
    };
    // When the mark already reaches `until`, the stored rows cover the whole range and no ticks
    // are read.
    if (!mark || *mark < until) {
        TickQuery ticks;
        ticks.fromMs = mark;
        ticks.toMs = until;
        TickStream stream(db, path);
        const bool read = stream.Read(
            ticks,
            [&](const TickRow& r) {
                // Ticks of all ports are fed, because any later tick closes the open buckets of
                // every port; only the closed buckets that overlap are kept.
                for (Bucket& b : acc.Add(r.tick, stream.NamesRead()))
                    if (overlaps(b))
                        out.buckets.push_back(std::move(b));
                return true;
            },
            &reason);
        if (!read)
            return fail(reason);
        for (Bucket& b : acc.Flush())
            if (overlaps(b)) {
                // Closed, as far as the file goes, once a tick is past it.
                b.partial = !newestTick || *newestTick < b.EndMs();
                out.buckets.push_back(std::move(b));
            }
    }
    db.commit();
    std::sort(out.buckets.begin(), out.buckets.end(), [](const Bucket& a, const Bucket& b) {
        return std::tie(a.port, a.startMs) < std::tie(b.port, b.startMs);
    });
    return out;
}

} // namespace record

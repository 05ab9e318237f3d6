/*
 * Moves rows of the summaries table between SQLite and Bucket values. InsertBucket binds a
 * Bucket's fields, in column order, to the statement PrepareInsertBucket made, and BucketOf reads
 * them back in that same order, so both must follow SummaryColumns() exactly. HasSummaries and
 * HasCountColumns probe the schema; AddCountColumns extends an older table, and StoredBucketReader
 * reads NULL in place of the columns such a table lacks. ResumeFromStored finds each level's
 * newest bucket per port and reads that bucket's last tick through TickStream, so a
 * BucketAccumulator can go on where the stored rows stop. Every error goes to the caller's QString
 * through Failed, which always returns false.
 */
#include "SummaryStore.h"

#include "Errors.h"
#include "RawQuery.h"
#include "RecordingFile.h"
#include "TickStream.h"

#include <QSqlError>
#include <QVariant>

namespace record {

namespace {

// The database's own message is preferred to Qt's wrapper text when the driver gave one. Returning
// false lets callers write `return Failed(...)`.
bool Failed(const QSqlError& e, QString* error) {
    SetError(error, e.databaseText().isEmpty() ? e.text() : e.databaseText());
    return false;
}

bool Failed(const QSqlQuery& q, QString* error) {
    return Failed(q.lastError(), error);
}

// An absent value becomes a null of type double, so the column is bound as NULL rather than as a
// number.
QVariant Real(double v, bool present) {
    return present ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}

// A row of SummaryColumns() as a Bucket. Read through SQLite's own
// interface: a view of thousands of buckets of some 40 columns each was
// most of its time in Qt's QVariant per column.
Bucket BucketOf(const RawQuery& q) {
    // `i` is the column cursor: each helper reads column i and then advances it, so the order of
    // the reads below must be the order of SummaryColumns().
    Bucket b;
    int i = 0;
    const auto integer = [&] { return q.Int(i++); };
    const auto real = [&] { return q.Double(i++); };
    // Absent where the file holds NULL.
    const auto maybe = [&](auto read) {
        using Value = decltype(read(0));
        // The index is taken once, so IsNull and the read both see the same column, and the cursor
        // moves on even when the column is NULL.
        const int at = i++;
        return q.IsNull(at) ? std::optional<Value>() : std::optional<Value>(read(at));
    };
    const auto maybeInteger = [&] { return maybe([&](int at) { return q.Int(at); }); };
    b.level = int(integer());
    b.port = integer();
    b.startMs = integer();
    b.firstTickMs = integer();
    b.lastTickMs = integer();
    b.ticks = integer();
    b.replies = integer();
    b.missing = integer();
    // Four columns per range (min, max, sum, count), in the order InsertBucket binds them.
    for (ValueRange* r : {&b.noiseMarginDb, &b.dataRateKbps}) {
        r->min = real();
        r->max = real();
        r->sum = real();
        r->count = integer();
    }
    for (std::int64_t& ms : b.linkStateMs)
        ms = integer();
    for (std::int64_t* ms :
         {&b.dslUpMs, &b.dslDownMs, &b.dslUnknownMs, &b.ethUpMs, &b.ethDownMs, &b.ethUnknownMs})
        *ms = integer();
    for (std::int64_t& ms : b.lffMs)
        ms = integer();
    b.negotiations = real();
    b.counterAtEnd = maybe([&](int at) { return q.Double(at); });
    // The serial is read as raw ASCII when that is possible and through QVariant otherwise.
    // Neither read moves the cursor, so it is advanced by hand.
    const auto serial = q.Ascii(i);
    b.serialAtEnd = serial ? std::string(*serial) : q.Value(i).toString().toStdString();
    ++i;
    b.changes = maybeInteger();
    // A NULL blob, as in a table without the count columns, leaves the counts absent rather than
    // empty.
    for (std::optional<ValueCounts>* counts : {&b.noiseMarginCounts, &b.dataRateCounts})
        if (const auto bytes = maybe([&](int at) { return q.Bytes(at); }))
            *counts = DecodeCounts(bytes->toStdString());
        else
            counts->reset();
    b.firstChangeMs = maybeInteger();
    b.lastChangeMs = maybeInteger();
    return b;
}

} // namespace

// Counts the table's entries in sqlite_master, giving true or false. The result is nullopt only
// when the query itself fails.
std::optional<bool> HasSummaries(QSqlDatabase& db, QString* error) {
    QSqlQuery q(db);
    if (!q.exec("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'summaries'") ||
        !q.next()) {
        Failed(q, error);
        return std::nullopt;
    }
    return q.value(0).toLongLong() > 0;
}

// The single column lastChange stands for the whole set of columns that AddCountColumns adds.
std::optional<bool> HasCountColumns(QSqlDatabase& db, QString* error) {
    QSqlQuery q(db);
    if (!q.exec("SELECT count(*) FROM pragma_table_info('summaries') WHERE name = 'lastChange'") ||
        !q.next()) {
        Failed(q, error);
        return std::nullopt;
    }
    return q.value(0).toLongLong() > 0;
}

// SQLite's ALTER TABLE adds one column per statement, so the list is split on ", " and run one
// column at a time. It stops at the first failure, and any columns added before it stay added.
bool AddCountColumns(QSqlDatabase& db, QString* error) {
    QSqlQuery q(db);
    for (const QString& column : QString(SummaryCountColumns()).split(", "))
        if (!q.exec("ALTER TABLE summaries ADD COLUMN " + column))
            return Failed(q, error);
    return true;
}

// There are 38 placeholders, one for each bind InsertBucket makes and each column of
// SummaryColumns(); all three must change together.
bool PrepareInsertBucket(QSqlQuery& q) {
    QString marks;
    for (int i = 0; i < 38; ++i)
        marks += i ? ",?" : "?";
    return q.prepare(QString("INSERT INTO summaries(%1) VALUES(%2)").arg(SummaryColumns(), marks));
}

// Binds by position, in the order BucketOf reads the columns back.
bool InsertBucket(QSqlQuery& q, const Bucket& b) {
    int i = 0;
    const auto bind = [&](const QVariant& v) { q.bindValue(i++, v); };
    for (const std::int64_t v : {std::int64_t(b.level), b.port, b.startMs, b.firstTickMs,
                                 b.lastTickMs, b.ticks, b.replies, b.missing})
        bind(qint64(v));
    // An empty range (count 0) stores NULL for min and max. Its sum and count are always stored as
    // numbers.
    for (const ValueRange* r : {&b.noiseMarginDb, &b.dataRateKbps}) {
        bind(Real(r->min, r->count > 0));
        bind(Real(r->max, r->count > 0));
        bind(r->sum);
        bind(qint64(r->count));
    }
    for (const std::int64_t ms : b.linkStateMs)
        bind(qint64(ms));
    for (const std::int64_t ms :
         {b.dslUpMs, b.dslDownMs, b.dslUnknownMs, b.ethUpMs, b.ethDownMs, b.ethUnknownMs})
        bind(qint64(ms));
    for (const std::int64_t ms : b.lffMs)
        bind(qint64(ms));
    bind(b.negotiations);
    // The 0 only satisfies Real's signature; Real drops it when there is no counter.
    bind(Real(b.counterAtEnd.value_or(0), b.counterAtEnd.has_value()));
    bind(QString::fromStdString(b.serialAtEnd));
    // Each absent optional below is bound as a typed NULL, so BucketOf's IsNull check finds it
    // absent again.
    bind(b.changes ? QVariant(qint64(*b.changes)) : QVariant(QMetaType::fromType<qint64>()));
    for (const std::optional<ValueCounts>* counts : {&b.noiseMarginCounts, &b.dataRateCounts})
        bind(*counts ? QVariant(QByteArray::fromStdString(EncodeCounts(**counts)))
                     : QVariant(QMetaType::fromType<QByteArray>()));
    for (const std::optional<std::int64_t>& ms : {b.firstChangeMs, b.lastChangeMs})
        bind(ms ? QVariant(qint64(*ms)) : QVariant(QMetaType::fromType<qint64>()));
    return q.exec();
}

bool ResumeFromStored(QSqlDatabase& db, const QString& path, const std::vector<std::int64_t>& ports,
                      BucketAccumulator& acc, QString* error) {
    QSqlQuery q(db);
    // One look-up per port in the primary key's order: nothing here grows
    // with the length of the file.
    if (!q.prepare("SELECT start, lastTick, counterAtEnd, serialAtEnd FROM summaries "
                   "WHERE level = ? AND port = ? ORDER BY start DESC LIMIT 1"))
        return Failed(q, error);
    // A single stream serves every look-up, so its statements are prepared once and reused across
    // all ports and levels.
    TickStream ticks(db, path);
    for (const int level : kBucketLevels) {
        // The latest end among the ports' newest buckets at this level. It stays empty when no
        // port has a bucket here, and the level is then not resumed.
        std::optional<std::int64_t> mark;
        std::vector<BucketAccumulator::Carry> carries;
        for (const std::int64_t port : ports) {
            q.bindValue(0, level);
            q.bindValue(1, qint64(port));
            if (!q.exec())
                return Failed(q, error);
            // A port with no bucket at this level gets no carry.
            if (!q.next())
                continue;
            BucketAccumulator::Carry c;
            c.port = port;
            c.lastTickMs = q.value(1).toLongLong();
            if (!q.value(2).isNull())
                c.counter = q.value(2).toDouble();
            c.serial = q.value(3).toString().toStdString();
            // The state of that last tick, so that the first tick after it
            // counts as a change only when it is one.
            TickQuery last;
            // The window [lastTickMs, lastTickMs + 1) holds exactly the ticks of that millisecond.
            // The callback returns true so that all of them are read, and the last one of this
            // port in (time, rowid) order sets the state.
            last.fromMs = c.lastTickMs;
            last.toMs = c.lastTickMs + 1;
            const bool read = ticks.Read(
                last,
                [&](const TickRow& r) {
                    if (r.tick.portId == port)
                        c.state = BucketAccumulator::StateOf(r.tick);
                    return true;
                },
                error);
            if (!read)
                return false;
            carries.push_back(c);
            // A bucket ends at its start plus its length of `level` seconds. For example, level 60
            // with start 120000 ends at 180000.
            const std::int64_t end = q.value(0).toLongLong() + std::int64_t(level) * 1000;
            mark = mark ? std::max(*mark, end) : end;
        }
        if (mark)
            acc.Resume(level, *mark, carries);
    }
    return true;
}

StoredBucketReader::StoredBucketReader(QSqlDatabase& database) : db(database) {}

StoredBucketReader::~StoredBucketReader() = default;

bool StoredBucketReader::Read(int level, const std::optional<std::int64_t>& port,
                              std::int64_t fromMs, std::int64_t toMs, std::vector<Bucket>& out,
                              QString* error) {
    // One cached statement per shape (with and without a port), so alternating calls do not
    // re-prepare each other's statement. The reference fills the cache slot in place.
    std::unique_ptr<RawQuery>& q = port ? onePort : allPorts;
    if (!q) {
        // The schema is checked once per shape, when the statement is prepared.
        const std::optional<bool> counts = HasCountColumns(db, error);
        if (!counts)
            return false;
        QString columns = SummaryColumns();
        // On an older table the five count columns become NULL literals. BucketOf then still finds
        // the same number of columns and leaves those fields absent.
        if (!*counts)
            columns.replace("changes, noiseMarginCounts, dataRateCounts, firstChange, lastChange",
                            "NULL, NULL, NULL, NULL, NULL");
        q = std::make_unique<RawQuery>(db);
        // Example with level 60 and fromMs 100000: :from becomes 40000. A bucket starting at 60000
        // covers 60000 to 120000, holds fromMs, and is included. One starting at 40000 ends
        // exactly at 100000 and is left out by the strict `>`.
        if (!q->Prepare(QString("SELECT %1 FROM summaries WHERE level = :level%2 AND start > :from "
                                "AND start < :to ORDER BY port, start")
                            .arg(columns, port ? " AND port = :port" : ""))) {
            Failed(q->LastError(), error);
            // The failed statement is dropped so that the next call prepares afresh.
            q.reset();
            return false;
        }
    }
    // Starting after fromMs less one length: the bucket that holds fromMs.
    q->Exec({{":level", level},
             {":port", port},
             {":from", fromMs - std::int64_t(level) * 1000},
             {":to", toMs}});
    // Rows come in port, then start order and are appended without clearing `out`, so several
    // reads can gather into one vector.
    while (q->Next())
        out.push_back(BucketOf(*q));
    // An error that arrives after the last row still makes the read fail. Finish resets the
    // statement for its next use either way.
    const bool ok = !q->LastError().isValid() || Failed(q->LastError(), error);
    q->Finish();
    return ok;
}

bool StoredBuckets(QSqlDatabase& db, int level, const std::optional<std::int64_t>& port,
                   std::int64_t fromMs, std::int64_t toMs, std::vector<Bucket>& out,
                   QString* error) {
    // A reader made for one call: its statement is prepared and dropped together with it.
    return StoredBucketReader(db).Read(level, port, fromMs, toMs, out, error);
}

} // namespace record

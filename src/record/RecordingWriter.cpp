#include "RecordingWriter.h"

#include "Errors.h"
#include "LogTarget.h"
#include "SummaryStore.h"
#include "TickStream.h"
#include "UnitReading.h"

#include <QFile>
#include <QSqlError>
#include <QVariant>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace record {

namespace {

QString SysError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A field as stored: NULL for "?" (not sent), else the text as received.
QVariant Text(const std::string& field) {
    if (field == "?")
        return QVariant(QMetaType::fromType<QString>());
    return QString::fromLatin1(field.data(), static_cast<qsizetype>(field.size()));
}

template <class T> QVariant Value(const std::optional<T>& v) {
    if (!v)
        return QVariant(QMetaType::fromType<T>());
    return QVariant::fromValue(*v);
}

} // namespace

// Checkpoints on a connection of its own: the journal is synced, copied into
// the file and the file synced, while the writer's commits go on.
class Writer::Syncer {
  public:
    // Returns once the syncer's connection is open (or failed to open).
    explicit Syncer(const QString& path) : thread([this, path] { Run(path); }) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return ready; });
    }
    bool Ready(QString* reason) {
        std::lock_guard lock(mutex);
        if (reason)
            *reason = error;
        return error.isEmpty();
    }
    ~Syncer() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void Request() {
        {
            std::lock_guard lock(mutex);
            requested = true;
        }
        wake.notify_one();
    }
    QString TakeError() {
        std::lock_guard lock(mutex);
        return std::exchange(error, QString());
    }

  private:
    void Run(const QString& path) {
        Connection conn;
        QString reason;
        const bool opened = conn.Open(path, false, &reason);
        std::unique_lock lock(mutex);
        if (!opened)
            error = reason;
        ready = true;
        wake.notify_all();
        for (;;) {
            wake.wait(lock, [this] { return requested || stopping; });
            if (stopping)
                return;
            requested = false;
            lock.unlock();
            QSqlQuery q(conn.Db());
            const bool ok = opened && q.exec("PRAGMA wal_checkpoint(PASSIVE)");
            lock.lock();
            if (opened && !ok)
                error = q.lastError().databaseText().isEmpty() ? q.lastError().text()
                                                               : q.lastError().databaseText();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false, stopping = false, ready = false;
    QString error;
    std::thread thread; // last: starts once the rest is there
};

Writer::Writer() = default;

Writer::~Writer() {
    Close();
}

bool Writer::Fail(const QString& reason) {
    if (error.isEmpty())
        error = reason;
    open = false;
    return false;
}

bool Writer::Exec(QSqlQuery& q) {
    if (q.exec())
        return true;
    return Fail(q.lastError().databaseText().isEmpty() ? q.lastError().text()
                                                       : q.lastError().databaseText());
}

bool Writer::Take(qint64* size, QString* reason) {
    const QByteArray name = QFile::encodeName(path);
    // A recorder that gave up on a file it created removes it again; one
    // that opened that file meanwhile finds, once it holds the lock, that the
    // name leads elsewhere, and takes the name afresh.
    for (int round = 0; round < 5; ++round) {
        // The log files' rules: no link followed, nothing but a regular file.
        LogTarget target = OpenLogTarget(path, LogOpenMode::Append);
        if (!target.Ok()) {
            *reason = QString("%1: %2").arg(path, target.Reason());
            return false;
        }
        const bool created = target.Created();
        // Our own descriptor: its flock keeps a second recorder out while
        // readers go on reading.
        lockFd = target.Adopt();
        if (lockFd < 0) {
            *reason = QString("%1: %2").arg(path, target.Reason());
            return false;
        }
        if (beforeLock)
            beforeLock();
        // Refused without a lock, the file is left alone even when this Open
        // created it: another recorder may have locked it first.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            *reason = errno == EWOULDBLOCK
                          ? QString("%1: another program is recording into this file").arg(path)
                          : QString("%1: %2").arg(path, SysError());
            return false;
        }
        struct stat st {
        }, named{};
        if (::fstat(lockFd, &st) != 0) {
            *reason = QString("%1: %2").arg(path, SysError());
            return false;
        }
        device = st.st_dev;
        inode = st.st_ino;
        if (::lstat(name.constData(), &named) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino) {
            undo = created ? Undo::Remove : st.st_size == 0 ? Undo::Empty : Undo::Nothing;
            *size = st.st_size;
            return true;
        }
        Release();
    }
    *reason = QString("%1: the file was replaced while it was being opened").arg(path);
    return false;
}

bool Writer::Open(const QString& file, QString* errorOut) {
    Close();
    path = file;
    error.clear();
    auto refuse = [&](const QString& reason) {
        SetError(errorOut, reason);
        // A refused recording leaves the file as it found it.
        Release(true);
        return false;
    };
    QString reason;
    qint64 size = 0;
    if (!Take(&size, &reason))
        return refuse(reason);
    if (size > 0 && !HasSqliteHeader(path))
        return refuse(Refusal(FileKind::Foreign, path));

    // Decide what the file is on a read-only connection first, so that a
    // foreign database is never touched.
    FileKind kind = FileKind::Empty;
    if (size > 0) {
        Connection probe;
        if (!probe.Open(path, true, &reason))
            return refuse(reason);
        kind = Classify(probe.Db(), &reason);
        if (kind == FileKind::Foreign || kind == FileKind::Newer)
            return refuse(reason.isEmpty() ? Refusal(kind, path)
                                           : QString("%1: %2").arg(Refusal(kind, path), reason));
    }

    conn = std::make_unique<Connection>();
    if (!conn->Open(path, false, &reason))
        return refuse(reason);
    QSqlDatabase& db = conn->Db();
    QSqlQuery q(db);
    auto run = [&](const QString& sql) {
        if (q.exec(sql))
            return true;
        reason = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    };
    // NORMAL: a commit reaches the operating system at once (a killed
    // process loses nothing); SyncIfDue makes it durable once a second, so
    // no commit waits for the disk.
    // A recording that is appended to turns to WAL with its first row, so
    // that one closed again without a row is left byte for byte as it was.
    walPending = kind != FileKind::Empty;
    if ((!walPending && !run("PRAGMA journal_mode=WAL")) || !run("PRAGMA synchronous=NORMAL") ||
        !run("PRAGMA wal_autocheckpoint=0"))
        return refuse(reason);
    if (kind == FileKind::Empty) {
        if (!db.transaction())
            return refuse(QString("%1: %2").arg(path, db.lastError().text()));
        for (const char* const* s = SchemaStatements(); *s; ++s)
            if (!run(*s))
                return refuse(reason);
        if (!run(QString("PRAGMA application_id=%1").arg(kApplicationId)) ||
            !run(QString("PRAGMA user_version=%1").arg(kSchemaVersion)))
            return refuse(reason);
        if (!db.commit())
            return refuse(QString("%1: %2").arg(path, db.lastError().text()));
    } else {
        if (!run("SELECT max(t) FROM (SELECT max(time) AS t FROM ticks "
                 "UNION ALL SELECT max(time) FROM events)"))
            return refuse(reason);
        if (q.next() && !q.value(0).isNull())
            lastTime = q.value(0).toLongLong();
        if (!run("SELECT id, name, adapter FROM ports"))
            return refuse(reason);
        while (q.next())
            ports[{q.value(1).toString().toStdString(), q.value(2).toString().toStdString()}] =
                q.value(0).toLongLong();
        if (!run("SELECT id, unit, serialNumber, softwareVersion, articleNumber, dipSettings, "
                 "coCpe FROM units"))
            return refuse(reason);
        while (q.next()) {
            auto text = [&](int i) {
                return q.value(i).isNull() ? std::string("?")
                                           : q.value(i).toString().toLatin1().toStdString();
            };
            units[{text(1), text(2), text(3), text(4), text(5), text(6)}] = q.value(0).toLongLong();
        }
    }
    buckets = BucketAccumulator();
    replayKey.reset();
    replayFrom.reset();
    tickStream = std::make_unique<TickStream>(db, path);
    // A new file is summarised tick by tick from the start. One appended to
    // catches up first from where its stored summaries end (UpgradeStep);
    // a version-1 file has none and is summarised from its first tick.
    catchingUp = kind != FileKind::Empty;
    tablePending = false;
    columnsPending = false;
    if (kind != FileKind::Empty) {
        const auto has = HasSummaries(db, &reason);
        if (!has)
            return refuse(QString("%1: %2").arg(path, reason));
        tablePending = !*has;
        if (*has) {
            const auto counts = HasCountColumns(db, &reason);
            if (!counts)
                return refuse(QString("%1: %2").arg(path, reason));
            columnsPending = !*counts;
        }
        std::vector<std::int64_t> ids;
        for (const auto& [key, id] : ports)
            ids.push_back(id);
        if (*has && !ResumeFromStored(db, path, ids, buckets, &reason))
            return refuse(QString("%1: %2").arg(path, reason));
        replayFrom = buckets.ReplayFromMs();
    }
    insertBucket = std::make_unique<QSqlQuery>(db);
    if (!tablePending && !columnsPending && !PrepareInsertBucket(*insertBucket))
        return refuse(QString("%1: %2").arg(path, insertBucket->lastError().text()));
    insertTick = std::make_unique<QSqlQuery>(db);
    insertEvent = std::make_unique<QSqlQuery>(db);
    if (!insertTick->prepare(
            "INSERT INTO ticks VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)") ||
        !insertEvent->prepare("INSERT INTO events VALUES(?,?,?)"))
        return refuse(QString("%1: %2").arg(path, insertTick->lastError().text()));
    syncer = std::make_unique<Syncer>(path);
    if (!syncer->Ready(&reason)) {
        syncer.reset();
        return refuse(reason);
    }
    open = true;
    lastSyncMs = 0;
    return true;
}

std::optional<qint64> Writer::PortId(const std::string& port, const std::string& adapter) {
    const auto key = std::make_pair(port, adapter);
    if (const auto it = ports.find(key); it != ports.end())
        return it->second;
    QSqlQuery q(conn->Db());
    q.prepare("INSERT INTO ports(name, adapter) VALUES(?,?)");
    q.addBindValue(QString::fromStdString(port));
    q.addBindValue(QString::fromStdString(adapter));
    if (!Exec(q))
        return std::nullopt;
    const qint64 id = q.lastInsertId().toLongLong();
    ports[key] = id;
    return id;
}

std::optional<qint64> Writer::UnitId(const UnitStatus& s) {
    Identity key{s.unit,          s.serialNumber, s.softwareVersion,
                 s.articleNumber, s.dipSettings,  s.coCpe};
    if (const auto it = units.find(key); it != units.end())
        return it->second;
    QSqlQuery q(conn->Db());
    q.prepare("INSERT INTO units(unit, serialNumber, softwareVersion, articleNumber, dipSettings, "
              "coCpe) VALUES(?,?,?,?,?,?)");
    for (const std::string* f :
         {&s.unit, &s.serialNumber, &s.softwareVersion, &s.articleNumber, &s.dipSettings, &s.coCpe})
        q.addBindValue(Text(*f));
    if (!Exec(q))
        return std::nullopt;
    const qint64 id = q.lastInsertId().toLongLong();
    units[key] = id;
    return id;
}

bool Writer::WriteTick(std::int64_t timeMs, const std::string& port, const std::string& adapter,
                       int linkState, const UnitStatus* status) {
    if (!open || !StartWal())
        return false;
    QSqlDatabase& db = conn->Db();
    if (!db.transaction())
        return Fail(db.lastError().text());
    const auto portId = PortId(port, adapter);
    const auto unitId = status ? UnitId(*status) : std::optional<qint64>();
    if (!portId || (status && !unitId)) {
        db.rollback();
        return false;
    }
    QSqlQuery& q = *insertTick;
    int i = 0;
    q.bindValue(i++, qint64(timeMs));
    q.bindValue(i++, *portId);
    q.bindValue(i++, linkState);
    q.bindValue(i++, status != nullptr);
    q.bindValue(i++, Value(unitId));
    const UnitStatus none;
    const UnitStatus& s = status ? *status : none;
    for (const std::string* f : {&s.uptime, &s.dslLinkState, &s.dslDataRate, &s.dslNoiseMargin,
                                 &s.dslNegotiations, &s.dslLinkUptime, &s.ethLinkStatus,
                                 &s.ethSpeed, &s.ethDuplex, &s.lffEnabled, &s.lffActive})
        q.bindValue(i++, Text(*f));
    if (status) {
        const UnitReading r = ReadUnit(*status);
        q.bindValue(i++, Value(r.dslNoiseMarginDb));
        q.bindValue(i++, Value(r.dslDataRateKbps));
        q.bindValue(i++, Value(r.dslUp));
        q.bindValue(i++, Value(r.ethUp));
        q.bindValue(i++,
                    r.lffState ? QVariant(int(*r.lffState)) : QVariant(QMetaType::fromType<int>()));
    } else {
        for (int k = 0; k < 5; ++k)
            q.bindValue(i++, QVariant(QMetaType::fromType<int>()));
    }
    if (!Exec(q)) {
        db.rollback();
        return false;
    }
    if (!catchingUp) {
        // Read back as every reader reads it, so that the stored summaries
        // and those a reader computes from ticks agree to the last bit.
        TickQuery row;
        row.rowid = q.lastInsertId().toLongLong();
        QString reason;
        bool summarised = true;
        const bool read = tickStream->Read(
            row,
            [&](const TickRow& r) {
                summarised = Summarise(r.tick);
                return summarised;
            },
            &reason);
        if (!read || !summarised) {
            db.rollback();
            return read ? false : Fail(reason);
        }
    }
    if (!db.commit())
        return Fail(db.lastError().text());
    dirty = true;
    return true;
}

bool Writer::Summarise(const Tick& tick) {
    for (const Bucket& b : buckets.Add(tick, tickStream->NamesRead()))
        if (!InsertBucket(*insertBucket, b))
            return Fail(insertBucket->lastError().databaseText().isEmpty()
                            ? insertBucket->lastError().text()
                            : insertBucket->lastError().databaseText());
    return true;
}

// Catching up runs in slices on the recorder's thread, between its polls:
// each slice reads the next ticks after the last one fed (time, rowid) and
// commits the buckets they closed in one transaction, so that the stored
// rows always end at a bucket edge the ticks agree with. A killed process
// leaves that state; the next Open resumes from the end of each level's
// newest stored bucket. Ticks the recorder writes meanwhile are simply
// further rows for a later slice; once a slice finds no more, WriteTick
// summarises each tick itself.
std::optional<std::int64_t> Writer::PruneTicks(std::int64_t beforeMs, std::int64_t budgetMs,
                                               const std::function<std::int64_t()>& nowMs) {
    if (!open)
        return std::nullopt;
    if (catchingUp || walPending)
        return 0;
    QSqlDatabase& db = conn->Db();
    if (!prune) {
        prune = std::make_unique<QSqlQuery>(db);
        if (!prune->prepare("DELETE FROM ticks WHERE rowid IN (SELECT rowid FROM ticks WHERE "
                            "time < ? ORDER BY time LIMIT ?)")) {
            Fail(prune->lastError().text());
            return std::nullopt;
        }
    }
    const std::int64_t start = nowMs();
    std::int64_t gone = 0;
    for (;;) {
        if (!db.transaction()) {
            Fail(db.lastError().text());
            return std::nullopt;
        }
        prune->bindValue(0, qint64(beforeMs));
        prune->bindValue(1, qint64(kPruneBatch));
        if (!Exec(*prune)) {
            db.rollback();
            return std::nullopt;
        }
        const std::int64_t rows = prune->numRowsAffected();
        if (!db.commit()) {
            Fail(db.lastError().text());
            return std::nullopt;
        }
        dirty = dirty || rows > 0;
        gone += rows;
        if (rows < kPruneBatch || nowMs() - start >= budgetMs)
            return gone;
    }
}

bool Writer::UpgradeStep(std::int64_t budgetMs, const std::function<std::int64_t()>& nowMs) {
    if (!open)
        return false;
    if (!catchingUp || walPending)
        return true;
    QSqlDatabase& db = conn->Db();
    const std::int64_t start = nowMs();
    for (;;) {
        if (!db.transaction())
            return Fail(db.lastError().text());
        TickQuery next;
        next.limit = kUpgradeBatch;
        if (replayKey)
            next.after = replayKey;
        else
            next.fromMs = replayFrom;
        std::int64_t fed = 0;
        bool outOfTime = false, summarised = true;
        QString reason;
        const bool read = tickStream->Read(
            next,
            [&](const TickRow& r) {
                summarised = Summarise(r.tick);
                if (!summarised)
                    return false;
                replayKey = {r.tick.timeMs, r.rowid};
                ++fed;
                if (fed % kUpgradeCheckEvery == 0 && nowMs() - start >= budgetMs) {
                    outOfTime = true;
                    return false;
                }
                return true;
            },
            &reason);
        if (!read || !summarised) {
            db.rollback();
            return read ? false : Fail(reason);
        }
        if (!db.commit())
            return Fail(db.lastError().text());
        dirty = true;
        if (!outOfTime && fed < kUpgradeBatch) {
            catchingUp = false;
            return true;
        }
        if (outOfTime || nowMs() - start >= budgetMs)
            return true;
    }
}

bool Writer::WriteEvent(std::int64_t timeMs, const std::string& kind, const std::string& details) {
    if (!open || !StartWal())
        return false;
    QSqlQuery& q = *insertEvent;
    q.bindValue(0, qint64(timeMs));
    q.bindValue(1, QString::fromStdString(kind));
    q.bindValue(2, QString::fromStdString(details));
    if (!Exec(q))
        return false;
    dirty = true;
    return true;
}

bool Writer::StartWal() {
    if (!walPending)
        return true;
    QSqlDatabase& db = conn->Db();
    QSqlQuery q(db);
    if (!q.exec("PRAGMA journal_mode=WAL"))
        return Fail(q.lastError().text());
    q.finish(); // its row would keep a commit below from ending
    walPending = false;
    // A change of the summaries table in a transaction of its own; then the
    // bucket insert is prepared for the table as it now is.
    const auto changeTable = [&](const std::function<bool(QString&)>& apply) {
        if (!db.transaction())
            return Fail(db.lastError().text());
        QString reason;
        if (!apply(reason)) {
            db.rollback();
            return Fail(reason);
        }
        if (!db.commit())
            return Fail(db.lastError().text());
        if (!PrepareInsertBucket(*insertBucket))
            return Fail(insertBucket->lastError().text());
        return true;
    };
    if (tablePending) {
        // A version-1 file becomes version 2 at once, with no summaries
        // yet: readers take its ticks until UpgradeStep has stored them.
        if (!changeTable([&](QString& reason) {
                if (q.exec(SummariesTable()) &&
                    q.exec(QString("PRAGMA user_version=%1").arg(kSchemaVersion)))
                    return true;
                reason = q.lastError().text();
                return false;
            }))
            return false;
        tablePending = false;
    }
    // Rows stored before keep no counts: readers take their ticks there.
    if (columnsPending) {
        if (!changeTable([&](QString& reason) { return AddCountColumns(db, &reason); }))
            return false;
        columnsPending = false;
    }
    return true;
}

bool Writer::StillThere() {
    // Writes into a file whose folder was removed succeed and land nowhere.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Fail(QString("the file is gone (%1)").arg(SysError()));
    if (st.st_dev != device || st.st_ino != inode)
        return Fail("the file was replaced by another one");
    return true;
}

bool Writer::SyncIfDue(std::int64_t nowMs) {
    if (!open)
        return false;
    if (nowMs - lastSyncMs < 1000 && nowMs >= lastSyncMs)
        return true;
    lastSyncMs = nowMs;
    // A file gone explains a failed sync better than SQLite's words for it.
    if (!StillThere())
        return false;
    if (const QString failed = syncer->TakeError(); !failed.isEmpty())
        return Fail(failed);
    if (dirty)
        syncer->Request();
    dirty = false;
    return true;
}

void Writer::Close() {
    syncer.reset();
    if (conn && open && !walPending) {
        QSqlQuery q(conn->Db());
        // A closed recording is one file again, ready to hand on.
        q.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        q.exec("PRAGMA journal_mode=DELETE");
    }
    Release();
    open = false;
}

void Writer::Discard() {
    if (undo == Undo::Nothing) {
        Close();
        return;
    }
    syncer.reset();
    Release(true);
    open = false;
}

void Writer::Release(bool undoing) {
    insertTick.reset();
    insertEvent.reset();
    insertBucket.reset();
    prune.reset();
    tickStream.reset();
    conn.reset();
    // Only while the lock is held (undo is set once it is) and only the file
    // locked: never one another recorder took under the same name since.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (undoing && undo != Undo::Nothing && lockFd >= 0 && ::lstat(name.constData(), &st) == 0 &&
        st.st_dev == device && st.st_ino == inode) {
        const bool undone =
            undo == Undo::Remove ? ::unlink(name.constData()) == 0 : ::ftruncate(lockFd, 0) == 0;
        if (undone)
            for (const char* suffix : {"-wal", "-shm"})
                ::unlink((name + suffix).constData());
    }
    undo = Undo::Nothing;
    // Only after SQLite let go of the file: closing a descriptor drops the
    // process's POSIX locks on it.
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
}

} // namespace record

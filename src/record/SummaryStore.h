#pragma once

#include "Buckets.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The summaries table of a recording (RecordingFile.h): its rows as Buckets
// and back, and where each level's stored rows end.
namespace record {

class RawQuery;

// Whether the file has a summaries table (a version-1 file has none).
std::optional<bool> HasSummaries(QSqlDatabase& db, QString* error);

// Whether its rows have the columns of changes and value counts, which a
// table made by an earlier version lacks (read as NULL there).
std::optional<bool> HasCountColumns(QSqlDatabase& db, QString* error);
// Adds them, to a file opened for writing.
bool AddCountColumns(QSqlDatabase& db, QString* error);

// Prepares `q` to insert one row; then InsertBucket binds and runs it.
bool PrepareInsertBucket(QSqlQuery& q);
bool InsertBucket(QSqlQuery& q, const Bucket& b);

// Sets `acc` to go on after the stored rows: per level, the end of its
// newest bucket and, per port in `ports`, where that port stood at its newest
// bucket of the level (and the state of its last tick). `path` names the file
// in errors.
bool ResumeFromStored(QSqlDatabase& db, const QString& path, const std::vector<std::int64_t>& ports,
                      BucketAccumulator& acc, QString* error);

// The stored buckets of `level` that overlap [fromMs, toMs), of one port or
// all, by port and start.
class StoredBucketReader {
  public:
    explicit StoredBucketReader(QSqlDatabase& db);
    ~StoredBucketReader();
    StoredBucketReader(const StoredBucketReader&) = delete;
    StoredBucketReader& operator=(const StoredBucketReader&) = delete;
    // Prepared at the first read, for the many that follow.
    bool Read(int level, const std::optional<std::int64_t>& port, std::int64_t fromMs,
              std::int64_t toMs, std::vector<Bucket>& out, QString* error);

  private:
    QSqlDatabase& db;
    std::unique_ptr<RawQuery> onePort, allPorts;
};
// The same, read once.
bool StoredBuckets(QSqlDatabase& db, int level, const std::optional<std::int64_t>& port,
                   std::int64_t fromMs, std::int64_t toMs, std::vector<Bucket>& out,
                   QString* error);

} // namespace record

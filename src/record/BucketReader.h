#pragma once

#include "Buckets.h"

#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Reading a recording's summaries. Nothing here writes to or creates the
// file. What the file stores (up to the end of the level's newest stored
// bucket) is read as stored; the ticks after that are summarised on the way,
// so a version-1 file, or one whose upgrade has not finished, reads the same
// as one whose summaries are complete, only slower.
namespace record {

struct BucketRead {
    std::map<std::int64_t, std::string> ports; // id: name, for every port in the file
    // By port, then start. The last bucket of a port is partial where no
    // tick of the file comes after its end yet.
    std::vector<Bucket> buckets;
};

// The buckets of `level` (one of kBucketLevels) that overlap [fromMs,
// toMs), of the ports named `port` (all ports when nullopt).
std::optional<BucketRead> ReadBuckets(const QString& path, int level,
                                      const std::optional<std::string>& port, std::int64_t fromMs,
                                      std::int64_t toMs, QString* error);
// The same on a connection the caller holds open (read-only); `path` names
// the file in errors.
std::optional<BucketRead> ReadBuckets(QSqlDatabase& db, const QString& path, int level,
                                      const std::optional<std::string>& port, std::int64_t fromMs,
                                      std::int64_t toMs, QString* error);

} // namespace record

#pragma once

#include "Buckets.h"
#include "Recording.h"

#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A recording's ticks for the readers that only need what changed (the
// facts, the summary, the report): where a stored summary shows that its
// ticks only went on as the port stood, it stands for them all, so a year
// reads a few thousand rows and the ticks around each happening.
namespace record {

class StoredBucketReader;
class TickStream;

// Hands over a file's ticks in (time, rowid) order, runs as Stretches. An
// event among a stretch's ticks changes nothing the facts read: a reader
// takes it before the stretch.
// `cuts`: moments no stretch may hold (a reader's window edges), so that
// every stretch lies wholly on one side of each.
class CondensedTicks {
  public:
    // A bucket coarser than a minute whose changes lie further apart than
    // this is read finer.
    static constexpr std::int64_t kReadAroundChangesMs = 120'000;

    // Reads through `db` (the caller's, in the caller's read transaction);
    // `path` names the file in errors.
    CondensedTicks(QSqlDatabase& db, const QString& path, std::vector<std::int64_t> cuts);
    ~CondensedTicks();
    CondensedTicks(const CondensedTicks&) = delete;
    CondensedTicks& operator=(const CondensedTicks&) = delete;

    // Whether the file's summaries can stand for its ticks: they exist and
    // keep the changes and value counts.
    static std::optional<bool> Usable(QSqlDatabase& db, QString* error);

    // How many ticks the file holds, from the summaries and the ticks after
    // them: no count of millions of rows.
    std::optional<std::int64_t> CountTicks(QString* error);

    // Calls `each` with a tick or a stretch, in order, until it returns
    // false. false with *error when the file cannot be read.
    bool Read(const std::function<bool(const Tick*, const Stretch*)>& each, QString* error);

  private:
    struct Previous {
        std::int64_t port = 0;
        std::int64_t timeMs = 0;
        Tick state; // what the facts read of it
    };
    enum class Outcome { Go, Stop, Failed };

    Outcome Range(int levelIndex, std::int64_t fromMs, std::int64_t toMs);
    Outcome Raw(std::int64_t fromMs, std::int64_t toMs);
    // Whether `b` can stand for its ticks, read where they changed.
    bool Stands(const Bucket& b, bool finest) const;
    Outcome Emit(const Bucket& b);
    bool EventBetween(std::int64_t fromMs, std::int64_t toMs) const;
    std::optional<std::int64_t> Mark(int level);
    bool LoadPorts();

    QSqlDatabase& db;
    QString path;
    std::unique_ptr<TickStream> stream;
    std::unique_ptr<StoredBucketReader> buckets;
    std::vector<std::int64_t> cuts;
    // The times of the events the facts take (not a DSL or Ethernet change,
    // an alert, ...: those change nothing the facts read), in order.
    std::vector<std::int64_t> eventTimes;
    std::vector<std::int64_t> ports;      // their ids
    std::optional<Previous> previous;
    const std::function<bool(const Tick*, const Stretch*)>* each = nullptr;
    QString* error = nullptr;
};

} // namespace record

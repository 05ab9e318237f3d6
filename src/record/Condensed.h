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

class TickStream;

// Hands over a file's ticks in (time, rowid) order, runs as Stretches.
// `cuts`: moments no stretch may hold (a reader's window edges), so that
// every stretch lies wholly on one side of each.
class CondensedTicks {
  public:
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
    bool Stands(const Bucket& b) const;
    bool EventBetween(std::int64_t fromMs, std::int64_t toMs) const;
    std::optional<std::int64_t> Mark(int level);

    QSqlDatabase& db;
    QString path;
    std::unique_ptr<TickStream> stream;
    std::vector<std::int64_t> cuts;
    std::vector<std::int64_t> eventTimes; // sorted
    std::optional<Previous> previous;
    const std::function<bool(const Tick*, const Stretch*)>* each = nullptr;
    QString* error = nullptr;
};

} // namespace record

#pragma once

#include "Recording.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// Ticks read from an open connection exactly as the readers read them (the
// same columns, the same checks of what a file holds), so that the
// summaries the writer stores and those a reader computes from the ticks
// come from the same values.
namespace record {

class RawQuery;
struct Source;

struct TickRow {
    std::int64_t rowid = 0;
    Tick tick;
};

// Which ticks, always in (time, rowid) order.
struct TickQuery {
    std::optional<std::int64_t> fromMs; // inclusive
    std::optional<std::int64_t> toMs;   // exclusive
    // After this (time, rowid): where a read in slices goes on.
    std::optional<std::pair<std::int64_t, std::int64_t>> after;
    std::optional<std::int64_t> rowid; // just this row
    std::optional<std::int64_t> limit;
    // Only what the facts read of a tick (Condensed.h): the time, port,
    // reply, DSL state, unit and counter; the rest left unset.
    bool stateOnly = false;
};

class TickStream {
  public:
    // Reads through `db`, which stays the caller's; `path` names the file in
    // errors.
    TickStream(QSqlDatabase& db, const QString& path);
    ~TickStream();
    TickStream(const TickStream&) = delete;
    TickStream& operator=(const TickStream&) = delete;

    // Calls `each` for every row the query selects until it returns false.
    // Ticks outside InTimeRange are handed over too: the accumulator leaves
    // them out. `each` may not read through this stream: a read of the same
    // shape would share its statement.
    bool Read(const TickQuery& query, const std::function<bool(const TickRow&)>& each,
              QString* error);
    // What the ids of the ticks read so far stand for.
    const Names& NamesRead() const;

  private:
    std::unique_ptr<Source> source;
    std::map<QString, std::unique_ptr<RawQuery>> statements;
};

} // namespace record

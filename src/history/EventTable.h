#pragma once

#include "Recording.h"

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

namespace history {

// The recording's events as rows of a table (time, kind, details), read from
// the recording where they are kept: the view asks only for the rows it
// shows, however many there are. Each cell's tooltip is the whole event.
class EventTable : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Time, Kind, Details, ColumnCount };

    explicit EventTable(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Reads `limit` events from the `offset`th on, in time order.
    using PageReader = std::function<std::optional<std::vector<record::Event>>(std::int64_t offset,
                                                                               std::int64_t limit)>;
    // Rows read a page at a time, a few pages kept.
    static constexpr int kPageRows = 256;
    static constexpr std::size_t kPagesKept = 2;

    // Shows `events` (kept by the caller for as long as it is shown).
    void Reset(const std::vector<record::Event>* events);
    // The caller added events at the end: rows from `from` on are new.
    void Added(std::size_t from);
    // Shows `count` events read through `read` as the view asks for them:
    // a file's million events cost a few pages of memory.
    void ResetPaged(PageReader read, std::int64_t count);
    // The file now holds `count` events (more than before: appended).
    void Grown(std::int64_t count);
    // The event of `row`, read if it is not at hand; nullopt past the end or
    // when the file could not be read.
    std::optional<record::Event> EventAt(int row) const;
    // How many events the table holds in memory (its cached pages).
    std::size_t RowsHeld() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A row as one line: "<time>  <kind>  <details>".
    QString RowText(int row) const;

  private:
    const record::Event* At(int row) const;

    const std::vector<record::Event>* events = nullptr;
    int shown = 0;
    PageReader reader;
    // Page number: its rows; the most recently used page first in `recent`.
    mutable std::map<std::int64_t, std::vector<record::Event>> pages;
    mutable std::list<std::int64_t> recent;
};

} // namespace history

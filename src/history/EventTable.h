#pragma once

#include "Recording.h"

#include <QAbstractTableModel>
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

    // Shows `events` (kept by the caller for as long as it is shown).
    void Reset(const std::vector<record::Event>* events);
    // The caller added events at the end: rows from `from` on are new.
    void Added(std::size_t from);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A row as one line: "<time>  <kind>  <details>".
    QString RowText(int row) const;

  private:
    const std::vector<record::Event>* events = nullptr;
    int shown = 0;
};

} // namespace history

#include "EventTable.h"

#include "TimeText.h"

#include <limits>

namespace history {

namespace {

int Rows(const std::vector<record::Event>* events) {
    // A view counts rows in an int.
    return events ? int(std::min<std::size_t>(events->size(), std::numeric_limits<int>::max()))
                  : 0;
}

} // namespace

void EventTable::Reset(const std::vector<record::Event>* value) {
    beginResetModel();
    events = value;
    shown = Rows(events);
    endResetModel();
}

void EventTable::Added(std::size_t from) {
    const int now = Rows(events);
    if (now <= shown || std::size_t(shown) != from) {
        Reset(events);
        return;
    }
    beginInsertRows({}, shown, now - 1);
    shown = now;
    endInsertRows();
}

int EventTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown;
}

int EventTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString EventTable::RowText(int row) const {
    if (!events || row < 0 || row >= shown)
        return {};
    const record::Event& e = (*events)[std::size_t(row)];
    QString text = TimeText(e.timeMs, TimeStyle::Readable) + "  " + QString::fromStdString(e.kind);
    if (!e.details.empty())
        text += "  " + QString::fromStdString(e.details);
    return text;
}

QVariant EventTable::data(const QModelIndex& index, int role) const {
    if (!events || !index.isValid() || index.row() >= shown)
        return {};
    const record::Event& e = (*events)[std::size_t(index.row())];
    if (role == Qt::ToolTipRole)
        return RowText(index.row());
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case Time:
        // The zone is in the header and on hover: the column stays narrow.
        return TimeText(e.timeMs, TimeStyle::Readable).left(19);
    case Kind:
        return QString::fromStdString(e.kind);
    case Details:
        return QString::fromStdString(e.details);
    default:
        return {};
    }
}

QVariant EventTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return QStringLiteral("Time (local)");
    case Kind:
        return QStringLiteral("Kind");
    case Details:
        return QStringLiteral("Details");
    default:
        return {};
    }
}

} // namespace history

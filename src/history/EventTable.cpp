/*
 * A Qt table model over events, which either points at a vector held elsewhere (Reset, Added) or
 * reads them a page at a time through a reader (ResetPaged, Grown). shown is the row count the
 * view has been told of. At resolves a row from the vector or from a small page cache kept in
 * most-recently-used order, and data, RowText and EventAt all go through it. Switching source
 * clears the other source's state inside a model reset.
 */
#include "EventTable.h"

#include "TimeText.h"

#include <algorithm>
#include <limits>

namespace history {

namespace {

// Clamps the size to int's range; a null vector counts as zero rows.
int Rows(const std::vector<record::Event>* events) {
    // A view counts rows in an int.
    return events ? int(std::min<std::size_t>(events->size(), std::numeric_limits<int>::max()))
                  : 0;
}

} // namespace

void EventTable::Reset(const std::vector<record::Event>* value) {
    beginResetModel();
    // Dropping the reader makes At read the vector only.
    reader = {};
    pages.clear();
    recent.clear();
    events = value;
    shown = Rows(events);
    endResetModel();
}

void EventTable::ResetPaged(PageReader read, std::int64_t count) {
    beginResetModel();
    events = nullptr;
    reader = std::move(read);
    pages.clear();
    recent.clear();
    // Negative counts become zero and large ones are capped at int's maximum.
    shown = int(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
    endResetModel();
}

void EventTable::Grown(std::int64_t count) {
    const int now = int(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
    // Only paged mode grows here, and only forward; a count at or below shown is ignored.
    if (!reader || now <= shown)
        return;
    // The last page read may have ended where the file did.
    pages.erase(std::int64_t(shown) / kPageRows);
    recent.remove(std::int64_t(shown) / kPageRows);
    beginInsertRows({}, shown, now - 1);
    shown = now;
    endInsertRows();
}

const record::Event* EventTable::At(int row) const {
    if (row < 0 || row >= shown)
        return nullptr;
    if (events)
        return &(*events)[std::size_t(row)];
    if (!reader)
        return nullptr;
    // Row r is at index r % kPageRows of page r / kPageRows.
    const std::int64_t page = row / kPageRows;
    auto it = pages.find(page);
    if (it == pages.end()) {
        std::optional<std::vector<record::Event>> read = reader(page * kPageRows, kPageRows);
        // A file that cannot be read shows empty rows; the next look tries again.
        if (!read)
            return nullptr;
        it = pages.emplace(page, std::move(*read)).first;
        recent.push_front(page);
        // Pages beyond kPagesKept are evicted from the back, the least recently used; the front is
        // the newest.
        while (recent.size() > kPagesKept) {
            pages.erase(recent.back());
            recent.pop_back();
        }
    } else if (recent.front() != page) {
        recent.remove(page);
        recent.push_front(page);
    }
    const std::size_t at = std::size_t(row % kPageRows);
    // A short page, such as the last one, gives null for rows past its end.
    return at < it->second.size() ? &it->second[at] : nullptr;
}

std::optional<record::Event> EventTable::EventAt(int row) const {
    const record::Event* e = At(row);
    return e ? std::optional<record::Event>(*e) : std::nullopt;
}

std::size_t EventTable::RowsHeld() const {
    std::size_t rows = 0;
    for (const auto& [page, held] : pages)
        rows += held.size();
    return rows;
}

void EventTable::Added(std::size_t from) {
    const int now = Rows(events);
    // Rows are inserted only for growth that starts exactly at the shown end; no growth, shrinking
    // or a different start resets the whole model.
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
    const record::Event* at = At(row);
    if (!at)
        return {};
    const record::Event& e = *at;
    QString text = TimeText(e.timeMs, TimeStyle::Readable) + "  " + QString::fromStdString(e.kind);
    if (!e.details.empty())
        text += "  " + QString::fromStdString(e.details);
    return text;
}

QVariant EventTable::data(const QModelIndex& index, int role) const {
    const record::Event* at = index.isValid() ? At(index.row()) : nullptr;
    if (!at)
        return {};
    const record::Event& e = *at;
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

#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

struct sqlite3_stmt;

// A query run through SQLite's own interface on a connection Qt opened, for
// the readers' long scans. Qt's driver makes a QVariant of every column of
// every row, and UTF-16 of every text: on a recording of millions of ticks
// that was most of a reader's time. The values come out as Qt's driver would
// hand them over (Value), or straight where that gives the same (numbers,
// plain ASCII texts), so a file's oddities read alike either way.
namespace record {

class RawQuery {
  public:
    // `db` must stay open while this lives.
    explicit RawQuery(QSqlDatabase& db);
    ~RawQuery();
    RawQuery(const RawQuery&) = delete;
    RawQuery& operator=(const RawQuery&) = delete;

    bool Prepare(const QString& sql);
    bool Prepared() const { return stmt != nullptr; }
    // Starts the query (again) with these values for its named parameters.
    void Exec(std::initializer_list<std::pair<const char*, std::optional<std::int64_t>>> values);
    // The next row; false at the end and on a failure (LastError says which).
    bool Next();
    // Ends the read, so that the statement holds nothing of the file; Next
    // is false until the next Exec.
    void Finish();
    // Invalid when nothing failed.
    QSqlError LastError() const { return failure; }

    enum class Kind { Integer, Real, Text, Blob, Null };
    Kind KindOf(int column) const;
    bool IsNull(int column) const { return KindOf(column) == Kind::Null; }
    // What QVariant::toLongLong() makes of Value(column).
    std::int64_t Int(int column) const;
    // What QVariant::toDouble() makes of Value(column).
    double Double(int column) const;
    // What QVariant::toByteArray() makes of Value(column).
    QByteArray Bytes(int column) const;
    // A real column's number.
    double Real(int column) const;
    // The column as Qt's driver hands it over.
    QVariant Value(int column) const;
    // A text of ASCII characters only, as its bytes (its own UTF-8 and
    // Latin-1); nothing for any other text or kind.
    std::optional<std::string_view> Ascii(int column) const;

  private:
    void Fail(const QString& what, int code);

    QSqlDatabase& db;
    sqlite3_stmt* stmt = nullptr;
    bool done = true; // until Exec
    QSqlError failure;
};

} // namespace record

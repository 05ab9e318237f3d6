#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

// What the writer and the readers share about a recording file: the schema,
// how a file is recognised as ours, and a named database connection that
// cleans up after itself.
namespace record {

// PRAGMA application_id of every recording ("VKR1"), so that another
// program's SQLite file is never taken for one.
inline constexpr int kApplicationId = 0x564B5231;
// PRAGMA user_version: the schema this build writes and reads. Version 1
// had no summaries table; the writer adds it when it appends to such a file.
inline constexpr int kSchemaVersion = 2;

// The statements that create an empty recording of kSchemaVersion.
const char* const* SchemaStatements();
// The table of bucket summaries (Buckets.h), one row per level, port and
// bucket start, as kSchemaVersion has it and an upgrade adds it.
const char* SummariesTable();
// Its columns in the order SummariesTable creates them.
const char* SummaryColumns();
// The last five of them, which a table made by an earlier version lacks,
// with their types.
const char* SummaryCountColumns();

// The file rules for a recording: the last component is no symbolic link and
// names a regular file. nullopt when the path is acceptable; `mustExist`
// also refuses a missing file.
std::optional<QString> CheckPath(const QString& path, bool mustExist);

// A database connection under a name of its own; removed with the object.
class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens through QSQLITE; `readOnly` never creates or changes the file.
    bool Open(const QString& path, bool readOnly, QString* error);
    void Close();
    QSqlDatabase& Db() { return db; }

  private:
    QString name;
    QSqlDatabase db;
};

// What a file holds, decided without changing it.
enum class FileKind { Empty, Ours, Foreign, Newer };
// Reads the header and the pragmas of an open file. Empty: a new database
// with no tables (ours to create). On a read error, Foreign with `*error` set.
FileKind Classify(QSqlDatabase& db, QString* error);

// A refusal with its reason, for the file at `path`.
QString Refusal(FileKind kind, const QString& path);

// The first bytes of every SQLite database file; a file that does not start
// with them is refused before SQLite opens it.
bool HasSqliteHeader(const QString& path);

} // namespace record

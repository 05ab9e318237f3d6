/*
 * Runs SQL straight through the sqlite3 handle behind a Qt connection. Prepare compiles one
 * persistent statement, Exec resets it and binds named integer parameters, Next steps through rows
 * until the end or a failure, and Finish resets it so it holds nothing of the file. The column
 * readers turn SQLite's per-row storage type into the values Qt's driver would give, going
 * straight to SQLite's accessors where the result is the same. Failures are kept in `failure` as a
 * QSqlError, which Prepare and Exec clear.
 */
#include "RawQuery.h"

#include <QSqlDriver>

#include <sqlite3.h>

#include <algorithm>

namespace record {

namespace {

// Null unless the driver's handle is valid and typed exactly "sqlite3*"; Prepare then reports a
// connection error and Fail leaves SQLite's text empty.
sqlite3* HandleOf(QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

RawQuery::RawQuery(QSqlDatabase& db) : db(db) {}

RawQuery::~RawQuery() {
    // sqlite3_finalize does nothing on a null statement, so this also covers one never prepared or
    // one that failed to prepare.
    sqlite3_finalize(stmt);
}

void RawQuery::Fail(const QString& what, int code) {
    sqlite3* handle = HandleOf(db);
    const QString text = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString();
    // As Qt's driver words it: SQLite's text, then what was being done, and
    // SQLite's code for those who tell a damaged file from a busy one.
    failure = QSqlError(what, text, QSqlError::StatementError, QString::number(code));
}

bool RawQuery::Prepare(const QString& sql) {
    // The old statement goes first, so one RawQuery can be prepared again for other SQL, and
    // LastError afterwards speaks only of this attempt.
    sqlite3_finalize(stmt);
    stmt = nullptr;
    failure = {};
    sqlite3* handle = HandleOf(db);
    if (!handle) {
        failure = QSqlError("Unable to execute statement", "not an open SQLite connection",
                            QSqlError::ConnectionError);
        return false;
    }
    const QByteArray text = sql.toUtf8();
    // Exec resets and reuses this one statement for every run, hence the persistent flag; the byte
    // length is passed so SQLite need not look for a terminator.
    const int rc = sqlite3_prepare_v3(handle, text.constData(), int(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        Fail("Unable to execute statement", rc);
        sqlite3_finalize(stmt);
        // Left null so Prepared is false, Exec does nothing and Next stays false.
        stmt = nullptr;
        return false;
    }
    return true;
}

void RawQuery::Exec(
    std::initializer_list<std::pair<const char*, std::optional<std::int64_t>>> values) {
    if (!stmt)
        return; // Next is false, LastError says why it did not prepare
    failure = {};
    done = false;
    // Reset, then clear the bindings, so a parameter not named here, or named with nullopt, is
    // NULL rather than last run's value: Exec({{":from", 5}, {":to", std::nullopt}}) leaves :to
    // NULL. A name the SQL lacks has index 0 and is skipped.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (const auto& [name, value] : values) {
        const int at = sqlite3_bind_parameter_index(stmt, name);
        if (at > 0 && value)
            sqlite3_bind_int64(stmt, at, *value);
    }
}

bool RawQuery::Next() {
    // SQLite would start a finished statement again: the end stays the end.
    if (!stmt || done || failure.isValid())
        return false;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Every result other than a row ends the read; only results other than SQLITE_DONE are kept as
    // a failure.
    done = true;
    if (rc != SQLITE_DONE)
        Fail("Unable to fetch row", rc);
    return false;
}

void RawQuery::Finish() {
    // Reset lets the statement let go of the file; `done` keeps Next false until the next Exec.
    done = true;
    if (stmt)
        sqlite3_reset(stmt);
}

RawQuery::Kind RawQuery::KindOf(int column) const {
    // The type is that of the current row's value, so one column can change kind from row to row;
    // the default covers SQLITE_TEXT.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return Kind::Integer;
    case SQLITE_FLOAT:
        return Kind::Real;
    case SQLITE_BLOB:
        return Kind::Blob;
    case SQLITE_NULL:
        return Kind::Null;
    default:
        return Kind::Text;
    }
}

// A null reads as 0, as QVariant gives for it; texts, reals and blobs go through Value so they
// convert just as QVariant would.
std::int64_t RawQuery::Int(int column) const {
    switch (KindOf(column)) {
    case Kind::Integer:
        return sqlite3_column_int64(stmt, column);
    case Kind::Null:
        return 0;
    default:
        return Value(column).toLongLong();
    }
}

double RawQuery::Double(int column) const {
    switch (KindOf(column)) {
    case Kind::Integer:
        return double(sqlite3_column_int64(stmt, column));
    case Kind::Real:
        return sqlite3_column_double(stmt, column);
    case Kind::Null:
        return 0;
    default:
        return Value(column).toDouble();
    }
}

QByteArray RawQuery::Bytes(int column) const {
    if (KindOf(column) == Kind::Blob) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        // The blob's bytes are copied, with SQLite's byte count as the length.
        return QByteArray(data, sqlite3_column_bytes(stmt, column));
    }
    return Value(column).toByteArray();
}

double RawQuery::Real(int column) const {
    // No kind check: SQLite's own conversion of whatever the column holds, unlike Double.
    return sqlite3_column_double(stmt, column);
}

QVariant RawQuery::Value(int column) const {
    switch (KindOf(column)) {
    case Kind::Integer:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case Kind::Real:
        return QVariant(sqlite3_column_double(stmt, column));
    case Kind::Null:
        // A null column becomes a null QVariant typed QString.
        return QVariant(QMetaType::fromType<QString>());
    case Kind::Blob:
        return Bytes(column);
    case Kind::Text:
        break;
    }
    const auto* data = static_cast<const QChar*>(sqlite3_column_text16(stmt, column));
    // The length SQLite gives is in bytes; halved to characters: 10 bytes make 5 QChars.
    return QString(data, sqlite3_column_bytes16(stmt, column) / qsizetype(sizeof(QChar)));
}

std::optional<std::string_view> RawQuery::Ascii(int column) const {
    if (KindOf(column) != Kind::Text)
        return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // A null text pointer reads as empty. The view points into SQLite's buffer, which lasts only
    // until the next step, reset or other conversion of the column.
    const std::string_view text(data ? data : "", std::size_t(sqlite3_column_bytes(stmt, column)));
    // Any byte at 0x80 or above is not ASCII, so nothing comes back and the caller uses Value;
    // ASCII bytes read the same as UTF-8 and Latin-1.
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    return text;
}

} // namespace record

#include "RecordingFile.h"

#include "Errors.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace record {

const char* const* SchemaStatements() {
    // Identity texts and port names repeat on every tick; they live once in
    // their own tables so a week at 1 Hz stays well under 100 MB.
    static const char* const statements[] = {
        "CREATE TABLE ports(id INTEGER PRIMARY KEY, name TEXT NOT NULL, adapter TEXT NOT NULL)",
        "CREATE TABLE units(id INTEGER PRIMARY KEY, unit TEXT, serialNumber TEXT, "
        "softwareVersion TEXT, articleNumber TEXT, dipSettings TEXT, coCpe TEXT)",
        // One row per poll tick. The reply's fields exactly as received
        // (a value may keep the line's CR), NULL where the unit sent nothing
        // or the tick had no complete reply; then the typed values.
        "CREATE TABLE ticks(time INTEGER NOT NULL, port INTEGER NOT NULL, "
        "linkState INTEGER NOT NULL, complete INTEGER NOT NULL, unitId INTEGER, "
        "uptime TEXT, dslLinkState TEXT, dslDataRate TEXT, dslNoiseMargin TEXT, "
        "dslNegotiations TEXT, dslLinkUptime TEXT, ethLinkStatus TEXT, ethSpeed TEXT, "
        "ethDuplex TEXT, lffEnabled TEXT, lffActive TEXT, "
        "noiseMarginDb REAL, dataRateKbps REAL, dslUp INTEGER, ethUp INTEGER, lffState INTEGER)",
        "CREATE INDEX ticksByTime ON ticks(time)",
        "CREATE TABLE events(time INTEGER NOT NULL, kind TEXT NOT NULL, details TEXT NOT NULL)",
        "CREATE INDEX eventsByTime ON events(time)",
        // Every field of a tick in one place, for people querying the file.
        "CREATE VIEW records AS SELECT t.time, p.name AS port, t.linkState, t.complete, "
        "u.unit, u.serialNumber, u.softwareVersion, u.articleNumber, t.uptime, u.dipSettings, "
        "u.coCpe, t.dslLinkState, t.dslDataRate, t.dslNoiseMargin, t.dslNegotiations, "
        "t.dslLinkUptime, t.ethLinkStatus, t.ethSpeed, t.ethDuplex, t.lffEnabled, t.lffActive, "
        "t.noiseMarginDb, t.dataRateKbps, t.dslUp, t.ethUp, t.lffState "
        "FROM ticks t JOIN ports p ON p.id = t.port LEFT JOIN units u ON u.id = t.unitId",
        SummariesTable(),
        nullptr,
    };
    return statements;
}

const char* SummaryColumns() {
    return "level, port, start, firstTick, lastTick, ticks, replies, missing, "
           "noiseMarginMin, noiseMarginMax, noiseMarginSum, noiseMarginCount, "
           "dataRateMin, dataRateMax, dataRateSum, dataRateCount, "
           "offlineMs, onlineMs, connectingMs, errorMs, dslUpMs, dslDownMs, dslUnknownMs, "
           "ethUpMs, ethDownMs, ethUnknownMs, lffOkMs, lffLocalDownMs, lffRemoteDownMs, "
           "lffUnknownMs, negotiations, counterAtEnd, serialAtEnd, changes, "
           "noiseMarginCounts, dataRateCounts, firstChange, lastChange";
}

const char* SummaryCountColumns() {
    // Added to a table that lacks them by the writer that opens its file;
    // a reader takes them as NULL there.
    return "changes INTEGER, noiseMarginCounts BLOB, dataRateCounts BLOB, firstChange INTEGER, "
           "lastChange INTEGER";
}

const char* SummariesTable() {
    // A row per closed bucket: level (its length in seconds: 60, 900 or
    // 14400), port id, start (UTC ms, a multiple of the length). Written in
    // the transaction of the tick that closed it, so that the rows always
    // agree with the ticks; everything before the end of a level's newest
    // bucket is summarised, the ticks after it are not yet.
    return "CREATE TABLE summaries(level INTEGER NOT NULL, port INTEGER NOT NULL, "
           "start INTEGER NOT NULL, firstTick INTEGER NOT NULL, lastTick INTEGER NOT NULL, "
           "ticks INTEGER NOT NULL, replies INTEGER NOT NULL, missing INTEGER NOT NULL, "
           "noiseMarginMin REAL, noiseMarginMax REAL, noiseMarginSum REAL NOT NULL, "
           "noiseMarginCount INTEGER NOT NULL, dataRateMin REAL, dataRateMax REAL, "
           "dataRateSum REAL NOT NULL, dataRateCount INTEGER NOT NULL, "
           "offlineMs INTEGER NOT NULL, onlineMs INTEGER NOT NULL, "
           "connectingMs INTEGER NOT NULL, errorMs INTEGER NOT NULL, "
           "dslUpMs INTEGER NOT NULL, dslDownMs INTEGER NOT NULL, dslUnknownMs INTEGER NOT NULL, "
           "ethUpMs INTEGER NOT NULL, ethDownMs INTEGER NOT NULL, ethUnknownMs INTEGER NOT NULL, "
           "lffOkMs INTEGER NOT NULL, lffLocalDownMs INTEGER NOT NULL, "
           "lffRemoteDownMs INTEGER NOT NULL, lffUnknownMs INTEGER NOT NULL, "
           "negotiations REAL NOT NULL, counterAtEnd REAL, serialAtEnd TEXT NOT NULL, "
           "changes INTEGER, noiseMarginCounts BLOB, dataRateCounts BLOB, firstChange INTEGER, "
           "lastChange INTEGER, PRIMARY KEY(level, port, start)) WITHOUT ROWID";
}

std::optional<QString> CheckPath(const QString& path, bool mustExist) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT && !mustExist)
            return std::nullopt;
        return QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // In the words the log files' rules use.
    if (S_ISLNK(st.st_mode))
        return QString("%1: is a symbolic link").arg(path);
    if (S_ISDIR(st.st_mode))
        return QString("%1: is a directory").arg(path);
    if (!S_ISREG(st.st_mode))
        return QString("%1: is not a regular file").arg(path);
    return std::nullopt;
}

Connection::Connection() {
    static std::atomic<int> next{0};
    name = QString("vkr-recording-%1").arg(next++);
}

Connection::~Connection() {
    Close();
}

bool Connection::Open(const QString& path, bool readOnly, QString* error) {
    // Qt's SQL library only recommends its SQLite driver, so a system can
    // lack it; Qt's own words for that ("Driver not loaded") say nothing of
    // what to install.
    if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
        SetError(error, QString("%1: cannot be opened: Qt's SQLite driver is missing (install "
                                "the package libqt6sql6-sqlite)")
                            .arg(path));
        return false;
    }
    db = QSqlDatabase::addDatabase("QSQLITE", name);
    // As a URI with an explicit mode, so that SQLite never creates the file:
    // the writer makes it itself, under its own rules.
    db.setDatabaseName("file:" + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
                       (readOnly ? "?mode=ro" : "?mode=rw"));
    // Both sides wait briefly for the other: a reader for a commit, the
    // writer for a reader that looks at the file while it is being set up
    // (a second recorder is kept out by the writer's own lock, not by this).
    db.setConnectOptions(readOnly
                             ? "QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"
                             : "QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000");
    if (!db.open()) {
        SetError(error, QString("%1: %2").arg(path, db.lastError().text()));
        return false;
    }
    return true;
}

void Connection::Close() {
    if (!db.isValid())
        return;
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

namespace {

std::optional<qint64> Pragma(QSqlDatabase& db, const char* name, QString* error) {
    QSqlQuery q(db);
    if (!q.exec(QString("PRAGMA %1").arg(name)) || !q.next()) {
        SetError(error, q.lastError().text());
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

} // namespace

FileKind Classify(QSqlDatabase& db, QString* error) {
    QString reason;
    const auto app = Pragma(db, "application_id", &reason);
    const auto version = Pragma(db, "user_version", &reason);
    QSqlQuery q(db);
    const bool counted = q.exec("SELECT count(*) FROM sqlite_master") && q.next();
    if (!app || !version || !counted) {
        SetError(error, counted ? reason : q.lastError().text());
        return FileKind::Foreign;
    }
    if (*app == 0 && *version == 0 && q.value(0).toLongLong() == 0)
        return FileKind::Empty;
    if (*app != kApplicationId)
        return FileKind::Foreign;
    if (*version > kSchemaVersion)
        return FileKind::Newer;
    if (*version < 1)
        return FileKind::Foreign;
    return FileKind::Ours;
}

QString Refusal(FileKind kind, const QString& path) {
    switch (kind) {
    case FileKind::Newer:
        return QString("%1: recorded by a newer VKR-Tool (schema newer than %2); update to read it")
            .arg(path)
            .arg(kSchemaVersion);
    case FileKind::Foreign:
        return QString("%1: not a VKR-Tool recording").arg(path);
    default:
        return {};
    }
}

bool HasSqliteHeader(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16) == QByteArray("SQLite format 3", 16);
}

} // namespace record

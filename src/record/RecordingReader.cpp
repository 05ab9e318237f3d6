#include "RecordingReader.h"

#include "CCom.h"
#include "Condensed.h"
#include "DiagLogic.h"
#include "Errors.h"
#include "RawQuery.h"
#include "RecordingFile.h"
#include "TextLimits.h"
#include "TickStream.h"
#include "TimeText.h"
#include "UnitReading.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace record {

// A recording opened for reading, with its small tables at hand.
struct Source {
    QString path;
    Connection conn;
    // Another's connection to read through instead (the writer's own).
    QSqlDatabase* external = nullptr;
    QSqlDatabase& Db() { return external ? *external : conn.Db(); }
    std::map<qint64, std::pair<std::string, std::string>> ports; // id: name, adapter
    std::map<qint64, UnitStatus> units;                          // id: identity fields
    // What the ticks' ids stand for; a unit's row id to its serial number's
    // id, 0 for none.
    Names names;
    std::map<qint64, std::int64_t> serialIdOf;
    std::map<std::string, std::int64_t> serialIdByText;
    std::size_t cutTexts = 0; // texts longer than kUnitTextLimit, cut while reading
};

namespace {

// A text column as the reader takes it: never more than one character past
// the limit, so that a hostile file's megabytes stay on disk; the cut itself
// (and its mark) happens in C++, where it is counted.
QString Bounded(const char* column) {
    return QString("substr(%1, 1, %2)").arg(QLatin1String(column)).arg(kUnitTextLimit + 1);
}

QString BoundedList(std::initializer_list<const char*> columns) {
    QStringList parts;
    for (const char* column : columns)
        parts << Bounded(column);
    return parts.join(", ");
}

// The column as the unit's bytes, into `out` (its storage reused), cut at
// the limit as a unit's reply is.
void AssignLatin1(std::string& out, const QVariant& v, std::size_t& cutTexts) {
    if (v.isNull()) {
        out.assign(1, '?');
        return;
    }
    const QString text = v.toString();
    const qsizetype keep = std::min<qsizetype>(text.size(), kUnitTextLimit);
    out.resize(std::size_t(keep));
    for (qsizetype i = 0; i < keep; ++i)
        out[std::size_t(i)] = char(text[i].unicode());
    if (text.size() > kUnitTextLimit) {
        // The query hands over one character past the limit, so `out` is
        // known to be cut; LimitedText puts the mark inside the limit.
        out.push_back('0');
        out = LimitedText(out);
        ++cutTexts;
    }
}

std::string Latin1(const QVariant& v, std::size_t& cutTexts) {
    std::string s;
    AssignLatin1(s, v, cutTexts);
    return s;
}

// A text of our own (a port's name, an event's words), cut at the limit.
QString Text(const QVariant& v, std::size_t& cutTexts) {
    bool cut = false;
    QString text = CutUnitText(v.toString(), &cut);
    cutTexts += cut ? 1 : 0;
    return text;
}

// SQLite's own words for a failed read, or ours where it has none.
QString ReadFailure(const QString& path, const QSqlError& e) {
    const QString text = e.text().trimmed();
    bool numeric = false;
    const int code = e.nativeErrorCode().toInt(&numeric) & 0xFF;
    // SQLITE_CORRUPT, SQLITE_NOTADB: a file cut short or overwritten.
    if (numeric && (code == 11 || code == 26))
        return QString("%1: damaged recording (%2)").arg(path, text);
    return QString("%1: %2").arg(path, text.isEmpty() ? QString("cannot be read") : text);
}

// The columns each table must have for the readers' queries; a file without
// one of them is refused by name instead of failing a query later.
bool CheckColumns(QSqlDatabase& db, const QString& path, QString* error) {
    static const std::pair<const char*, std::vector<const char*>> tables[] = {
        {"ports", {"id", "name", "adapter"}},
        {"units",
         {"id", "unit", "serialNumber", "softwareVersion", "articleNumber", "dipSettings",
          "coCpe"}},
        {"ticks",
         {"time",          "port",          "linkState",    "complete",       "unitId",
          "uptime",        "dslLinkState",  "dslDataRate",  "dslNoiseMargin", "dslNegotiations",
          "dslLinkUptime", "ethLinkStatus", "ethSpeed",     "ethDuplex",      "lffEnabled",
          "lffActive",     "noiseMarginDb", "dataRateKbps", "dslUp",          "ethUp",
          "lffState"}},
        {"events", {"time", "kind", "details"}},
    };
    QSqlQuery q(db);
    for (const auto& [table, columns] : tables) {
        if (!q.exec(QString("PRAGMA table_info(%1)").arg(QLatin1String(table)))) {
            SetError(error, ReadFailure(path, q.lastError()));
            return false;
        }
        std::set<QString> present;
        while (q.next())
            present.insert(q.value(1).toString());
        if (present.empty()) {
            SetError(error, QString("%1: damaged recording (it has no %2 table)").arg(path, table));
            return false;
        }
        for (const char* column : columns)
            if (!present.count(QLatin1String(column))) {
                SetError(error, QString("%1: damaged recording (the %2 table has no %3 column)")
                                    .arg(path, table, column));
                return false;
            }
    }
    return true;
}

std::unique_ptr<Source> OpenSource(const QString& path, QString* error) {
    auto fail = [&](const QString& reason) {
        SetError(error, reason);
        return nullptr;
    };
    if (const auto bad = CheckPath(path, true))
        return fail(*bad);
    if (!HasSqliteHeader(path))
        return fail(Refusal(FileKind::Foreign, path));
    auto source = std::make_unique<Source>();
    source->path = path;
    QString reason;
    if (!source->conn.Open(path, true, &reason))
        return fail(reason);
    const FileKind kind = Classify(source->Db(), &reason);
    // A file SQLite cannot read past its header is damaged (cut short,
    // overwritten), not someone else's.
    if (kind == FileKind::Foreign && !reason.isEmpty())
        return fail(QString("%1: damaged recording (%2)").arg(path, reason.trimmed()));
    if (kind != FileKind::Ours)
        return fail(kind == FileKind::Empty ? Refusal(FileKind::Foreign, path)
                                            : Refusal(kind, path));
    if (!CheckColumns(source->Db(), path, &reason))
        return fail(reason);
    return source;
}

// The ports and units added since the last look (all of them at first): the
// writer only ever appends to these tables, with growing ids.
bool LoadNames(Source& source, QSqlError& failure) {
    QSqlQuery q(source.Db());
    const auto newer = [](const auto& map) {
        return map.empty() ? QString() : QString(" WHERE id > %1").arg(map.rbegin()->first);
    };
    std::size_t& cut = source.cutTexts;
    if (!q.exec("SELECT id, " + BoundedList({"name", "adapter"}) + " FROM ports" +
                newer(source.ports) + " ORDER BY id")) {
        failure = q.lastError();
        return false;
    }
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        source.ports[id] = {Text(q.value(1), cut).toStdString(),
                            Text(q.value(2), cut).toStdString()};
        source.names.ports[id] = source.ports[id].first;
    }
    if (q.lastError().isValid()) {
        failure = q.lastError();
        return false;
    }
    if (!q.exec("SELECT id, " +
                BoundedList({"unit", "serialNumber", "softwareVersion", "articleNumber",
                             "dipSettings", "coCpe"}) +
                " FROM units" + newer(source.units) + " ORDER BY id")) {
        failure = q.lastError();
        return false;
    }
    while (q.next()) {
        UnitStatus& s = source.units[q.value(0).toLongLong()];
        s.unit = Latin1(q.value(1), cut);
        s.serialNumber = Latin1(q.value(2), cut);
        s.softwareVersion = Latin1(q.value(3), cut);
        s.articleNumber = Latin1(q.value(4), cut);
        s.dipSettings = Latin1(q.value(5), cut);
        s.coCpe = Latin1(q.value(6), cut);
        // Numbered 1, 2, ... as the rows first carry them, in id order (a
        // file's row ids may be any number, 0 too): every read of a file
        // gives a number the same id.
        std::string serial = TextForPeople(Trimmed(s.serialNumber));
        std::int64_t serialId = 0;
        if (!serial.empty()) {
            const std::int64_t next = std::int64_t(source.serialIdByText.size()) + 1;
            serialId = source.serialIdByText.emplace(serial, next).first->second;
            source.names.serials.emplace(serialId, std::move(serial));
        }
        source.serialIdOf[q.value(0).toLongLong()] = serialId;
    }
    failure = q.lastError();
    return !failure.isValid();
}

// The columns a Tick is made of, in the order TickOf reads them: the reply's
// texts stay on disk, only the newest complete one is read, by LatestStatus.
// The time as an integer even where a file holds text or a huge real there.
const QString kTickColumns =
    QStringLiteral(
    "CAST(time AS INTEGER), port, linkState, complete, noiseMarginDb, dataRateKbps, dslUp, "
    "ethUp, lffState, rowid, unitId, ") +
    Bounded("dslNegotiations");

// What an export reads of a tick: FillStatus's columns, not the typed ones.
const QString& ExportColumns() {
    static const QString columns =
        "CAST(time AS INTEGER), port, linkState, complete, unitId, " +
        BoundedList({"uptime", "dslLinkState", "dslDataRate", "dslNoiseMargin", "dslNegotiations",
                     "dslLinkUptime", "ethLinkStatus", "ethSpeed", "ethDuplex", "lffEnabled",
                     "lffActive"});
    return columns;
}

const QString& EventColumns() {
    static const QString columns =
        "CAST(time AS INTEGER), " + BoundedList({"kind", "details"}) + ", rowid";
    return columns;
}

// Which rows a query takes: a time range, or the rows after a row id (what a
// follower has not seen yet).
struct Rows {
    std::optional<std::int64_t> fromMs;
    std::optional<std::int64_t> toMs;
    bool after = false; // fromMs is exclusive
    std::optional<qint64> afterRowId;
};

QString RowsSql(const Rows& rows, const char* table, const QString& columns) {
    QString sql = QString("SELECT %1 FROM %2").arg(columns, QLatin1String(table));
    QStringList where;
    if (rows.fromMs)
        where << (rows.after ? "time > :from" : "time >= :from");
    if (rows.toMs)
        where << "time < :to";
    if (rows.afterRowId)
        where << "rowid > :row";
    if (!where.isEmpty())
        sql += " WHERE " + where.join(" AND ");
    return sql + " ORDER BY time, rowid";
}

bool RowsAfterQuery(Source& source, QSqlQuery& q, const Rows& rows, const char* table,
                    const QString& columns) {
    const QString sql = RowsSql(rows, table, columns);
    q = QSqlQuery(source.Db());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return false;
    if (rows.fromMs)
        q.bindValue(":from", qint64(*rows.fromMs));
    if (rows.toMs)
        q.bindValue(":to", qint64(*rows.toMs));
    if (rows.afterRowId)
        q.bindValue(":row", *rows.afterRowId);
    return q.exec();
}

// The same rows through SQLite's own interface, for the long scans.
bool RowsAfterQuery(const Rows& rows, const char* table, const QString& columns, RawQuery& q) {
    if (!q.Prepare(RowsSql(rows, table, columns)))
        return false;
    q.Exec({{":from", rows.fromMs}, {":to", rows.toMs}, {":row", rows.afterRowId}});
    return true;
}

// The complete reply of the current row, as the session announced it, into
// `s` (reused row after row: a week of ticks allocates almost nothing).
void FillStatus(Source& source, const QSqlQuery& q, UnitStatus& s) {
    if (const auto it = source.units.find(q.value(4).toLongLong()); it != source.units.end()) {
        const UnitStatus& id = it->second;
        s.unit = id.unit;
        s.serialNumber = id.serialNumber;
        s.softwareVersion = id.softwareVersion;
        s.articleNumber = id.articleNumber;
        s.dipSettings = id.dipSettings;
        s.coCpe = id.coCpe;
    }
    std::string* const fields[] = {&s.uptime,         &s.dslLinkState,    &s.dslDataRate,
                                   &s.dslNoiseMargin, &s.dslNegotiations, &s.dslLinkUptime,
                                   &s.ethLinkStatus,  &s.ethSpeed,        &s.ethDuplex,
                                   &s.lffEnabled,     &s.lffActive};
    for (int i = 0; i < 11; ++i)
        AssignLatin1(*fields[i], q.value(5 + i), source.cutTexts);
}

UnitStatus StatusOf(Source& source, const QSqlQuery& q) {
    UnitStatus s;
    FillStatus(source, q, s);
    return s;
}

// A number from the file; absent where it is none (a text such as "NaN", an
// infinity), so nothing downstream draws or prints one.
std::optional<double> Number(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// A small integer from the file (a state, a flag); absent where it is none.
std::optional<int> SmallInt(const QVariant& v) {
    const std::optional<double> d = Number(v);
    if (!d || *d < std::numeric_limits<int>::min() || *d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*d);
}

// The same of a column read through SQLite's own interface: numbers
// straight, anything else as Qt's driver hands it over.
std::optional<double> Number(const RawQuery& q, int column) {
    switch (q.KindOf(column)) {
    case RawQuery::Kind::Null:
        return std::nullopt;
    case RawQuery::Kind::Integer:
        return double(q.Int(column));
    case RawQuery::Kind::Real: {
        const double d = q.Real(column);
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    default:
        return Number(q.Value(column));
    }
}

std::optional<int> SmallInt(const RawQuery& q, int column) {
    const std::optional<double> d = Number(q, column);
    if (!d || *d < std::numeric_limits<int>::min() || *d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*d);
}

// A text column within the limit as its bytes, the way AssignLatin1 and
// Text take it: plain ASCII is the same in each of its encodings.
std::optional<std::string_view> ShortAscii(const RawQuery& q, int column) {
    const auto text = q.Ascii(column);
    if (text && text->size() <= std::size_t(kUnitTextLimit))
        return text;
    return std::nullopt;
}

void AssignLatin1(std::string& out, const RawQuery& q, int column, std::size_t& cutTexts) {
    if (const auto text = ShortAscii(q, column))
        out.assign(*text);
    else
        AssignLatin1(out, q.Value(column), cutTexts);
}

std::string Text(const RawQuery& q, int column, std::size_t& cutTexts) {
    if (const auto text = ShortAscii(q, column))
        return std::string(*text);
    return Text(q.Value(column), cutTexts).toStdString();
}

// A typed column as the reading would have taken it: a file an older
// version wrote may hold a value no unit can mean (1e308 dB), which would
// turn every chart and summary of the file into nonsense.
std::optional<double> Within(std::optional<double> value, double low, double high) {
    if (value && !(*value >= low && *value <= high))
        return std::nullopt;
    return value;
}

// A row of kTickColumns as a Tick.
Tick TickOf(Source& source, const RawQuery& q) {
    Tick t;
    t.timeMs = q.Int(0);
    t.portId = q.Int(1);
    t.linkState = SmallInt(q, 2).value_or(0);
    t.complete = SmallInt(q, 3).value_or(0) != 0;
    t.noiseMarginDb = Within(Number(q, 4), -kMaxNoiseMarginDb, kMaxNoiseMarginDb);
    t.dataRateKbps = Within(Number(q, 5), 0, kMaxDataRateKbps);
    if (const auto up = SmallInt(q, 6))
        t.dslUp = *up != 0;
    if (const auto up = SmallInt(q, 7))
        t.ethUp = *up != 0;
    t.lffState = SmallInt(q, 8);
    if (t.complete) {
        if (const auto it = source.serialIdOf.find(q.Int(10)); it != source.serialIdOf.end())
            t.serialId = it->second;
        // A counter as the reading takes one: a number, 0 or more.
        if (!q.IsNull(11)) {
            std::string text;
            AssignLatin1(text, q, 11, source.cutTexts);
            const std::optional<double> n = FieldNumber(text);
            if (n && *n >= 0 && *n <= kMaxCount)
                t.negotiations = n;
        }
    }
    return t;
}

// The newest complete reply, in the order the ticks are read (time, then
// rowid): one row instead of every tick's texts.
bool LatestStatus(Source& source, std::optional<UnitStatus>& latest, QSqlError& failure) {
    QSqlQuery q(source.Db());
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT %1 FROM ticks WHERE complete AND time BETWEEN %2 AND %3 "
                        "ORDER BY time DESC, rowid DESC LIMIT 1")
                    .arg(ExportColumns())
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs))) {
        failure = q.lastError();
        return false;
    }
    if (q.next())
        latest = StatusOf(source, q);
    failure = q.lastError();
    return !failure.isValid();
}

// Where a read stopped: the last row id of each table, for a follower.
struct Seen {
    qint64 tickRow = 0;
    qint64 eventRow = 0;
};

// Reads the ticks and the events `rows` selects, in one read transaction so
// that both tables show the same moment of a file still being written.
bool ReadAll(Source& source, const Rows& tickRows, const Rows& eventRows, std::vector<Tick>& ticks,
             std::vector<Event>& events, std::optional<UnitStatus>* latest, std::string* port,
             Seen* seen, QString* error) {
    QSqlDatabase& db = source.Db();
    QSqlError failure;
    const auto fail = [&] {
        SetError(error, ReadFailure(source.path, failure));
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        failure = db.lastError();
        return fail();
    }
    if (!LoadNames(source, failure))
        return fail();
    {
        QSqlQuery q(db);
        const auto queryFailed = [&] {
            failure = q.lastError();
            return fail();
        };
        if (!tickRows.fromMs && !tickRows.afterRowId) {
            // One allocation for a week of ticks instead of a doubling series.
            if (!q.exec("SELECT count(*) FROM ticks"))
                return queryFailed();
            if (q.next())
                ticks.reserve(ticks.size() + std::size_t(q.value(0).toLongLong()));
        }
        if (latest && !LatestStatus(source, *latest, failure))
            return fail();
        RawQuery raw(db);
        const auto rawFailed = [&] {
            failure = raw.LastError();
            return fail();
        };
        if (!RowsAfterQuery(tickRows, "ticks", kTickColumns, raw))
            return rawFailed();
        qint64 latestPort = -1;
        while (raw.Next()) {
            if (seen)
                seen->tickRow = std::max<qint64>(seen->tickRow, raw.Int(9));
            if (!InTimeRange(raw.Int(0)))
                continue;
            ticks.push_back(TickOf(source, raw));
            latestPort = ticks.back().portId;
        }
        if (raw.LastError().isValid())
            return rawFailed();
        if (port && latestPort >= 0)
            *port = source.names.Port(latestPort);
        if (!RowsAfterQuery(eventRows, "events", EventColumns(), raw))
            return rawFailed();
        while (raw.Next()) {
            if (seen)
                seen->eventRow = std::max<qint64>(seen->eventRow, raw.Int(3));
            if (!InTimeRange(raw.Int(0)))
                continue;
            events.push_back(
                {raw.Int(0), Text(raw, 1, source.cutTexts), Text(raw, 2, source.cutTexts)});
        }
        if (raw.LastError().isValid())
            return rawFailed();
    }
    // A read transaction ends without writing anything; its end cannot fail
    // the read.
    db.commit();
    return true;
}

// A line break inside a value as one space: every cell stays on its row's
// line, for spreadsheets and line tools alike.
template <class Text> Text OnOneLine(Text value) {
    std::size_t to = 0;
    for (std::size_t i = 0; i < std::size_t(value.size()); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < std::size_t(value.size()) && value[i + 1] == '\n')
            continue; // CR LF is one break
        value[to++] = c == '\r' || c == '\n' ? ' ' : c;
    }
    value.resize(to);
    return value;
}

void AppendCsvCell(QByteArray& line, const QByteArray& text) {
    const QByteArray value = OnOneLine(text);
    if (value.contains(',') || value.contains('"')) {
        QByteArray quoted = value;
        quoted.replace("\"", "\"\"");
        line += '"' + quoted + '"';
    } else {
        line += value;
    }
}

// A value in the unit's bytes as a CSV cell in UTF-8. An export is for
// programs and keeps control characters as sent, but for line breaks; texts
// for people go through TextForPeople (UnitStatus.h) instead.
void AppendCsvLatin1(QByteArray& line, const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos)
        return AppendCsvLatin1(line, OnOneLine(text));
    const std::string& value = text;
    // Quoting is decided once, before either way of copying the bytes.
    const bool quote = value.find_first_of(",\"") != std::string::npos;
    if (!quote) {
        // Plain ASCII is its own UTF-8: copied whole, as most values are.
        if (std::all_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            line.append(value.data(), qsizetype(value.size()));
        else
            AppendLatin1AsUtf8(line, value, false);
        return;
    }
    // A quote inside a quoted cell is doubled.
    line += '"';
    std::size_t from = 0;
    for (std::size_t q; (q = value.find('"', from)) != std::string::npos; from = q + 1) {
        AppendLatin1AsUtf8(line, std::string_view(value).substr(from, q + 1 - from), false);
        line += '"';
    }
    AppendLatin1AsUtf8(line, std::string_view(value).substr(from), false);
    line += '"';
}

// Where each of DiagKeys' values comes from: a field of the reading (0..16)
// or one of the Ethernet page's words (kWord + 0..4).
constexpr int kWord = 100;
const std::vector<int>& DiagPlan() {
    static const std::vector<int> plan = [] {
        static const char* const words[] = {"ethLinkStatusText", "ethSpeedText", "ethDuplexText",
                                            "lffEnabledText", "lffActiveText"};
        std::vector<int> p;
        for (const std::string& key : DiagKeys()) {
            for (std::size_t i = 0; i < kUnitStatusFields.size(); ++i)
                if (key == kUnitStatusFields[i].name)
                    p.push_back(int(i));
            for (int w = 0; w < 5; ++w)
                if (key == words[w])
                    p.push_back(kWord + w);
        }
        return p;
    }();
    return plan;
}

// The values of one complete reply in DiagKeys' order, without copies:
// pointers into `r` and `w`, null where absent.
void DiagPointers(const UnitReading& r, const EthWords& w, std::vector<const std::string*>& out) {
    const std::string* const words[] = {&w.linkState, &w.dataRate, &w.duplex, &w.lffEnabled,
                                        &w.lffStatus};
    out.clear();
    for (const int from : DiagPlan()) {
        if (from >= kWord)
            out.push_back(words[from - kWord]);
        else
            out.push_back(r.clean[std::size_t(from)] ? &*r.clean[std::size_t(from)] : nullptr);
    }
}

} // namespace

Follower::Follower() = default;
Follower::~Follower() = default;

std::optional<Recording> Follower::Open(const QString& path, QString* error) {
    source = OpenSource(path, error);
    if (!source)
        return std::nullopt;
    // Taken before the read: a commit that lands during it shows up as a
    // change at the next look, never as none.
    dataVersion = DataVersion();
    Recording r;
    r.path = path;
    std::optional<UnitStatus> latest;
    Seen seen;
    if (!ReadAll(*source, {}, {}, r.ticks, r.events, &latest, &r.port, &seen, error)) {
        source.reset();
        return std::nullopt;
    }
    tickRow = seen.tickRow;
    eventRow = seen.eventRow;
    for (const auto& [id, port] : source->ports)
        if (port.first == r.port)
            r.adapter = port.second;
    if (latest)
        r.latest = ReadUnit(*latest);
    r.names = source->names;
    r.cutTexts = source->cutTexts;
    return r;
}

std::optional<std::int64_t> Follower::DataVersion() {
    QSqlQuery q(source->Db());
    if (!q.exec("PRAGMA data_version") || !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

std::optional<Increment> Follower::Poll(QString* error) {
    if (!source) {
        SetError(error, "no recording is open");
        return std::nullopt;
    }
    const std::optional<std::int64_t> version = DataVersion();
    if (version && version == dataVersion)
        return Increment{};
    Increment inc;
    Seen seen{tickRow, eventRow};
    const std::size_t cutBefore = source->cutTexts;
    Rows ticks, events;
    ticks.afterRowId = tickRow;
    events.afterRowId = eventRow;
    if (!ReadAll(*source, ticks, events, inc.ticks, inc.events, nullptr, nullptr, &seen, error))
        return std::nullopt;
    tickRow = seen.tickRow;
    eventRow = seen.eventRow;
    dataVersion = version;
    inc.names = source->names;
    inc.cutTexts = source->cutTexts - cutBefore;
    return inc;
}

std::optional<Recording> LoadRecording(const QString& path, QString* error) {
    Follower follower;
    return follower.Open(path, error);
}

std::optional<Increment> LoadSince(const QString& path, std::int64_t afterMs, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return std::nullopt;
    Increment inc;
    Rows rows;
    rows.fromMs = afterMs;
    rows.after = true;
    if (!ReadAll(*source, rows, rows, inc.ticks, inc.events, nullptr, nullptr, nullptr, error))
        return std::nullopt;
    inc.names = source->names;
    inc.cutTexts = source->cutTexts;
    return inc;
}

const std::vector<std::string>& DiagKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const UnitStatusField& f : kUnitStatusFields)
            k.emplace_back(f.name);
        for (const char* word : {"ethLinkStatusText", "ethSpeedText", "ethDuplexText",
                                 "lffEnabledText", "lffActiveText"})
            k.emplace_back(word);
        // A JSON object prints its keys sorted.
        std::sort(k.begin(), k.end());
        return k;
    }();
    return keys;
}

std::vector<std::optional<std::string>> DiagValues(const UnitStatus& status) {
    const UnitReading r = ReadUnit(status);
    const EthWords words = TranslateEth(r);
    std::vector<const std::string*> pointers;
    DiagPointers(r, words, pointers);
    std::vector<std::optional<std::string>> values;
    for (const std::string* v : pointers)
        values.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
    return values;
}

namespace {

// The CSV's columns after the time: a diag key, or one of the tick's own.
struct CsvColumn {
    const char* key;
    const char* unit; // null where the value has none
};
constexpr const char* kLinkStateColumn = "linkState";
constexpr const char* kPortColumn = "port";
constexpr CsvColumn kCsvColumns[] = {
    {kLinkStateColumn, nullptr},
    {"dslLinkState", nullptr},
    {"dslNoiseMargin", "dB"},
    {"dslDataRate", "kbit/s"},
    {"dslNegotiations", nullptr},
    {"dslLinkUptime", "s"},
    {"ethLinkStatus", nullptr},
    {"ethLinkStatusText", nullptr},
    {"ethSpeed", nullptr},
    {"ethSpeedText", "Mbit/s"},
    {"ethDuplex", nullptr},
    {"ethDuplexText", nullptr},
    {"lffEnabled", nullptr},
    {"lffEnabledText", nullptr},
    {"lffActive", nullptr},
    {"lffActiveText", nullptr},
    {"unit", nullptr},
    {"serialNumber", nullptr},
    {"softwareVersion", nullptr},
    {"articleNumber", nullptr},
    {"dipSettings", nullptr},
    {"coCpe", nullptr},
    {"uptime", "s"},
    {kPortColumn, nullptr},
};
constexpr int kLinkStateSource = -1;
constexpr int kPortSource = -2;

// Where each CSV column's value comes from: an index into DiagKeys' values,
// or one of the k...Source marks.
const std::vector<int>& CsvSources() {
    static const std::vector<int> sources = [] {
        std::vector<int> out;
        for (const CsvColumn& c : kCsvColumns) {
            if (c.key == kLinkStateColumn) {
                out.push_back(kLinkStateSource);
            } else if (c.key == kPortColumn) {
                out.push_back(kPortSource);
            } else {
                const auto& keys = DiagKeys();
                out.push_back(int(std::find(keys.begin(), keys.end(), c.key) - keys.begin()));
            }
        }
        return out;
    }();
    return sources;
}

// The DiagKeys indices of the values a unit sends as placeholders (0.0)
// while its DSL link is down: no measurement, so the CSV leaves them empty.
bool PlaceholderWhileDslDown(int source) {
    static const std::vector<int> placeholders = [] {
        const auto& keys = DiagKeys();
        std::vector<int> out;
        for (const char* key : {"dslNoiseMargin", "dslDataRate"})
            out.push_back(int(std::find(keys.begin(), keys.end(), key) - keys.begin()));
        return out;
    }();
    return std::find(placeholders.begin(), placeholders.end(), source) != placeholders.end();
}

// The events after which the unit was away or nothing was recorded until
// the next tick: a chart of the export breaks there.
constexpr const char* kBreakKinds[] = {kind::kDropped, kind::kWaiting, kind::kStopped,
                                       kind::kGap,     kind::kNoUnit,  kind::kOpenFailed};
// Without such an event, a pause this long, and three times the spacing of
// the ticks before it, is a break too (a machine asleep, a process stopped);
// the first spacing sets the pace (a slow poll is no break).
constexpr std::int64_t kBreakMinMs = 10'000;

// The first and the last time of the ticks and the events within InTimeRange.
bool ReadSpan(Source& source, std::optional<TimeSpan>& span, QSqlError& failure) {
    QSqlQuery q(source.Db());
    // Each bound on its own: the time index answers it at once, where one
    // over both tables read every row of a year.
    const QString within =
        QString(" WHERE time BETWEEN %1 AND %2").arg(kEarliestTimeMs).arg(kLatestTimeMs);
    QStringList bounds;
    for (const char* table : {"ticks", "events"})
        for (const char* bound : {"min", "max"})
            bounds << QString("(SELECT %1(time) FROM %2%3)").arg(bound, table, within);
    if (!q.exec("SELECT " + bounds.join(", "))) {
        failure = q.lastError();
        return false;
    }
    span.reset();
    if (q.next()) {
        for (int i = 0; i < 4; i += 2) {
            if (q.value(i).isNull())
                continue;
            const TimeSpan found{q.value(i).toLongLong(), q.value(i + 1).toLongLong()};
            span = span ? TimeSpan{std::min(span->firstMs, found.firstMs),
                                   std::max(span->lastMs, found.lastMs)}
                        : found;
        }
    }
    failure = q.lastError();
    return !failure.isValid();
}

// The times of the break events `rows` selects, oldest first.
bool ReadBreaks(Source& source, const Rows& rows, std::vector<std::int64_t>& breaks,
                QSqlError& failure) {
    QStringList kinds;
    for (const char* k : kBreakKinds)
        kinds << QString("'%1'").arg(QLatin1String(k));
    QString sql =
        "SELECT CAST(time AS INTEGER) FROM events WHERE kind IN (" + kinds.join(',') + ")";
    if (rows.fromMs)
        sql += " AND time >= :from";
    if (rows.toMs)
        sql += " AND time < :to";
    sql += " ORDER BY time";
    QSqlQuery q(source.Db());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        failure = q.lastError();
        return false;
    }
    if (rows.fromMs)
        q.bindValue(":from", qint64(*rows.fromMs));
    if (rows.toMs)
        q.bindValue(":to", qint64(*rows.toMs));
    if (!q.exec()) {
        failure = q.lastError();
        return false;
    }
    while (q.next())
        breaks.push_back(q.value(0).toLongLong());
    failure = q.lastError();
    return !failure.isValid();
}

} // namespace

QByteArray CsvZoneName(bool utc) {
    if (utc)
        return "UTC";
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? QByteArray("local time") : id;
}

namespace {

// Why a range selected nothing, with what the recording does cover.
QString NothingIn(const ExportOptions& options, const std::optional<TimeSpan>& span,
                  const QTimeZone* zone) {
    const auto at = [zone](std::int64_t ms) { return TimeText(ms, TimeStyle::Readable, zone); };
    QString text = options.events ? "no events" : "no ticks";
    if (options.fromMs)
        text += " from " + at(*options.fromMs);
    if (options.toMs)
        text += (options.fromMs ? " up to " : " before ") + at(*options.toMs);
    if (!span)
        return text + "; the recording holds nothing";
    return text +
           QString("; the recording runs from %1 to %2").arg(at(span->firstMs), at(span->lastMs));
}

} // namespace

const std::vector<std::string>& CsvTickColumns() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const CsvColumn& c : kCsvColumns)
            out.push_back(c.unit ? std::string(c.key) + " (" + c.unit + ")" : std::string(c.key));
        return out;
    }();
    return names;
}

std::optional<TimeSpan> RecordedSpan(const QString& path, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return std::nullopt;
    std::optional<TimeSpan> span;
    QSqlError failure;
    if (!ReadSpan(*source, span, failure)) {
        if (error)
            *error = ReadFailure(path, failure);
        return std::nullopt;
    }
    if (error)
        error->clear();
    return span;
}

bool Export(const QString& path, const ExportOptions& options,
            const std::function<bool(const QByteArray&)>& out, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return false;
    const bool csv = options.format == ExportOptions::Format::Csv;
    static const QTimeZone utcZone = QTimeZone::utc();
    const QTimeZone* const zone = options.utc ? &utcZone : nullptr;
    const TimeStyle timeStyle = csv ? TimeStyle::Spreadsheet : TimeStyle::Iso;
    const bool breaksWanted = csv && !options.events;
    // One read transaction: the names and the rows of the same moment.
    QSqlDatabase& db = source->Db();
    QSqlError failure;
    Rows rows;
    rows.fromMs = options.fromMs;
    rows.toMs = options.toMs;
    std::vector<std::int64_t> breaks;
    QSqlQuery q;
    const bool ran = db.transaction() && LoadNames(*source, failure) &&
                     (!breaksWanted || ReadBreaks(*source, rows, breaks, failure)) &&
                     (options.events ? RowsAfterQuery(*source, q, rows, "events", EventColumns())
                                     : RowsAfterQuery(*source, q, rows, "ticks", ExportColumns()));
    if (!ran) {
        SetError(error, ReadFailure(path, failure.isValid()         ? failure
                                          : q.lastError().isValid() ? q.lastError()
                                                                    : db.lastError()));
        return false;
    }
    // Pieces of about 64 KiB: a week of ticks streams in constant memory.
    constexpr qsizetype kPiece = 65536;
    QByteArray buffer;
    buffer.reserve(2 * kPiece);
    auto flush = [&](bool force) {
        if (buffer.size() < kPiece && !force)
            return true;
        const bool ok = buffer.isEmpty() || out(buffer);
        buffer.resize(0); // keeps the storage
        return ok;
    };
    if (csv) {
        buffer += "time (" + CsvZoneName(options.utc) + ')';
        if (options.events) {
            buffer += ",kind,details\n";
        } else {
            for (const std::string& name : CsvTickColumns())
                buffer += ',' + QByteArray::fromStdString(name);
            buffer += '\n';
        }
    }
    UnitStatus status;
    std::vector<const std::string*> values;
    const std::vector<int>& sources = CsvSources();
    char time[64];
    std::size_t written = 0;
    // The tick before, and the spacing of the ticks before it, for the breaks.
    std::optional<std::int64_t> lastTickMs;
    std::int64_t spacingMs = 0;
    std::size_t nextBreak = 0;
    // A row of empty values at `ms`: the time alone.
    const auto emptyRow = [&](std::int64_t ms) {
        buffer.append(time, FormatTime(ms, timeStyle, time, sizeof time, zone));
        buffer += QByteArray(qsizetype(std::size(kCsvColumns)), ',');
        buffer += '\n';
    };
    while (q.next()) {
        const std::int64_t ms = q.value(0).toLongLong();
        ++written;
        if (breaksWanted) {
            // The first break event since the tick before, else a long pause.
            std::optional<std::int64_t> breakMs;
            for (; nextBreak < breaks.size() && breaks[nextBreak] < ms; ++nextBreak)
                if (!breakMs && lastTickMs && breaks[nextBreak] >= *lastTickMs)
                    breakMs = breaks[nextBreak];
            const bool timed = lastTickMs && InTimeRange(*lastTickMs) && InTimeRange(ms);
            const std::int64_t pauseMs = timed ? ms - *lastTickMs : 0;
            if (!breakMs && timed && spacingMs > 0 &&
                pauseMs > std::max(kBreakMinMs, 3 * spacingMs))
                breakMs = *lastTickMs + std::max<std::int64_t>(spacingMs, 1);
            if (breakMs)
                emptyRow(*breakMs);
            else if (timed)
                spacingMs = pauseMs;
            lastTickMs = ms;
        }
        const int timeLength = FormatTime(ms, timeStyle, time, sizeof time, zone);
        if (options.events) {
            const QString kind = Text(q.value(1), source->cutTexts);
            const QString details = Text(q.value(2), source->cutTexts);
            if (csv) {
                buffer.append(time, timeLength);
                buffer += ',';
                AppendCsvCell(buffer, kind.toUtf8());
                buffer += ',';
                AppendCsvCell(buffer, details.toUtf8());
                buffer += '\n';
            } else {
                QJsonObject o{{"time", QString::fromLatin1(time, timeLength)},
                              {"kind", kind},
                              {"details", details}};
                buffer += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
            }
        } else {
            const bool complete = q.value(3).toBool();
            values.assign(DiagKeys().size(), nullptr);
            std::optional<UnitReading> reading;
            std::optional<EthWords> words;
            if (complete) {
                FillStatus(*source, q, status);
                reading = ReadUnit(status);
                words = TranslateEth(*reading);
                DiagPointers(*reading, *words, values);
            }
            if (csv) {
                // A chart of the CSV breaks where DSL was down instead of
                // drawing the unit's placeholder zeros as a measured fall.
                const bool dslDown = reading && reading->dslUp == false;
                buffer.append(time, timeLength);
                for (const int from : sources) {
                    buffer += ',';
                    if (dslDown && PlaceholderWhileDslDown(from)) {
                        continue;
                    } else if (from == kLinkStateSource) {
                        buffer += LinkStateWord(SmallInt(q.value(2)).value_or(0));
                    } else if (from == kPortSource) {
                        const auto port = source->ports.find(q.value(1).toLongLong());
                        if (port != source->ports.end())
                            AppendCsvCell(buffer, QByteArray::fromStdString(port->second.first));
                    } else if (values[std::size_t(from)]) {
                        AppendCsvLatin1(buffer, *values[std::size_t(from)]);
                    }
                }
                buffer += '\n';
            } else {
                QJsonObject o{{"time", QString::fromLatin1(time, timeLength)}};
                for (std::size_t i = 0; i < values.size(); ++i)
                    o.insert(QString::fromStdString(DiagKeys()[i]),
                             values[i] ? QJsonValue(QString::fromLatin1(
                                             values[i]->data(), qsizetype(values[i]->size())))
                                       : QJsonValue(QJsonValue::Null));
                buffer += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
            }
        }
        if (!flush(false))
            return false;
    }
    if (q.lastError().isValid()) {
        SetError(error, ReadFailure(path, q.lastError()));
        return false;
    }
    if (written == 0 && (options.fromMs || options.toMs)) {
        // Nothing written yet: the header stayed in the buffer.
        std::optional<TimeSpan> span;
        QSqlError spanFailure;
        ReadSpan(*source, span, spanFailure);
        if (error)
            *error = NothingIn(options, span, zone);
        return false;
    }
    return flush(true);
}

namespace {

// A recording's events in time order, one at a time, as the readers take
// them.
struct EventCursor {
    explicit EventCursor(Source& s) : source(s), q(s.Db()) {}
    bool Open() { return RowsAfterQuery({}, "events", EventColumns(), q); }
    void Next() {
        have = false;
        while (q.Next()) {
            if (!InTimeRange(q.Int(0)))
                continue;
            event.timeMs = q.Int(0);
            event.kind = Text(q, 1, source.cutTexts);
            event.details = Text(q, 2, source.cutTexts);
            have = true;
            return;
        }
    }
    Source& source;
    RawQuery q;
    Event event;
    bool have = false;
};

// The head's latest reply and span; its count of ticks is the caller's.
bool ReadHead(Source& source, RecordingHead& head, QSqlError& failure) {
    std::optional<UnitStatus> latest;
    if (!LatestStatus(source, latest, failure) || !ReadSpan(source, head.span, failure))
        return false;
    if (latest)
        head.latest = ReadUnit(*latest);
    return true;
}

// The head's port (of the newest tick read), its adapter and the texts cut.
void EndHead(Source& source, RecordingHead& head, const std::string& port) {
    head.port = port;
    for (const auto& [id, p] : source.ports)
        if (p.first == head.port)
            head.adapter = p.second;
    head.names = source.names;
    head.cutTexts = source.cutTexts;
}

} // namespace

bool StreamRecording(const QString& path, RecordingHead* head,
                     const std::function<bool(const Event*, const Tick*)>& row, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return false;
    QSqlDatabase& db = source->Db();
    QSqlError failure;
    const auto fail = [&] {
        SetError(error, ReadFailure(source->path, failure));
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        failure = db.lastError();
        return fail();
    }
    if (!LoadNames(*source, failure))
        return fail();
    if (head) {
        if (!ReadHead(*source, *head, failure))
            return fail();
        QSqlQuery count(db);
        if (!count.exec(QString("SELECT count(*) FROM ticks WHERE CAST(time AS INTEGER) "
                                "BETWEEN %1 AND %2")
                            .arg(kEarliestTimeMs)
                            .arg(kLatestTimeMs))) {
            failure = count.lastError();
            return fail();
        }
        if (count.next())
            head->ticks = std::size_t(count.value(0).toLongLong());
    }
    // Two cursors on one connection, merged as the facts take the rows.
    RawQuery ticks(db);
    EventCursor events(*source);
    if (!RowsAfterQuery({}, "ticks", kTickColumns, ticks)) {
        failure = ticks.LastError();
        return fail();
    }
    if (!events.Open()) {
        failure = events.q.LastError();
        return fail();
    }
    qint64 latestPort = -1;
    Tick tick;
    const auto nextTick = [&] {
        while (ticks.Next()) {
            if (!InTimeRange(ticks.Int(0)))
                continue;
            tick = TickOf(*source, ticks);
            latestPort = tick.portId;
            return true;
        }
        return false;
    };
    bool haveTick = nextTick();
    events.Next();
    bool more = true;
    while (more && (haveTick || events.have)) {
        if (events.have && (!haveTick || EventBeforeTick(events.event, tick.timeMs))) {
            more = row(&events.event, nullptr);
            events.Next();
        } else {
            more = row(nullptr, &tick);
            haveTick = nextTick();
        }
    }
    for (RawQuery* q : {&ticks, &events.q})
        if (q->LastError().isValid()) {
            failure = q->LastError();
            return fail();
        }
    ticks.Finish();
    events.q.Finish();
    db.commit();
    if (head)
        EndHead(*source, *head, source->names.Port(latestPort));
    return true;
}

bool StreamCondensed(const QString& path, RecordingHead* head, std::vector<std::int64_t> cuts,
                     std::size_t condenseAbove,
                     const std::function<bool(const Event*, const Tick*, const Stretch*)>& row,
                     QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return false;
    QSqlDatabase& db = source->Db();
    QSqlError failure;
    const auto fail = [&] {
        SetError(error, ReadFailure(source->path, failure));
        db.rollback();
        return false;
    };
    const auto failWith = [&](const QString& reason) {
        SetError(error, QString("%1: %2").arg(source->path, reason));
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        failure = db.lastError();
        return fail();
    }
    QString reason;
    const std::optional<bool> usable = CondensedTicks::Usable(db, &reason);
    if (!usable)
        return failWith(reason);
    CondensedTicks ticks(db, path, std::move(cuts));
    std::optional<std::int64_t> count;
    if (*usable) {
        count = ticks.CountTicks(&reason);
        if (!count)
            return failWith(reason);
    }
    if (!count || std::size_t(*count) <= condenseAbove) {
        // Summaries without the counts (or none), or few ticks: every tick.
        db.rollback();
        return StreamRecording(
            path, head, [&](const Event* e, const Tick* t) { return row(e, t, nullptr); }, error);
    }
    if (!LoadNames(*source, failure))
        return fail();
    if (head) {
        if (!ReadHead(*source, *head, failure))
            return fail();
        head->ticks = std::size_t(*count);
    }
    EventCursor events(*source);
    if (!events.Open()) {
        failure = events.q.LastError();
        return fail();
    }
    events.Next();
    bool more = true;
    std::int64_t port = -1;
    const bool read = ticks.Read(
        [&](const Tick* tick, const Stretch* stretch) {
            // The events among a stretch's ticks change nothing the facts
            // read: they go before it.
            const std::int64_t at = tick ? tick->timeMs : stretch->LastMs();
            while (more && events.have && EventBeforeTick(events.event, at)) {
                more = row(&events.event, nullptr, nullptr);
                events.Next();
            }
            if (more)
                more = row(nullptr, tick, stretch);
            port = tick ? tick->portId : stretch->rows.back().portId;
            return more;
        },
        &reason);
    if (!read)
        return failWith(reason);
    while (more && events.have) {
        more = row(&events.event, nullptr, nullptr);
        events.Next();
    }
    if (events.q.LastError().isValid()) {
        failure = events.q.LastError();
        return fail();
    }
    events.q.Finish();
    db.commit();
    if (head)
        EndHead(*source, *head, source->names.Port(port));
    return true;
}

std::optional<Summary> SummarizeFile(const QString& path, std::optional<std::int64_t> fromMs,
                                     std::optional<std::int64_t> toMs, std::size_t keep,
                                     QString* error) {
    RecordingHead head;
    std::optional<SummaryBuilder> builder;
    bool stoppedEarly = false;
    std::vector<std::int64_t> cuts;
    for (const auto& at : {fromMs, toMs})
        if (at)
            cuts.push_back(*at);
    const bool read = StreamCondensed(
        path, &head, std::move(cuts), 0,
        [&](const Event* event, const Tick* tick, const Stretch* stretch) {
            if (!builder)
                builder.emplace(head.span->firstMs, head.span->lastMs, fromMs, toMs, keep);
            if (event)
                builder->Add(*event);
            else if (tick)
                builder->Add(*tick);
            else
                builder->Add(*stretch);
            stoppedEarly = builder->Settled();
            return !stoppedEarly;
        },
        error);
    if (!read)
        return std::nullopt;
    if (!builder)
        return Summarize(Recording{}, fromMs, toMs);
    Summary summary = builder->Finish(head.names);
    if (stoppedEarly) {
        // Deleting older ticks is said of the whole file, also after the
        // window the rows were read up to.
        Browser browser;
        if (!browser.Open(path, error))
            return std::nullopt;
        const auto retention =
            browser.LastEventBefore(kLatestTimeMs + 1, {kind::kRetention}, error);
        if (!retention)
            return std::nullopt;
        if (*retention)
            summary.ticksKept = (*retention)->details;
    }
    return summary;
}

bool ExportCsv(const QString& path, std::optional<std::int64_t> fromMs,
               std::optional<std::int64_t> toMs, const std::function<bool(const QByteArray&)>& out,
               QString* error) {
    ExportOptions options;
    options.fromMs = fromMs;
    options.toMs = toMs;
    return Export(path, options, out, error);
}

} // namespace record

namespace record {

TickStream::TickStream(QSqlDatabase& db, const QString& path) : source(std::make_unique<Source>()) {
    source->path = path;
    source->external = &db;
}

TickStream::~TickStream() = default;

const Names& TickStream::NamesRead() const {
    return source->names;
}

bool TickStream::Read(const TickQuery& query, const std::function<bool(const TickRow&)>& each,
                      QString* error) {
    QStringList where;
    if (query.fromMs)
        where << "time >= :from";
    if (query.toMs)
        where << "time < :to";
    if (query.after)
        where << "time >= :keyTime AND (time > :keyTime OR rowid > :keyRow)";
    if (query.rowid)
        where << "rowid = :row";
    // The same positions: the columns left out read as NULL.
    static const QString kStateColumns =
        QStringLiteral("CAST(time AS INTEGER), port, NULL, complete, NULL, NULL, dslUp, NULL, "
                       "NULL, rowid, unitId, ") +
        Bounded("dslNegotiations");
    QString sql = "SELECT " + (query.stateOnly ? kStateColumns : kTickColumns) + " FROM ticks";
    if (!where.isEmpty())
        sql += " WHERE " + where.join(" AND ");
    sql += " ORDER BY time, rowid";
    if (query.limit)
        sql += " LIMIT :limit";
    // Prepared once per shape: the writer reads its every tick back.
    std::unique_ptr<RawQuery>& prepared = statements[sql];
    if (!prepared) {
        prepared = std::make_unique<RawQuery>(source->Db());
        if (!prepared->Prepare(sql)) {
            SetError(error, ReadFailure(source->path, prepared->LastError()));
            prepared.reset();
            return false;
        }
    }
    RawQuery& q = *prepared;
    q.Exec({{":from", query.fromMs},
            {":to", query.toMs},
            {":keyTime", query.after ? std::optional(query.after->first) : std::nullopt},
            {":keyRow", query.after ? std::optional(query.after->second) : std::nullopt},
            {":row", query.rowid},
            {":limit", query.limit}});
    const auto failed = [&](const QSqlError& e) {
        SetError(error, ReadFailure(source->path, e));
        q.Finish();
        return false;
    };
    // The names are read when a row needs one not known yet: once per read
    // at most, since the rows it sees were all written before it.
    bool reloaded = false;
    TickRow row;
    while (q.Next()) {
        row.rowid = q.Int(9);
        const bool complete = SmallInt(q, 3).value_or(0) != 0;
        const bool known = source->ports.count(q.Int(1)) &&
                           (!complete || q.IsNull(10) || source->units.count(q.Int(10)));
        if (!known && !reloaded) {
            QSqlError failure;
            if (!LoadNames(*source, failure))
                return failed(failure);
            reloaded = true;
        }
        row.tick = TickOf(*source, q);
        if (!each(row)) {
            q.Finish();
            return true;
        }
    }
    if (q.LastError().isValid())
        return failed(q.LastError());
    q.Finish();
    return true;
}

} // namespace record

namespace record {

Browser::Browser() = default;
Browser::~Browser() = default;

bool Browser::Open(const QString& path, QString* error) {
    source = OpenSource(path, error);
    dataVersion.reset();
    return bool(source);
}

QSqlDatabase& Browser::Db() {
    return source->Db();
}

const QString& Browser::Path() const {
    return source->path;
}

bool Browser::Changed() {
    QSqlQuery q(source->Db());
    if (!q.exec("PRAGMA data_version") || !q.next())
        return true;
    const std::int64_t now = q.value(0).toLongLong();
    const bool changed = dataVersion != now;
    dataVersion = now;
    return changed;
}

std::optional<Head> Browser::ReadHead(QString* error) {
    QSqlDatabase& db = source->Db();
    QSqlError failure;
    const auto fail = [&] {
        SetError(error, ReadFailure(source->path, failure));
        db.rollback();
        return std::nullopt;
    };
    // One read transaction: the head describes one moment of a live file.
    if (!db.transaction()) {
        failure = db.lastError();
        return fail();
    }
    const std::size_t cutBefore = source->cutTexts;
    Head head;
    head.path = source->path;
    std::optional<UnitStatus> latest;
    if (!LoadNames(*source, failure) || !LatestStatus(*source, latest, failure))
        return fail();
    // Each end of each table from its time index: a few pages, however many
    // rows (a min() over the union of both would read them all).
    QSqlQuery ends(db);
    for (const char* table : {"ticks", "events"})
        for (const char* order : {"", " DESC"}) {
            if (!ends.exec(QString("SELECT CAST(time AS INTEGER) FROM %1 WHERE time BETWEEN %2 "
                                   "AND %3 ORDER BY time%4 LIMIT 1")
                               .arg(QLatin1String(table))
                               .arg(kEarliestTimeMs)
                               .arg(kLatestTimeMs)
                               .arg(QLatin1String(order)))) {
                failure = ends.lastError();
                return fail();
            }
            if (!ends.next())
                continue;
            const std::int64_t t = ends.value(0).toLongLong();
            if (!head.span)
                head.span = TimeSpan{t, t};
            head.span->firstMs = std::min(head.span->firstMs, t);
            head.span->lastMs = std::max(head.span->lastMs, t);
        }
    if (latest)
        head.latest = ReadUnit(*latest);
    QSqlQuery q(db);
    const QString within =
        QString(" WHERE time BETWEEN %1 AND %2").arg(kEarliestTimeMs).arg(kLatestTimeMs);
    if (!q.exec("SELECT port FROM ticks" + within + " ORDER BY time DESC, rowid DESC LIMIT 1")) {
        failure = q.lastError();
        return fail();
    }
    if (q.next())
        if (const auto it = source->ports.find(q.value(0).toLongLong());
            it != source->ports.end()) {
            head.port = it->second.first;
            head.adapter = it->second.second;
        }
    // The writer only appends: the row ids say how many ticks there are
    // without reading millions of them.
    // Each in a query of its own: SQLite reads both ends of the row ids
    // only for a lone min() or max(); together they cost a scan.
    if (!q.exec("SELECT (SELECT max(rowid) FROM ticks) - (SELECT min(rowid) FROM ticks) + 1")) {
        failure = q.lastError();
        return fail();
    }
    if (q.next() && !q.value(0).isNull())
        head.ticksAbout = q.value(0).toLongLong();
    if (!q.exec("SELECT count(*) FROM events" + within)) {
        failure = q.lastError();
        return fail();
    }
    if (q.next())
        head.events = q.value(0).toLongLong();
    db.commit();
    head.cutTexts = source->cutTexts - cutBefore;
    return head;
}

namespace {

bool ReadEvents(Source& source, QSqlQuery& q, std::vector<Event>& events, QString* error) {
    if (!q.exec()) {
        SetError(error, ReadFailure(source.path, q.lastError()));
        return false;
    }
    while (q.next())
        events.push_back({q.value(0).toLongLong(), Text(q.value(1), source.cutTexts).toStdString(),
                          Text(q.value(2), source.cutTexts).toStdString()});
    if (q.lastError().isValid()) {
        SetError(error, ReadFailure(source.path, q.lastError()));
        return false;
    }
    return true;
}

} // namespace

std::optional<std::vector<Event>> Browser::Events(std::int64_t offset, std::int64_t limit,
                                                  QString* error) {
    QSqlQuery q(source->Db());
    q.setForwardOnly(true);
    // In the order of the time index, which holds the row id: the offset is
    // skipped in the index, never in the rows.
    q.prepare(QString("SELECT %1 FROM events WHERE time BETWEEN %2 AND %3 "
                      "ORDER BY time, rowid LIMIT :limit OFFSET :offset")
                  .arg(EventColumns())
                  .arg(kEarliestTimeMs)
                  .arg(kLatestTimeMs));
    q.bindValue(":limit", qint64(limit));
    q.bindValue(":offset", qint64(offset));
    std::vector<Event> events;
    if (!ReadEvents(*source, q, events, error))
        return std::nullopt;
    return events;
}

std::optional<std::vector<Event>> Browser::EventsIn(std::int64_t fromMs, std::int64_t toMs,
                                                    const std::vector<std::string>& kinds,
                                                    QString* error) {
    QString sql =
        QString("SELECT %1 FROM events WHERE time >= :from AND time < :to").arg(EventColumns());
    if (!kinds.empty()) {
        QStringList words;
        for (const std::string& k : kinds)
            words << "'" + QString::fromStdString(k).replace("'", "''") + "'";
        sql += " AND kind IN (" + words.join(", ") + ")";
    }
    sql += " ORDER BY time, rowid";
    QSqlQuery q(source->Db());
    q.setForwardOnly(true);
    q.prepare(sql);
    q.bindValue(":from", qint64(std::max(fromMs, kEarliestTimeMs)));
    q.bindValue(":to", qint64(std::min(toMs, kLatestTimeMs + 1)));
    std::vector<Event> events;
    if (!ReadEvents(*source, q, events, error))
        return std::nullopt;
    return events;
}

std::optional<std::optional<Event>> Browser::LastEventBefore(std::int64_t beforeMs,
                                                             const std::vector<std::string>& kinds,
                                                             QString* error) {
    QStringList words;
    for (const std::string& k : kinds)
        words << "'" + QString::fromStdString(k).replace("'", "''") + "'";
    QSqlQuery q(source->Db());
    q.setForwardOnly(true);
    q.prepare(QString("SELECT %1 FROM events WHERE time >= %2 AND time < :before%3 "
                      "ORDER BY time DESC, rowid DESC LIMIT 1")
                  .arg(EventColumns())
                  .arg(kEarliestTimeMs)
                  .arg(words.isEmpty() ? QString() : " AND kind IN (" + words.join(", ") + ")"));
    q.bindValue(":before", qint64(std::min(beforeMs, kLatestTimeMs + 1)));
    std::vector<Event> events;
    if (!ReadEvents(*source, q, events, error))
        return std::nullopt;
    return events.empty() ? std::optional<Event>() : std::optional<Event>(events.front());
}

std::optional<std::vector<Event>> Browser::EventSamples(std::int64_t fromMs, std::int64_t toMs,
                                                        std::int64_t binMs, QString* error) {
    QSqlQuery q(source->Db());
    q.setForwardOnly(true);
    // SQLite's bare columns: with min(), the other columns come from the row
    // holding the minimum.
    q.prepare("SELECT min(CAST(time AS INTEGER)), " + BoundedList({"kind", "details"}) +
              " FROM events WHERE time >= :from AND time < :to "
              "GROUP BY (time - :origin) / :bin, kind ORDER BY 1");
    q.bindValue(":from", qint64(std::max(fromMs, kEarliestTimeMs)));
    q.bindValue(":to", qint64(std::min(toMs, kLatestTimeMs + 1)));
    q.bindValue(":origin", qint64(std::max(fromMs, kEarliestTimeMs)));
    q.bindValue(":bin", qint64(std::max<std::int64_t>(1, binMs)));
    std::vector<Event> events;
    if (!ReadEvents(*source, q, events, error))
        return std::nullopt;
    return events;
}

} // namespace record

#include "RecordingReader.h"

#include "DiagLogic.h"
#include "RecordingFile.h"
#include "TimeText.h"
#include "UnitReading.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <map>
#include <memory>

namespace record {

namespace {

// A recording opened for reading, with its small tables at hand.
struct Source {
    Connection conn;
    std::map<qint64, std::pair<std::string, std::string>> ports; // id: name, adapter
    std::map<qint64, UnitStatus> units;                          // id: identity fields
};

// The column as the unit's bytes, into `out` (its storage reused).
void AssignLatin1(std::string& out, const QVariant& v) {
    if (v.isNull()) {
        out.assign("?");
        return;
    }
    const QString text = v.toString();
    out.resize(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i)
        out[std::size_t(i)] = char(text[i].unicode());
}

std::string Latin1(const QVariant& v) {
    std::string s;
    AssignLatin1(s, v);
    return s;
}

std::unique_ptr<Source> OpenSource(const QString& path, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return nullptr;
    };
    if (const auto bad = CheckPath(path, true))
        return fail(*bad);
    if (!HasSqliteHeader(path))
        return fail(Refusal(FileKind::Foreign, path));
    auto source = std::make_unique<Source>();
    QString reason;
    if (!source->conn.Open(path, true, &reason))
        return fail(reason);
    const FileKind kind = Classify(source->conn.Db(), &reason);
    if (kind != FileKind::Ours)
        return fail(kind == FileKind::Empty ? Refusal(FileKind::Foreign, path)
                                            : Refusal(kind, path));
    QSqlQuery q(source->conn.Db());
    if (!q.exec("SELECT id, name, adapter FROM ports"))
        return fail(QString("%1: %2").arg(path, q.lastError().text()));
    while (q.next())
        source->ports[q.value(0).toLongLong()] = {q.value(1).toString().toStdString(),
                                                  q.value(2).toString().toStdString()};
    if (!q.exec("SELECT id, unit, serialNumber, softwareVersion, articleNumber, dipSettings, "
                "coCpe FROM units"))
        return fail(QString("%1: %2").arg(path, q.lastError().text()));
    while (q.next()) {
        UnitStatus& s = source->units[q.value(0).toLongLong()];
        s.unit = Latin1(q.value(1));
        s.serialNumber = Latin1(q.value(2));
        s.softwareVersion = Latin1(q.value(3));
        s.articleNumber = Latin1(q.value(4));
        s.dipSettings = Latin1(q.value(5));
        s.coCpe = Latin1(q.value(6));
    }
    return source;
}

// The columns a Tick is made of, in the order TickOf reads them: the reply's
// texts stay on disk, only the newest complete one is read, by LatestStatus.
constexpr const char* kTickColumns =
    "time, port, linkState, complete, noiseMarginDb, dataRateKbps, dslUp, ethUp, lffState";

// What an export reads of a tick: FillStatus's columns, not the typed ones.
constexpr const char* kExportColumns =
    "time, port, linkState, complete, unitId, uptime, dslLinkState, dslDataRate, "
    "dslNoiseMargin, dslNegotiations, dslLinkUptime, ethLinkStatus, ethSpeed, ethDuplex, "
    "lffEnabled, lffActive";

bool TickQuery(Source& source, QSqlQuery& q, std::optional<std::int64_t> fromMs,
               std::optional<std::int64_t> toMs, bool after, const char* table,
               const char* columns) {
    QString sql = QString("SELECT %1 FROM %2").arg(columns, table);
    QStringList where;
    if (fromMs)
        where << (after ? "time > :from" : "time >= :from");
    if (toMs)
        where << "time < :to";
    if (!where.isEmpty())
        sql += " WHERE " + where.join(" AND ");
    sql += " ORDER BY time, rowid";
    q = QSqlQuery(source.conn.Db());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return false;
    if (fromMs)
        q.bindValue(":from", qint64(*fromMs));
    if (toMs)
        q.bindValue(":to", qint64(*toMs));
    return q.exec();
}

// The complete reply of the current row, as the session announced it, into
// `s` (reused row after row: a week of ticks allocates almost nothing).
void FillStatus(const Source& source, const QSqlQuery& q, UnitStatus& s) {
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
        AssignLatin1(*fields[i], q.value(5 + i));
}

UnitStatus StatusOf(const Source& source, const QSqlQuery& q) {
    UnitStatus s;
    FillStatus(source, q, s);
    return s;
}

template <class T> std::optional<T> Optional(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return v.value<T>();
}

// A typed column as the reading would have taken it: a file an older
// version wrote may hold a value no unit can mean (1e308 dB), which would
// turn every chart and summary of the file into nonsense.
std::optional<double> Within(std::optional<double> value, double low, double high) {
    if (value && !(*value >= low && *value <= high))
        return std::nullopt;
    return value;
}

// A row of kTickColumns as a Tick; `port` is the name of the row's port.
Tick TickOf(const QSqlQuery& q, const std::string& port) {
    Tick t;
    t.timeMs = q.value(0).toLongLong();
    t.port = port;
    t.linkState = q.value(2).toInt();
    t.complete = q.value(3).toBool();
    t.noiseMarginDb = Within(Optional<double>(q.value(4)), -kMaxNoiseMarginDb, kMaxNoiseMarginDb);
    t.dataRateKbps = Within(Optional<double>(q.value(5)), 0, kMaxDataRateKbps);
    t.dslUp = Optional<bool>(q.value(6));
    t.ethUp = Optional<bool>(q.value(7));
    t.lffState = Optional<int>(q.value(8));
    return t;
}

// The newest complete reply, in the order the ticks are read (time, then
// rowid): one row instead of every tick's texts.
bool LatestStatus(Source& source, std::optional<UnitStatus>& latest) {
    QSqlQuery q(source.conn.Db());
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT %1 FROM ticks WHERE complete AND time BETWEEN %2 AND %3 "
                        "ORDER BY time DESC, rowid DESC LIMIT 1")
                    .arg(kExportColumns)
                    .arg(kEarliestTimeMs)
                    .arg(kLatestTimeMs)))
        return false;
    if (q.next())
        latest = StatusOf(source, q);
    return !q.lastError().isValid();
}

bool ReadAll(Source& source, std::optional<std::int64_t> afterMs, std::vector<Tick>& ticks,
             std::vector<Event>& events, std::optional<UnitStatus>* latest, std::string* port,
             QString* error, const QString& path) {
    QSqlQuery q(source.conn.Db());
    const auto fail = [&] {
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    };
    if (!afterMs) {
        // One allocation for a week of ticks instead of a doubling series.
        if (!q.exec("SELECT count(*) FROM ticks"))
            return fail();
        if (q.next())
            ticks.reserve(ticks.size() + std::size_t(q.value(0).toLongLong()));
    }
    if (latest && !LatestStatus(source, *latest))
        return fail();
    if (!TickQuery(source, q, afterMs, std::nullopt, true, "ticks", kTickColumns))
        return fail();
    // A port's name is looked up when the port changes, not on every tick.
    qint64 latestPort = -1;
    static const std::string kNoPort;
    const std::string* portName = &kNoPort;
    while (q.next()) {
        if (!InTimeRange(q.value(0).toLongLong()))
            continue;
        const qint64 portId = q.value(1).toLongLong();
        if (portId != latestPort) {
            const auto it = source.ports.find(portId);
            portName = it != source.ports.end() ? &it->second.first : &kNoPort;
            latestPort = portId;
        }
        ticks.push_back(TickOf(q, *portName));
    }
    if (q.lastError().isValid())
        return fail();
    if (port && latestPort >= 0)
        *port = source.ports[latestPort].first;
    if (!TickQuery(source, q, afterMs, std::nullopt, true, "events", "time, kind, details")) {
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    }
    while (q.next())
        if (InTimeRange(q.value(0).toLongLong()))
            events.push_back({q.value(0).toLongLong(), q.value(1).toString().toStdString(),
                              q.value(2).toString().toStdString()});
    return true;
}

void AppendCsvCell(QByteArray& line, const QByteArray& value) {
    if (value.contains(',') || value.contains('"') || value.contains('\r') ||
        value.contains('\n')) {
        QByteArray quoted = value;
        quoted.replace("\"", "\"\"");
        line += '"' + quoted + '"';
    } else {
        line += value;
    }
}

// A value in the unit's bytes as a CSV cell in UTF-8. An export is for
// programs and keeps control characters as sent; texts for people go through
// TextForPeople (UnitStatus.h) instead.
void AppendCsvLatin1(QByteArray& line, const std::string& value) {
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != ',' && c != '"' && c != '\r' &&
               c != '\n';
    });
    if (plain) {
        line.append(value.data(), qsizetype(value.size()));
        return;
    }
    const bool quote = value.find_first_of(",\"\r\n") != std::string::npos;
    if (quote)
        line += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            line += char(0xC0 | (byte >> 6));
            line += char(0x80 | (byte & 0x3F));
        } else {
            if (c == '"')
                line += '"';
            line += c;
        }
    }
    if (quote)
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

std::optional<Recording> LoadRecording(const QString& path, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return std::nullopt;
    Recording r;
    r.path = path;
    std::optional<UnitStatus> latest;
    if (!ReadAll(*source, std::nullopt, r.ticks, r.events, &latest, &r.port, error, path))
        return std::nullopt;
    for (const auto& [id, port] : source->ports)
        if (port.first == r.port)
            r.adapter = port.second;
    if (latest)
        r.latest = ReadUnit(*latest);
    return r;
}

std::optional<Increment> LoadSince(const QString& path, std::int64_t afterMs, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return std::nullopt;
    Increment inc;
    if (!ReadAll(*source, afterMs, inc.ticks, inc.events, nullptr, nullptr, error, path))
        return std::nullopt;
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

bool Export(const QString& path, const ExportOptions& options,
            const std::function<bool(const QByteArray&)>& out, QString* error) {
    const auto source = OpenSource(path, error);
    if (!source)
        return false;
    const bool csv = options.format == ExportOptions::Format::Csv;
    QSqlQuery q;
    const bool ran = options.events ? TickQuery(*source, q, options.fromMs, options.toMs, false,
                                                "events", "time, kind, details")
                                    : TickQuery(*source, q, options.fromMs, options.toMs, false,
                                                "ticks", kExportColumns);
    if (!ran) {
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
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
        if (options.events) {
            buffer += "time,kind,details\n";
        } else {
            buffer += "time";
            for (const std::string& key : DiagKeys())
                buffer += ',' + QByteArray::fromStdString(key);
            buffer += '\n';
        }
    }
    UnitStatus status;
    std::vector<const std::string*> values;
    char time[64];
    while (q.next()) {
        const int timeLength = FormatIsoLocalMs(q.value(0).toLongLong(), time, sizeof time);
        if (options.events) {
            const QString kind = q.value(1).toString();
            const QString details = q.value(2).toString();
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
                buffer.append(time, timeLength);
                for (const std::string* v : values) {
                    buffer += ',';
                    if (v)
                        AppendCsvLatin1(buffer, *v);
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
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    }
    return flush(true);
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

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

std::string Latin1(const QVariant& v) {
    return v.isNull() ? std::string("?") : v.toString().toLatin1().toStdString();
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

// The columns TickQuery selects, in order.
constexpr const char* kTickColumns =
    "time, port, linkState, complete, unitId, uptime, dslLinkState, dslDataRate, "
    "dslNoiseMargin, dslNegotiations, dslLinkUptime, ethLinkStatus, ethSpeed, ethDuplex, "
    "lffEnabled, lffActive, noiseMarginDb, dataRateKbps, dslUp, ethUp, lffState";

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

// The complete reply of the current row, as the session announced it.
UnitStatus StatusOf(const Source& source, const QSqlQuery& q) {
    UnitStatus s;
    if (const auto it = source.units.find(q.value(4).toLongLong()); it != source.units.end())
        s = it->second;
    std::string* const fields[] = {&s.uptime,         &s.dslLinkState,    &s.dslDataRate,
                                   &s.dslNoiseMargin, &s.dslNegotiations, &s.dslLinkUptime,
                                   &s.ethLinkStatus,  &s.ethSpeed,        &s.ethDuplex,
                                   &s.lffEnabled,     &s.lffActive};
    for (int i = 0; i < 11; ++i)
        *fields[i] = Latin1(q.value(5 + i));
    return s;
}

template <class T> std::optional<T> Optional(const QVariant& v) {
    if (v.isNull())
        return std::nullopt;
    return v.value<T>();
}

Tick TickOf(const Source& source, const QSqlQuery& q) {
    Tick t;
    t.timeMs = q.value(0).toLongLong();
    if (const auto it = source.ports.find(q.value(1).toLongLong()); it != source.ports.end())
        t.port = it->second.first;
    t.linkState = q.value(2).toInt();
    t.complete = q.value(3).toBool();
    t.noiseMarginDb = Optional<double>(q.value(16));
    t.dataRateKbps = Optional<double>(q.value(17));
    t.dslUp = Optional<bool>(q.value(18));
    t.ethUp = Optional<bool>(q.value(19));
    t.lffState = Optional<int>(q.value(20));
    return t;
}

bool ReadAll(Source& source, std::optional<std::int64_t> afterMs, std::vector<Tick>& ticks,
             std::vector<Event>& events, std::optional<UnitStatus>* latest, std::string* port,
             QString* error, const QString& path) {
    QSqlQuery q;
    if (!TickQuery(source, q, afterMs, std::nullopt, true, "ticks", kTickColumns)) {
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    }
    qint64 latestPort = -1;
    while (q.next()) {
        ticks.push_back(TickOf(source, q));
        latestPort = q.value(1).toLongLong();
        if (latest && ticks.back().complete)
            *latest = StatusOf(source, q);
    }
    if (port && latestPort >= 0)
        *port = source.ports[latestPort].first;
    if (!TickQuery(source, q, afterMs, std::nullopt, true, "events", "time, kind, details")) {
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    }
    while (q.next())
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

QByteArray Utf8(const std::string& latin1) {
    return QString::fromLatin1(latin1.data(), qsizetype(latin1.size())).toUtf8();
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
    const EthWords words = TranslateEth(status);
    const std::pair<const char*, const std::string*> decoded[] = {
        {"ethLinkStatusText", &words.linkState}, {"ethSpeedText", &words.dataRate},
        {"ethDuplexText", &words.duplex},        {"lffEnabledText", &words.lffEnabled},
        {"lffActiveText", &words.lffStatus},
    };
    std::vector<std::optional<std::string>> values;
    values.reserve(DiagKeys().size());
    for (const std::string& key : DiagKeys()) {
        if (const auto* clean = r.Clean(key)) {
            values.push_back(*clean);
            continue;
        }
        for (const auto& [name, word] : decoded)
            if (key == name)
                values.push_back(*word);
    }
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
                                                "ticks", kTickColumns);
    if (!ran) {
        if (error)
            *error = QString("%1: %2").arg(path, q.lastError().text());
        return false;
    }
    // Pieces of about 64 KiB: a week of ticks streams in constant memory.
    QByteArray buffer;
    auto flush = [&](bool force) {
        if (buffer.size() < 65536 && !force)
            return true;
        const bool ok = buffer.isEmpty() || out(buffer);
        buffer.clear();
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
    while (q.next()) {
        const QString time = IsoLocalMs(q.value(0).toLongLong());
        if (options.events) {
            const QString kind = q.value(1).toString();
            const QString details = q.value(2).toString();
            if (csv) {
                buffer += time.toLatin1() + ',';
                AppendCsvCell(buffer, kind.toUtf8());
                buffer += ',';
                AppendCsvCell(buffer, details.toUtf8());
                buffer += '\n';
            } else {
                QJsonObject o{{"time", time}, {"kind", kind}, {"details", details}};
                buffer += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
            }
        } else {
            const bool complete = q.value(3).toBool();
            std::vector<std::optional<std::string>> values;
            if (complete)
                values = DiagValues(StatusOf(*source, q));
            else
                values.resize(DiagKeys().size());
            if (csv) {
                buffer += time.toLatin1();
                for (const auto& v : values) {
                    buffer += ',';
                    if (v)
                        AppendCsvCell(buffer, Utf8(*v));
                }
                buffer += '\n';
            } else {
                QJsonObject o{{"time", time}};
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

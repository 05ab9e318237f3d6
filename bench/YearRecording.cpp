// Writes a long synthetic recording in bulk, as a year at 1 Hz would leave it,
// for measuring the readers at that length: DSL drops every three hours (a
// resync each), the unit away ten minutes a night, the recorder stopped an
// hour a month, a flapping line a night a week, one single-tick dip of the
// noise margin and a unit swapped halfway. Not through the recorder: a year
// of single-row transactions would take hours. The summaries are computed by
// the same code the writer uses, so the file is what a recorder leaves.
//   build/bench/year_recording OUT DAYS [--v1] [--flap-hours H] [--keep-ticks D]
// --v1: an earlier version's file, without summaries. --flap-hours H: the line
// flaps H hours every night (a file of a million events takes about 28 days
// at 10 hours). --keep-ticks D: as `vkr-cli record --keep-ticks D` leaves the
// file: after each written hour the writer's own pruning deletes the ticks
// older than D days before the newest, a batch at a time, each batch timed.
// The end prints the file's size and each table's and index's share.
#include "Buckets.h"
#include "RecordingFile.h"
#include "RecordingWriter.h"
#include "SummaryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <time.h>
#include <vector>

namespace {

constexpr std::int64_t kStart = 1'767'225'600'000; // 2026-01-01T00:00:00Z
constexpr const char* kPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5XQZ-if00-port0";

struct Options {
    QString path;
    int days = 0;
    bool v1 = false;
    int flapHours = 0;
    int keepDays = 0; // 0: every tick stays
};

double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How long the writer's prune batches took: all of them, and those of a
// whole kPruneBatch rows (the longest one call can take).
struct PruneTimes {
    std::int64_t rows = 0;
    std::vector<double> all, full;
    // The longest, and how much of it this thread spent on the processor
    // (the rest it waited: the disk, the other processes).
    double worstMs = 0, worstCpuMs = 0, mostCpuMs = 0;
    std::int64_t worstDay = 0;

    void Add(std::int64_t gone, double ms, double cpuMs, std::int64_t day) {
        rows += gone;
        all.push_back(ms);
        if (gone == record::Writer::kPruneBatch)
            full.push_back(ms);
        mostCpuMs = std::max(mostCpuMs, cpuMs);
        if (ms > worstMs) {
            worstMs = ms;
            worstCpuMs = cpuMs;
            worstDay = day;
        }
    }
    static void Print(const char* what, std::vector<double> ms) {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        double total = 0;
        for (double m : ms)
            total += m;
        const auto at = [&ms](double share) {
            return ms[std::min(ms.size() - 1, std::size_t(share * double(ms.size())))];
        };
        std::printf("  %-22s %7zu, mean %.2f ms, median %.2f, 99%% %.1f, 99.9%% %.1f, worst "
                    "%.1f, over 100 ms: %zu\n",
                    what, ms.size(), total / double(ms.size()), at(0.5), at(0.99), at(0.999),
                    ms.back(),
                    std::size_t(ms.end() - std::upper_bound(ms.begin(), ms.end(), 100.0)));
    }
};

bool Exec(QSqlQuery& q) {
    if (q.exec())
        return true;
    std::fprintf(stderr, "year_recording: %s\n", qPrintable(q.lastError().text()));
    return false;
}

bool Exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "year_recording: %s: %s\n", qPrintable(sql),
                 qPrintable(q.lastError().text()));
    return false;
}

UnitStatus Identity(const char* serial) {
    UnitStatus s;
    s.unit = "VKR-SIM";
    s.serialNumber = serial;
    s.softwareVersion = "1.0.0";
    s.articleNumber = "0000-0001";
    s.dipSettings = "00011000 11000001";
    s.coCpe = "CO";
    return s;
}

// What the night does at second `s` of the recording.
struct Moment {
    bool recorded = true; // the recorder ran
    bool answered = true; // the unit answered
    bool dslUp = true;
};

Moment At(std::int64_t s, const Options& o) {
    const std::int64_t day = s / 86'400, sod = s % 86'400;
    Moment m;
    if (day % 30 == 15 && sod >= 12 * 3600 && sod < 13 * 3600)
        m.recorded = false;
    if (sod >= 3 * 3600 && sod < 3 * 3600 + 600)
        m.answered = false;
    if (sod % 10'800 >= 5400 && sod % 10'800 < 5460)
        m.dslUp = false;
    // A flapping night a week: ten seconds down, ten up, for three minutes.
    if (day % 7 == 3 && sod >= 2 * 3600 + 600 && sod < 2 * 3600 + 780 && sod % 20 < 10)
        m.dslUp = false;
    // Or flapping every night for hours: two seconds down, two up.
    if (o.flapHours > 0 && sod >= 18 * 3600 && sod < 18 * 3600 + o.flapHours * 3600 &&
        sod % 4 < 2)
        m.dslUp = false;
    return m;
}

// The recorder's words for its --keep-ticks, written with each start.
std::string Retention(const Options& o) {
    return "ticks kept for the last " + std::to_string(o.keepDays) +
           (o.keepDays == 1 ? " day" : " days");
}

// The file's size, and each table's and index's share of it.
bool PrintSizes(QSqlDatabase& db, const QString& path) {
    std::printf("file %.1f MB\n", double(QFile(path).size()) / 1e6);
    QSqlQuery q(db);
    if (!q.exec("SELECT name, sum(pgsize) AS bytes FROM dbstat GROUP BY name "
                "ORDER BY bytes DESC")) {
        // An SQLite built without it: the file's size alone.
        std::fprintf(stderr, "year_recording: no sizes per table: %s\n",
                     qPrintable(q.lastError().text()));
        return true;
    }
    while (q.next())
        std::printf("  %-20s %9.1f MB\n", qPrintable(q.value(0).toString()),
                    q.value(1).toDouble() / 1e6);
    if (!q.exec("SELECT (SELECT freelist_count FROM pragma_freelist_count) * "
                "(SELECT page_size FROM pragma_page_size)") ||
        !q.next())
        return false;
    std::printf("  %-20s %9.1f MB\n", "(free pages)", q.value(0).toDouble() / 1e6);
    return true;
}

bool Write(const Options& o) {
    QFile::remove(o.path);
    // The writer lays the file out: schema, port, first unit. With
    // --keep-ticks it stays open for its pruning, on its own connection, as
    // in a recorder; the bulk rows go in beside it.
    record::Writer writer;
    {
        QString error;
        const UnitStatus first = Identity("SIM-000001");
        if (!writer.Open(o.path, &error) || !writer.WriteEvent(kStart, "started", "recording") ||
            (o.keepDays > 0 && !writer.WriteEvent(kStart, "retention", Retention(o))) ||
            !writer.WriteTick(kStart, kPort, "FTDI FT232R USB UART", 1, &first)) {
            std::fprintf(stderr, "year_recording: %s\n", qPrintable(error + writer.Error()));
            return false;
        }
        if (o.keepDays == 0)
            writer.Close();
    }
    record::Connection conn;
    QString error;
    if (!conn.Open(o.path, false, &error)) {
        std::fprintf(stderr, "year_recording: %s\n", qPrintable(error));
        return false;
    }
    QSqlDatabase& db = conn.Db();
    // Beside the open writer the file stays in its WAL mode.
    if (!Exec(db, "PRAGMA synchronous=OFF") ||
        (o.keepDays == 0 && !Exec(db, "PRAGMA journal_mode=MEMORY")) ||
        !Exec(db, "INSERT INTO units(unit, serialNumber, softwareVersion, articleNumber, "
                  "dipSettings, coCpe) VALUES('VKR-SIM','SIM-000002','1.0.0','0000-0001',"
                  "'00011000 11000001','CO')"))
        return false;
    QSqlQuery tick(db), event(db), bucket(db);
    tick.prepare("INSERT INTO ticks(time, port, linkState, complete, unitId, uptime, "
                 "dslLinkState, dslDataRate, dslNoiseMargin, dslNegotiations, dslLinkUptime, "
                 "ethLinkStatus, ethSpeed, ethDuplex, lffEnabled, lffActive, noiseMarginDb, "
                 "dataRateKbps, dslUp, ethUp, lffState) "
                 "VALUES(?,1,1,1,?,?,?,?,?,?,?,'1','1','1','1',?,?,?,?,1,?)");
    // Ethernet stays up throughout; LFF follows DSL.
    event.prepare("INSERT INTO events(time, kind, details) VALUES(?,?,?)");
    if (!o.v1 && !record::PrepareInsertBucket(bucket)) {
        std::fprintf(stderr, "year_recording: %s\n", qPrintable(bucket.lastError().text()));
        return false;
    }
    const auto addEvent = [&](std::int64_t ms, const char* kind, const QString& details) {
        event.bindValue(0, qint64(ms));
        event.bindValue(1, QString(kind));
        event.bindValue(2, details);
        return Exec(event);
    };

    record::BucketAccumulator buckets;
    // The ids as written above: port 1, the units' rows 1 and 2.
    record::Names names;
    names.ports[1] = kPort;
    names.serials = {{1, "SIM-000001"}, {2, "SIM-000002"}};
    record::Tick firstTick;
    firstTick.timeMs = kStart;
    firstTick.portId = 1;
    firstTick.linkState = 1;
    firstTick.complete = true;
    firstTick.serialId = 1;
    buckets.Add(firstTick, names);

    const std::int64_t seconds = std::int64_t(o.days) * 86'400;
    const std::int64_t swapAt = seconds / 2, dipAt = seconds * 3 / 4 + 40'000;
    QElapsedTimer steady;
    steady.start();
    const auto nowMs = [&steady] { return std::int64_t(steady.elapsed()); };
    PruneTimes pruning;
    // As the recorder does after a tick, with budget 0 so that each call is
    // one batch and is timed alone.
    const auto prune = [&](std::int64_t newestMs) {
        const std::int64_t before = newestMs - std::int64_t(o.keepDays) * 86'400'000;
        for (;;) {
            QElapsedTimer batch;
            const double cpuBefore = ThreadCpuMs();
            batch.start();
            const std::optional<std::int64_t> gone = writer.PruneTicks(before, 0, nowMs);
            const double ms = double(batch.nsecsElapsed()) / 1e6;
            const double cpuMs = ThreadCpuMs() - cpuBefore;
            if (!gone) {
                std::fprintf(stderr, "year_recording: %s\n", qPrintable(writer.Error()));
                return false;
            }
            pruning.Add(*gone, ms, cpuMs, (newestMs - kStart) / 86'400'000);
            if (*gone < record::Writer::kPruneBatch)
                return true;
        }
    };
    // Hours with --keep-ticks, so that the file never holds much more than
    // its days of ticks, as a recorder's that prunes after every tick.
    const std::int64_t commitEvery = o.keepDays > 0 ? 3600 : 86'400;
    std::int64_t newestTick = kStart;
    Moment before;
    int counter = 3;
    std::int64_t downSince = 0, awaySince = 0;
    db.transaction();
    for (std::int64_t s = 1; s < seconds; ++s) {
        const std::int64_t ms = kStart + s * 1000;
        const Moment m = At(s, o);
        const bool unit2 = s >= swapAt;
        bool ok = true;
        if (before.recorded != m.recorded)
            ok = m.recorded ? addEvent(ms, "started", "recording") && addEvent(ms, "gap", "") &&
                                  (o.keepDays == 0 ||
                                   addEvent(ms, "retention", QString::fromStdString(Retention(o))))
                            : addEvent(ms, "stopped", "recording stopped");
        if (m.recorded && before.answered != m.answered) {
            if (!m.answered) {
                awaySince = ms;
                ok = ok && addEvent(ms, "dropped", "the link dropped: device failed") &&
                     addEvent(ms, "waiting", "waiting for the unit");
            } else {
                ok = ok && addEvent(ms, "reconnected",
                                    QString("the unit answered again after %1 s")
                                        .arg((ms - awaySince) / 1000));
            }
        }
        if (s == swapAt) {
            counter = 0;
            ok = ok && addEvent(ms, "unit_changed",
                                "another unit answered: serial number SIM-000002, previously "
                                "SIM-000001") &&
                 addEvent(ms, "identified", "VKR-SIM, serial number SIM-000002, firmware 1.0.0");
        }
        const bool ticks = m.recorded && m.answered;
        if (ticks && before.dslUp != m.dslUp) {
            if (!m.dslUp) {
                downSince = ms;
                ok = ok && addEvent(ms, "dsl_down", "DSL link down");
            } else {
                ++counter; // each return is a new negotiation
                ok = ok && addEvent(ms, "dsl_up",
                                    QString("DSL link up again after %1 s")
                                        .arg((ms - downSince) / 1000));
            }
        }
        if (!ok)
            return false;
        if (ticks) {
            double margin = std::round((9 + 3 * std::sin(double(s) / 5000) +
                                        0.5 * std::sin(double(s) / 37)) *
                                       10) /
                            10;
            if (s == dipAt)
                margin = 0.5;
            const double shownMargin = m.dslUp ? margin : 0.0;
            const double rate = m.dslUp ? 5760 : 0;
            int i = 0;
            tick.bindValue(i++, qint64(ms));
            tick.bindValue(i++, unit2 ? 2 : 1);
            tick.bindValue(i++, QString::number(273'600 + s));
            tick.bindValue(i++, m.dslUp ? "Up" : "Down");
            tick.bindValue(i++, QString::number(rate, 'f', 0));
            tick.bindValue(i++, QString::number(shownMargin, 'f', 1));
            tick.bindValue(i++, QString::number(counter));
            tick.bindValue(i++, QString::number(m.dslUp ? 5400 + s % 10'800 : 0));
            tick.bindValue(i++, m.dslUp ? "0" : "2");
            tick.bindValue(i++, shownMargin);
            tick.bindValue(i++, rate);
            tick.bindValue(i++, m.dslUp ? 1 : 0);
            tick.bindValue(i++, m.dslUp ? 0 : 2);
            if (!Exec(tick))
                return false;
            newestTick = ms;
            if (!o.v1) {
                record::Tick t;
                t.timeMs = ms;
                t.portId = 1;
                t.linkState = 1;
                t.complete = true;
                t.noiseMarginDb = shownMargin;
                t.dataRateKbps = rate;
                t.dslUp = m.dslUp;
                t.ethUp = true;
                t.lffState = m.dslUp ? 0 : 2;
                t.negotiations = counter;
                t.serialId = unit2 ? 2 : 1;
                for (const record::Bucket& b : buckets.Add(t, names))
                    if (!record::InsertBucket(bucket, b)) {
                        std::fprintf(stderr, "year_recording: %s\n",
                                     qPrintable(bucket.lastError().text()));
                        return false;
                    }
            }
        }
        before = m;
        if (s % commitEvery == 0) {
            if (!db.commit()) {
                std::fprintf(stderr, "year_recording: %s\n", qPrintable(db.lastError().text()));
                return false;
            }
            if (o.keepDays > 0 && !prune(newestTick))
                return false;
            db.transaction();
            if (s % 86'400 == 0)
                std::fprintf(stderr, "\rday %lld of %d", (long long)(s / 86'400), o.days);
        }
    }
    if (!addEvent(kStart + seconds * 1000, "stopped", "recording stopped"))
        return false;
    if (!db.commit() || (o.keepDays > 0 && !prune(newestTick)))
        return false;
    std::fprintf(stderr, "\n");
    // Closed as a recorder closes it: checkpointed, one file again.
    writer.Close();
    if (o.v1 && !(Exec(db, "DROP TABLE summaries") && Exec(db, "PRAGMA user_version=1")))
        return false;
    if (!Exec(db, "PRAGMA journal_mode=DELETE"))
        return false;
    QSqlQuery count(db);
    count.exec("SELECT (SELECT count(*) FROM ticks), (SELECT count(*) FROM events)");
    count.next();
    std::printf("%s: %d days, %lld ticks, %lld events, %.1f MB, version %d\n", qPrintable(o.path),
                o.days, count.value(0).toLongLong(), count.value(1).toLongLong(),
                double(QFile(o.path).size()) / 1e6, o.v1 ? 1 : record::kSchemaVersion);
    if (o.keepDays > 0) {
        std::printf("%s: %zu prune batches deleted %lld ticks; the worst, on day %lld, "
                    "%.1f ms on the processor; at most %.1f ms on the processor\n",
                    Retention(o).c_str(), pruning.all.size(), (long long)pruning.rows,
                    (long long)pruning.worstDay, pruning.worstCpuMs, pruning.mostCpuMs);
        PruneTimes::Print("batches", pruning.all);
        const std::string full =
            "batches of " + std::to_string(record::Writer::kPruneBatch) + " ticks";
        PruneTimes::Print(full.c_str(), pruning.full);
    }
    return PrintSizes(db, o.path);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--v1") == 0)
            o.v1 = true;
        else if (std::strcmp(argv[i], "--flap-hours") == 0 && i + 1 < argc)
            o.flapHours = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keep-ticks") == 0 && i + 1 < argc)
            o.keepDays = std::atoi(argv[++i]);
        else if (o.path.isEmpty())
            o.path = QString::fromLocal8Bit(argv[i]);
        else
            o.days = std::atoi(argv[i]);
    }
    if (o.path.isEmpty() || o.days <= 0 || o.flapHours < 0 || o.flapHours > 6 ||
        o.keepDays < 0 || (o.keepDays > 0 && o.v1)) {
        std::fprintf(stderr, "usage: year_recording OUT DAYS [--v1] [--flap-hours H (0-6)] "
                             "[--keep-ticks DAYS (1 or more, not with --v1)]\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    if (!Write(o))
        return 1;
    std::printf("written in %.1f s\n", double(clock.elapsed()) / 1000);
    return 0;
}

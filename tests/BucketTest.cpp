// The per-bucket summaries of a recording: what the writer stores, what the
// readers compute for ticks not stored yet, and the upgrade of a version-1
// file, also when it is killed half-way. Every check compares with
// summaries computed here from the ticks by plain loops.
#include "BucketReader.h"
#include "Buckets.h"
#include "CCom.h"
#include "EventLoop.h"
#include "Recorder.h"
#include "RecordingFile.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "SimBehindLink.h"
#include "SummaryStore.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using record::Bucket;
using record::kBucketLevels;

// One tick as a test writes it: the values and the port it came from.
struct Written {
    std::int64_t timeMs = 0;
    std::string port;
    int linkState = LINK_STATE_ONLINE;
    bool complete = true;
    UnitStatus status;
};

// A recording with what a long night holds: jittered polls, short and long
// gaps, replies missing, DSL down with the unit's 0.0 placeholders, DSL state
// unknown, the counter rising, falling back (a unit restarted), another unit
// answering with a counter of its own, and the session moving to another
// port for a while.
std::vector<Written> RandomNight(unsigned seed, int count) {
    std::mt19937 random(seed);
    const auto chance = [&](double p) {
        return std::uniform_real_distribution<>(0, 1)(random) < p;
    };
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<Written> out;
    std::int64_t t = 1'765'000'000'000 + between(0, 14'400'000);
    bool dslUp = true;
    int counter = between(0, 40), otherCounter = between(0, 5);
    bool swapped = false, elsewhere = false;
    for (int i = 0; i < count; ++i) {
        if (chance(0.002))
            t += between(2001, 6 * 3600 * 1000); // recording stopped, the unit away
        else if (chance(0.01))
            t += between(1500, 2000); // a slow reply, still no break
        else if (chance(0.003))
            t += 0; // two ticks in the same millisecond
        else
            t += between(950, 1050);
        if (chance(0.001))
            elsewhere = !elsewhere;
        if (i == count / 2)
            swapped = true; // another unit answers from here on
        Written w;
        w.timeMs = t;
        w.port = elsewhere ? "/dev/ttyUSB1" : "/dev/ttyUSB0";
        w.complete = !chance(0.08);
        if (!w.complete) {
            w.linkState = between(0, 3);
            out.push_back(w);
            continue;
        }
        if (chance(0.01)) {
            dslUp = !dslUp;
            if (dslUp)
                ++(swapped ? otherCounter : counter);
        }
        if (chance(0.001))
            (swapped ? otherCounter : counter) = between(0, 3); // the unit restarted
        UnitStatus& s = w.status;
        s.unit = "VKR-SIM";
        s.serialNumber = swapped ? "SN-B" : "SN-A";
        char text[32];
        if (chance(0.01)) {
            s.dslLinkState = "?";
        } else if (dslUp) {
            s.dslLinkState = "Up";
            std::snprintf(text, sizeof text, "%.1f", between(-20, 150) / 10.0);
            s.dslNoiseMargin = chance(0.02) ? "?" : text;
            std::snprintf(text, sizeof text, "%d", between(2000, 5696));
            s.dslDataRate = text;
        } else {
            s.dslLinkState = "Down";
            s.dslNoiseMargin = "0.0";
            s.dslDataRate = "0";
        }
        s.dslNegotiations = chance(0.02) ? "?" : std::to_string(swapped ? otherCounter : counter);
        s.ethLinkStatus = chance(0.02) ? "?" : chance(0.05) ? "0" : "1";
        s.lffEnabled = chance(0.1) ? "0" : "1";
        s.lffActive = std::to_string(chance(0.9) ? 0 : between(1, 2));
        out.push_back(w);
    }
    return out;
}

bool Write(record::Writer& w, const Written& t) {
    return w.WriteTick(t.timeMs, t.port, "test adapter", t.linkState,
                       t.complete ? &t.status : nullptr);
}

// A clock for UpgradeStep that moves on by `step` at every look.
struct SteppingClock {
    std::int64_t now = 0;
    std::int64_t step = 0;
    int looks = 0;
    std::function<std::int64_t()> Fn() {
        return [this] {
            ++looks;
            return now += step;
        };
    }
};

bool CatchUp(record::Writer& w) {
    SteppingClock clock{0, 1};
    for (int i = 0; i < 100000 && !w.SummariesCurrent(); ++i)
        if (!w.UpgradeStep(50, clock.Fn()))
            return false;
    return w.SummariesCurrent();
}

using Key = std::tuple<int, std::int64_t, std::int64_t>; // level, port, start

// Every bucket of every level from the ticks, by plain loops over them in
// the order the readers give them; those a later tick has not closed are
// partial.
std::map<Key, Bucket> Naive(const record::Recording& r) {
    const std::vector<record::Tick>& ticks = r.ticks;
    std::map<Key, Bucket> out;
    std::int64_t newest = 0;
    for (const record::Tick& t : ticks)
        newest = std::max(newest, t.timeMs);
    for (const int level : kBucketLevels) {
        const std::int64_t length = std::int64_t(level) * 1000;
        std::map<std::int64_t, std::int64_t> previous;
        std::map<std::int64_t, std::optional<double>> counter;
        std::map<std::int64_t, std::string> serial;
        // What the facts read of the port's tick before.
        using Seen = std::tuple<bool, std::optional<bool>, std::string, std::optional<double>>;
        std::map<std::int64_t, Seen> seen;
        for (const record::Tick& t : ticks) {
            const std::int64_t port = t.portId;
            const std::string& tickSerial = r.names.Serial(t.serialId);
            const std::int64_t start = t.timeMs - t.timeMs % length;
            Bucket& b = out[{level, port, start}];
            if (b.ticks == 0) {
                b.level = level;
                b.port = port;
                b.startMs = start;
                b.firstTickMs = t.timeMs;
                b.partial = start + length > newest;
            }
            std::int64_t weight = 1000;
            if (previous.count(port) && t.timeMs - previous[port] <= 2000)
                weight = t.timeMs - previous[port];
            previous[port] = t.timeMs;
            if (!tickSerial.empty()) {
                if (!serial[port].empty() && serial[port] != tickSerial)
                    counter[port].reset();
                serial[port] = tickSerial;
            }
            if (t.negotiations) {
                if (counter[port] && *t.negotiations > *counter[port])
                    b.negotiations += *t.negotiations - *counter[port];
                counter[port] = *t.negotiations;
            }
            b.lastTickMs = t.timeMs;
            b.ticks += 1;
            b.replies += t.complete ? 1 : 0;
            b.missing += t.complete ? 0 : 1;
            const Seen now{t.complete, t.dslUp, tickSerial, t.negotiations};
            if (!seen.count(port) || seen[port] != now) {
                ++*b.changes;
                b.firstChangeMs = b.firstChangeMs.value_or(t.timeMs);
                b.lastChangeMs = t.timeMs;
            }
            seen[port] = now;
            if (t.dslUp == true) {
                for (auto [value, range, counts] :
                     {std::tuple{t.noiseMarginDb, &b.noiseMarginDb, &b.noiseMarginCounts},
                      std::tuple{t.dataRateKbps, &b.dataRateKbps, &b.dataRateCounts}}) {
                    if (!value)
                        continue;
                    if (t.complete)
                        ++(**counts)[*value];
                    range->min = range->count ? std::min(range->min, *value) : *value;
                    range->max = range->count ? std::max(range->max, *value) : *value;
                    range->sum += *value;
                    range->count += 1;
                }
            }
            b.linkStateMs.at(std::size_t(t.linkState)) += weight;
            if (!t.dslUp)
                b.dslUnknownMs += weight;
            else if (*t.dslUp)
                b.dslUpMs += weight;
            else
                b.dslDownMs += weight;
            if (!t.ethUp)
                b.ethUnknownMs += weight;
            else if (*t.ethUp)
                b.ethUpMs += weight;
            else
                b.ethDownMs += weight;
            b.lffMs.at(t.lffState ? std::size_t(*t.lffState) : 3) += weight;
            b.counterAtEnd = counter[port];
            b.serialAtEnd = serial[port];
        }
    }
    return out;
}

std::map<Key, Bucket> NaiveOf(const QString& path) {
    QString error;
    const auto r = record::LoadRecording(path, &error);
    EXPECT_TRUE(r) << error.toStdString();
    return r ? Naive(*r) : std::map<Key, Bucket>{};
}

// The rows of the summaries table, as stored.
std::map<Key, Bucket> Stored(const QString& path) {
    record::Connection conn;
    QString error;
    std::map<Key, Bucket> out;
    EXPECT_TRUE(conn.Open(path, true, &error)) << error.toStdString();
    for (const int level : kBucketLevels) {
        std::vector<Bucket> rows;
        EXPECT_TRUE(record::StoredBuckets(conn.Db(), level, std::nullopt, 0, record::kLatestTimeMs,
                                          rows, &error))
            << error.toStdString();
        for (const Bucket& b : rows)
            out[{b.level, b.port, b.startMs}] = b;
    }
    return out;
}

std::map<Key, Bucket> Closed(const std::map<Key, Bucket>& all) {
    std::map<Key, Bucket> out;
    for (const auto& [key, b] : all)
        if (!b.partial)
            out[key] = b;
    return out;
}

// What ReadBuckets gives for every level across [fromMs, toMs).
std::map<Key, Bucket> Read(const QString& path, std::int64_t fromMs, std::int64_t toMs) {
    std::map<Key, Bucket> out;
    for (const int level : kBucketLevels) {
        QString error;
        const auto read = record::ReadBuckets(path, level, std::nullopt, fromMs, toMs, &error);
        EXPECT_TRUE(read) << error.toStdString();
        if (read)
            for (const Bucket& b : read->buckets)
                if (!out.emplace(Key{b.level, b.port, b.startMs}, b).second)
                    ADD_FAILURE() << "bucket read twice: level " << level << " start " << b.startMs;
    }
    return out;
}

std::map<Key, Bucket> Overlapping(const std::map<Key, Bucket>& all, std::int64_t fromMs,
                                  std::int64_t toMs) {
    std::map<Key, Bucket> out;
    for (const auto& [key, b] : all)
        if (b.startMs < toMs && b.EndMs() > fromMs)
            out[key] = b;
    return out;
}

// The first difference, for a readable failure.
std::string FirstDifference(const std::map<Key, Bucket>& got, const std::map<Key, Bucket>& want) {
    for (const auto& [key, b] : want) {
        const auto it = got.find(key);
        const auto [level, port, start] = key;
        const std::string where = "level " + std::to_string(level) + " port " +
                                  std::to_string(port) + " start " + std::to_string(start);
        if (it == got.end())
            return "missing: " + where;
        if (!(it->second == b))
            return "differs: " + where + " ticks " + std::to_string(it->second.ticks) + " vs " +
                   std::to_string(b.ticks) + ", negotiations " +
                   std::to_string(it->second.negotiations) + " vs " +
                   std::to_string(b.negotiations) + ", dslUpMs " +
                   std::to_string(it->second.dslUpMs) + " vs " + std::to_string(b.dslUpMs) +
                   ", onlineMs " + std::to_string(it->second.linkStateMs[1]) + " vs " +
                   std::to_string(b.linkStateMs[1]) + ", noise sum " +
                   std::to_string(it->second.noiseMarginDb.sum) + " vs " +
                   std::to_string(b.noiseMarginDb.sum) + ", changes " +
                   std::to_string(it->second.changes.value_or(-1)) + " vs " +
                   std::to_string(b.changes.value_or(-1)) + ", counts " +
                   (it->second.noiseMarginCounts == b.noiseMarginCounts &&
                            it->second.dataRateCounts == b.dataRateCounts
                        ? "equal"
                        : "differ") +
                   ", partial " +
                   std::to_string(it->second.partial) + " vs " + std::to_string(b.partial);
    }
    for (const auto& [key, b] : got)
        if (!want.count(key))
            return "extra: level " + std::to_string(std::get<0>(key)) + " start " +
                   std::to_string(std::get<2>(key));
    return {};
}

#define EXPECT_BUCKETS(got, want)                                                                  \
    do {                                                                                           \
        const auto got_ = (got);                                                                   \
        const auto want_ = (want);                                                                 \
        EXPECT_EQ(got_.size(), want_.size());                                                      \
        EXPECT_EQ(FirstDifference(got_, want_), "");                                               \
    } while (0)

QByteArray Hash(const QString& path) {
    return QCryptographicHash::hash(Contents(path), QCryptographicHash::Sha256);
}

bool Exec(const QString& path, const std::vector<QString>& statements) {
    record::Connection conn;
    QString error;
    if (!conn.Open(path, false, &error))
        return false;
    QSqlQuery q(conn.Db());
    for (const QString& s : statements)
        if (!q.exec(s)) {
            ADD_FAILURE() << s.toStdString() << ": " << q.lastError().text().toStdString();
            return false;
        }
    return true;
}

// What an earlier VKR-Tool left: the same tables without the summaries, at
// user_version 1, a single file without a journal.
void MakeVersion1(const QString& path) {
    ASSERT_TRUE(Exec(path, {"DROP TABLE summaries", "PRAGMA user_version=1",
                            "PRAGMA journal_mode=DELETE", "VACUUM"}));
}

std::int64_t Count(const QString& path, const char* table) {
    record::Connection conn;
    QString error;
    EXPECT_TRUE(conn.Open(path, true, &error)) << error.toStdString();
    QSqlQuery q(conn.Db());
    if (!q.exec(QString("SELECT count(*) FROM %1").arg(table)) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

} // namespace

TEST(Buckets, StartsAtMultiplesOfTheirLengthAndTheLevelFitsTheColumns) {
    EXPECT_EQ(record::BucketStart(60, 0), 0);
    EXPECT_EQ(record::BucketStart(60, 59'999), 0);
    EXPECT_EQ(record::BucketStart(60, 60'000), 60'000);
    EXPECT_EQ(record::BucketStart(14'400, 1'765'000'123'456), 1'764'993'600'000);
    struct Row {
        std::int64_t spanMs;
        std::int64_t columns;
        std::optional<int> level;
    };
    const std::int64_t day = 86'400'000;
    for (const Row& row : {Row{365 * day, 800, 14'400}, Row{30 * day, 800, 900}, Row{day, 800, 60},
                           Row{day, 96, 900}, Row{day, 6, 14'400}, Row{day, 1441, std::nullopt},
                           Row{0, 10, std::nullopt}}) {
        SCOPED_TRACE(row.spanMs);
        SCOPED_TRACE(row.columns);
        EXPECT_EQ(record::PickBucketLevel(5000, 5000 + row.spanMs, row.columns), row.level);
    }
}

// An accumulator resumed at a bucket edge from nothing but the closed
// buckets (their ends and carries) goes on exactly as one that saw every
// tick: the counter's rise, a unit swap, a fall and a tick's weight reach
// across the edge.
TEST(Buckets, AResumedAccumulatorGoesOnAsIfItHadSeenEverything) {
    const std::int64_t edge = 1'765'000'000'000 / 14'400'000 * 14'400'000 + 14'400'000;
    struct Row {
        const char* name;
        double before, after;      // the counter either side of the edge
        const char* serialAfter;   // the unit answering after it
        std::int64_t lastBeforeMs; // the last tick before the edge
    };
    const Row rows[] = {
        {"the counter rises across the edge", 5, 7, "SN-A", edge - 800},
        {"another unit after the edge", 5, 7, "SN-B", edge - 800},
        {"the counter falls across the edge", 5, 2, "SN-A", edge - 800},
        {"a break before the edge", 5, 6, "SN-A", edge - 2500},
        {"nothing changes across the edge", 5, 5, "SN-A", edge - 800},
    };
    record::Names names;
    names.serials = {{1, "SN-A"}, {2, "SN-B"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<record::Tick> ticks;
        for (std::int64_t t = edge - 20'000'000; t <= row.lastBeforeMs; t += 1000) {
            record::Tick tick;
            tick.timeMs = t;
            tick.complete = true;
            tick.linkState = LINK_STATE_ONLINE;
            tick.portId = 1;
            tick.dslUp = true;
            tick.serialId = 1;
            tick.negotiations = row.before;
            ticks.push_back(tick);
        }
        ticks.back().timeMs = row.lastBeforeMs;
        const record::Tick lastBefore = ticks.back();
        // 1100 ms after the tick before: its weight tells whether that was known.
        for (std::int64_t t = edge + 300; t < edge + 3'000'000; t += 1000) {
            record::Tick tick;
            tick.timeMs = t;
            tick.complete = true;
            tick.linkState = LINK_STATE_ONLINE;
            tick.portId = 1;
            tick.dslUp = true;
            tick.serialId = std::string(row.serialAfter) == "SN-A" ? 1 : 2;
            tick.negotiations = row.after;
            ticks.push_back(tick);
        }
        record::BucketAccumulator whole, first;
        std::vector<Bucket> all, resumed;
        std::map<int, std::vector<Bucket>> closedBeforeEdge;
        for (const record::Tick& t : ticks) {
            for (Bucket& b : whole.Add(t, names))
                all.push_back(b);
            if (t.timeMs < edge)
                for (Bucket& b : first.Add(t, names))
                    closedBeforeEdge[b.level].push_back(b);
        }
        // The edge's tick closes them; the file would hold them by then.
        for (Bucket& b : first.Flush())
            closedBeforeEdge[b.level].push_back(b);
        record::BucketAccumulator second;
        for (const int level : kBucketLevels) {
            const Bucket& newest = closedBeforeEdge.at(level).back();
            ASSERT_EQ(newest.EndMs(), edge);
            second.Resume(level, newest.EndMs(),
                          {{1, newest.lastTickMs, newest.counterAtEnd, newest.serialAtEnd,
                            record::BucketAccumulator::StateOf(lastBefore)}});
        }
        EXPECT_EQ(second.ReplayFromMs(), edge);
        for (const record::Tick& t : ticks)
            if (t.timeMs >= edge)
                for (Bucket& b : second.Add(t, names))
                    resumed.push_back(b);
        for (Bucket& b : whole.Flush())
            all.push_back(b);
        for (Bucket& b : second.Flush())
            resumed.push_back(b);
        std::map<Key, Bucket> afterEdge, resumedByKey;
        for (const Bucket& b : all)
            if (b.startMs >= edge)
                afterEdge[{b.level, b.port, b.startMs}] = b;
        for (const Bucket& b : resumed)
            resumedByKey[{b.level, b.port, b.startMs}] = b;
        EXPECT_EQ(resumed.size(), afterEdge.size());
        EXPECT_BUCKETS(resumedByKey, afterEdge);
    }
}

// Written tick by tick, with a restart half-way (the writer resumes from the
// stored rows and the ticks after them, while new ticks arrive), the stored
// summaries are those of the ticks; ReadBuckets adds the open ones, partial,
// and cuts any range at bucket edges.
TEST(Buckets, WhatTheWriterStoresIsWhatTheTicksSay) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        QTemporaryDir dir;
        const QString path = dir.filePath("night.vkr");
        const std::vector<Written> night = RandomNight(seed, 12000);
        const std::size_t restart = night.size() / 3 + seed * 7;
        {
            record::Writer w;
            QString error;
            ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
            for (std::size_t i = 0; i < restart; ++i)
                ASSERT_TRUE(Write(w, night[i])) << w.Error().toStdString();
        }
        {
            record::Writer w;
            QString error;
            ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
            EXPECT_FALSE(w.SummariesCurrent());
            // Catching up in small steps while ticks keep coming.
            SteppingClock clock{0, 1};
            for (std::size_t i = restart; i < night.size(); ++i) {
                ASSERT_TRUE(Write(w, night[i])) << w.Error().toStdString();
                ASSERT_TRUE(w.UpgradeStep(1, clock.Fn())) << w.Error().toStdString();
            }
            EXPECT_TRUE(w.SummariesCurrent());
        }
        const auto naive = NaiveOf(path);
        ASSERT_FALSE(naive.empty());
        EXPECT_BUCKETS(Stored(path), Closed(naive));
        EXPECT_BUCKETS(Read(path, 0, record::kLatestTimeMs), naive);
        const std::int64_t from = night[night.size() / 4].timeMs + 12345,
                           to = night[night.size() * 3 / 4].timeMs;
        EXPECT_BUCKETS(Read(path, from, to), Overlapping(naive, from, to));
        // One port only.
        QString error;
        const auto one =
            record::ReadBuckets(path, 900, "/dev/ttyUSB1", 0, record::kLatestTimeMs, &error);
        ASSERT_TRUE(one) << error.toStdString();
        std::map<Key, Bucket> got, want;
        for (const Bucket& b : one->buckets)
            got[{b.level, b.port, b.startMs}] = b;
        for (const auto& [key, b] : naive)
            if (b.level == 900 && one->ports.at(b.port) == "/dev/ttyUSB1")
                want[key] = b;
        EXPECT_FALSE(want.empty());
        EXPECT_BUCKETS(got, want);
    }
}

// A version-1 file is read as it is, without a change; the writer upgrades it
// when it appends, keeping every row.
TEST(Buckets, AVersion1FileIsReadUnchangedAndUpgradedOnAppend) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.vkr");
    const std::vector<Written> night = RandomNight(7, 9000);
    {
        record::Writer w;
        ASSERT_TRUE(w.Open(path, nullptr));
        for (std::size_t i = 0; i + 1 < night.size(); ++i)
            ASSERT_TRUE(Write(w, night[i]));
        ASSERT_TRUE(w.WriteEvent(night.back().timeMs - 1, "stopped", ""));
    }
    MakeVersion1(path);
    // A row of a damaged file, past the end of the time axis: no later tick,
    // so the last buckets stay partial.
    ASSERT_TRUE(Exec(path, {QString("INSERT INTO ticks(time, port, linkState, complete) "
                                    "VALUES(%1, 1, 1, 0)")
                                .arg(record::kLatestTimeMs + 5)}));
    const auto naive = NaiveOf(path);
    const QByteArray before = Hash(path);
    const std::int64_t from = night[100].timeMs, to = night[5000].timeMs;
    EXPECT_BUCKETS(Read(path, 0, record::kLatestTimeMs), naive);
    EXPECT_BUCKETS(Read(path, from, to), Overlapping(naive, from, to));
    EXPECT_EQ(Hash(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.vkr"});

    const std::int64_t ticks = Count(path, "ticks"), events = Count(path, "events"),
                       ports = Count(path, "ports"), units = Count(path, "units");
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        ASSERT_TRUE(Write(w, night.back()));
        ASSERT_TRUE(CatchUp(w)) << w.Error().toStdString();
    }
    EXPECT_EQ(Count(path, "ticks"), ticks + 1);
    EXPECT_EQ(Count(path, "events"), events);
    EXPECT_EQ(Count(path, "ports"), ports);
    EXPECT_EQ(Count(path, "units"), units);
    record::Connection conn;
    ASSERT_TRUE(conn.Open(path, true, nullptr));
    QSqlQuery q(conn.Db());
    ASSERT_TRUE(q.exec("PRAGMA user_version") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
    EXPECT_BUCKETS(Stored(path), Closed(NaiveOf(path)));
}

namespace {

// A version-1 file of `count` ticks a second apart, ending an hour ago,
// made in one transaction as the old writer's rows look.
void BigVersion1(const QString& path, int count) {
    {
        record::Writer w;
        ASSERT_TRUE(w.Open(path, nullptr));
        ASSERT_TRUE(w.WriteEvent(0, "started", ""));
    }
    const std::int64_t first =
        (QDateTime::currentMSecsSinceEpoch() - 3'600'000 - std::int64_t(count) * 1000) / 1000 *
        1000;
    ASSERT_TRUE(Exec(
        path,
        {"DELETE FROM events",
         "INSERT INTO ports(id, name, adapter) VALUES(1, '/dev/old', 'test adapter')",
         "INSERT INTO units(id, unit, serialNumber) VALUES(1, 'VKR-SIM', 'SN-OLD')",
         QString("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                 "INSERT INTO ticks(time, port, linkState, complete, unitId, dslLinkState, "
                 "dslNegotiations, noiseMarginDb, dataRateKbps, dslUp, ethUp, lffState) "
                 "SELECT %2 + i * 1000 + (i % 7) * 10, 1, 1, 1, 1, 'Up', "
                 "CAST(i / 5000 - (i / 40000) * 3 AS TEXT), 6.0 + (i % 50) / 10.0, 5696, "
                 "(i / 3000) % 5 != 0, 1, 0 FROM n")
             .arg(count - 1)
             .arg(first)}));
    MakeVersion1(path);
}

} // namespace

// UpgradeStep looks at its clock often and stops once its budget is spent:
// a tick waits for one slice at most, never for the whole upgrade.
TEST(Buckets, AnUpgradeStepKeepsToItsBudget) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.vkr");
    BigVersion1(path, 60000);
    record::Writer w;
    QString error;
    ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
    std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 1000;
    Written tick;
    tick.port = "/dev/old";
    tick.status.serialNumber = "SN-OLD";
    const std::int64_t budget = 100;
    int steps = 0;
    while (!w.SummariesCurrent() && steps < 10000) {
        tick.timeMs = ++t;
        ASSERT_TRUE(Write(w, tick)) << w.Error().toStdString();
        // Every look costs 10 ms: the step must be over after about ten.
        SteppingClock clock{0, 10};
        ASSERT_TRUE(w.UpgradeStep(budget, clock.Fn())) << w.Error().toStdString();
        EXPECT_LE(clock.looks, budget / clock.step + 2);
        ++steps;
    }
    EXPECT_TRUE(w.SummariesCurrent());
    // 60000 ticks at most 64 per look, ten looks per step.
    EXPECT_GE(steps, 60000 / (record::Writer::kUpgradeCheckEvery * 11));
    w.Close();
    EXPECT_BUCKETS(Stored(path), Closed(NaiveOf(path)));
}

// A recorder killed while it upgrades leaves a file that reads right (stored
// rows up to the marks, ticks after them) and resumes the upgrade on the next
// append, several times over; at the end the summaries are the ticks'.
TEST(Buckets, AKilledUpgradeResumesAndEndsRight) {
    auto sim = StartSim("SN-K");
    QTemporaryDir dir;
    const QString path = dir.filePath("upgrade.vkr");
    const int count = 250000;
    BigVersion1(path, count);
    std::mt19937 random(11);
    const auto minuteRows = [&] {
        record::Connection conn;
        if (!conn.Open(path, true, nullptr))
            return std::int64_t(0);
        QSqlQuery q(conn.Db());
        if (!q.exec("SELECT count(*) FROM summaries WHERE level = 60") || !q.next())
            return std::int64_t(0);
        return std::int64_t(q.value(0).toLongLong());
    };
    int killedHalfWay = 0;
    std::int64_t reached = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Kill it after a further random share of the way.
        const std::int64_t target =
            reached + std::uniform_int_distribution<std::int64_t>(50, count / 60 / 5)(random);
        QProcess record;
        record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(sim->DevicePath()),
                                    "--out", path, "--interval", "50"});
        ASSERT_TRUE(WaitFor([&] { return minuteRows() >= target; }, 60000));
        const qint64 killed = record.processId();
        ::kill(pid_t(killed), SIGKILL);
        ASSERT_TRUE(record.waitForFinished(5000));
        RemoveLocksOf(killed);
        EXPECT_EQ(record.exitStatus(), QProcess::CrashExit);
        reached = minuteRows();
        if (reached < count / 60 - 10)
            ++killedHalfWay;
        const auto naive = NaiveOf(path);
        const auto stored = Stored(path);
        // Every stored row is right, and the readers fill in the rest.
        std::map<Key, Bucket> storedNaive;
        for (const auto& [key, b] : stored)
            if (naive.count(key))
                storedNaive[key] = naive.at(key);
        EXPECT_BUCKETS(stored, storedNaive);
        EXPECT_BUCKETS(Read(path, 0, record::kLatestTimeMs), naive);
    }
    EXPECT_GE(killedHalfWay, 1) << "every kill came after the upgrade had ended";
    record::Writer w;
    QString error;
    ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
    ASSERT_TRUE(w.WriteEvent(QDateTime::currentMSecsSinceEpoch(), "started", ""));
    ASSERT_TRUE(CatchUp(w)) << w.Error().toStdString();
    w.Close();
    EXPECT_EQ(Count(path, "ticks") >= count, true);
    EXPECT_BUCKETS(Stored(path), Closed(NaiveOf(path)));
}

namespace {

// A clock whose monotonic time moves on by `step` at every look, as if each
// look came after that much work; its timers never fire.
class LookCountingClock final : public CClock {
  public:
    explicit LookCountingClock(qint64 step) : step(step) {}
    qint64 NowMs() const override {
        ++looks;
        return now += step;
    }
    qint64 WallMs() const override { return wall; }
    std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool, std::function<void()>,
                                      Precision) override {
        return std::make_unique<Idle>(intervalMs);
    }
    qint64 step;
    mutable qint64 now = 0;
    mutable int looks = 0;
    qint64 wall = 0;

  private:
    struct Idle final : CTimer {
        explicit Idle(int ms) : interval(ms) {}
        void Start() override { active = true; }
        void Stop() override { active = false; }
        bool Active() const override { return active; }
        void SetInterval(int ms) override { interval = ms; }
        int Interval() const override { return interval; }
        int interval;
        bool active = false;
    };
};

} // namespace

// The recorder upgrades an old file between its polls, a quarter of the
// poll period at a time: however long the upgrade, no poll waits for more.
TEST(Buckets, TheRecorderUpgradesAQuarterOfAPollPeriodAtATime) {
    for (const int period : {1000, 100}) {
        SCOPED_TRACE(period);
        QTemporaryDir dir;
        const QString path = dir.filePath("old.vkr");
        BigVersion1(path, 40000);
        LookCountingClock clock(5);
        clock.wall = QDateTime::currentMSecsSinceEpoch();
        record::Recorder recorder;
        record::Recorder::Options options;
        options.port = "/dev/old";
        options.adapter = "test adapter";
        options.clock = &clock;
        options.pollPeriodMs = period;
        QString error;
        ASSERT_TRUE(recorder.Start(path, options, &error)) << error.toStdString();
        UnitStatus status;
        status.serialNumber = "SN-OLD";
        const std::int64_t slice = std::min<std::int64_t>(period / 4, 200);
        int polls = 0;
        for (; polls < 5000; ++polls) {
            clock.wall += period;
            const int before = clock.looks;
            recorder.OnPolled(status, true);
            ASSERT_TRUE(recorder.Active());
            // One look when the slice starts, then one every few ticks
            // until the slice is spent.
            EXPECT_LE(clock.looks - before, slice / clock.step + 2);
            if (clock.looks - before == 0 && polls > 0)
                break; // nothing left to upgrade
        }
        EXPECT_GT(polls, 40000 / (record::Writer::kUpgradeCheckEvery * (slice / clock.step + 1)));
        recorder.Stop();
        EXPECT_BUCKETS(Stored(path), Closed(NaiveOf(path)));
    }
}

// A bucket keeps how many ticks had each value in tenths, which is what
// units send; a value with more decimals drops the counts rather than
// keeping them wrong, and a damaged row's counts read as none.
TEST(Buckets, ValueCountsKeepTenthsAndNothingElse) {
    const record::ValueCounts counts{{-3.5, 2}, {0.0, 1}, {0.1, 7}, {12.3, 40}, {5760.0, 3},
                                     {99999.9, 1}};
    EXPECT_EQ(record::DecodeCounts(record::EncodeCounts(counts)), counts);
    EXPECT_EQ(record::DecodeCounts(""), record::ValueCounts{});

    std::optional<record::ValueCounts> kept = record::ValueCounts{};
    record::CountValue(kept, 12.3);
    record::CountValue(kept, 12.3);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at(12.3), 2);
    record::CountValue(kept, 12.34);
    EXPECT_FALSE(kept);
    record::CountValue(kept, 5.0); // stays dropped
    EXPECT_FALSE(kept);

    const struct {
        const char* name;
        std::string blob;
    } damaged[] = {
        {"a number cut off", std::string("\x80", 1)},
        {"a value without its count", std::string("\x02", 1)},
        {"a count of none", std::string("\x02\x00", 2)},
        {"not in rising order", std::string("\x02\x01\x01\x01", 4)},
        {"a step past the largest number",
         std::string("\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01\x01"
                     "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01\x01",
                     22)},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(record::DecodeCounts(d.blob), std::nullopt);
    }
}

// A file whose summaries keep no counts (an earlier version's) is read from
// its ticks, and gets the counts for what is appended to it.
TEST(Buckets, SummariesWithoutCountsAreReadFromTheTicksAndGetThemOnAppend) {
    QTemporaryDir dir;
    const QString path = dir.filePath("earlier.vkr");
    const std::vector<Written> night = RandomNight(7, 6000);
    const std::size_t half = night.size() / 2;
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        for (std::size_t i = 0; i < half; ++i)
            ASSERT_TRUE(Write(w, night[i])) << w.Error().toStdString();
    }
    ASSERT_TRUE(Exec(path, {"ALTER TABLE summaries DROP COLUMN changes",
                            "ALTER TABLE summaries DROP COLUMN noiseMarginCounts",
                            "ALTER TABLE summaries DROP COLUMN dataRateCounts",
                            "ALTER TABLE summaries DROP COLUMN firstChange",
                            "ALTER TABLE summaries DROP COLUMN lastChange"}));
    const auto summaryAgrees = [&] {
        QString error;
        const auto loaded = record::LoadRecording(path, &error);
        ASSERT_TRUE(loaded) << error.toStdString();
        const auto read = record::SummarizeFile(path, {}, {}, SIZE_MAX, &error);
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(*read, record::Summarize(*loaded));
    };
    const QByteArray before = Hash(path);
    summaryAgrees();
    EXPECT_EQ(Hash(path), before); // read, not changed
    for (const auto& [key, b] : Stored(path))
        EXPECT_FALSE(b.changes || b.noiseMarginCounts || b.firstChangeMs);
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        for (std::size_t i = half; i < night.size(); ++i)
            ASSERT_TRUE(Write(w, night[i])) << w.Error().toStdString();
        ASSERT_TRUE(CatchUp(w)) << w.Error().toStdString();
    }
    const std::int64_t appendedMs = night[half].timeMs;
    std::size_t withCounts = 0;
    for (const auto& [key, b] : Stored(path)) {
        SCOPED_TRACE(testing::Message() << "bucket at " << b.startMs << " level " << b.level);
        if (b.firstTickMs >= appendedMs + 14'400'000) {
            EXPECT_TRUE(b.changes && b.noiseMarginCounts && b.dataRateCounts);
            ++withCounts;
        }
    }
    EXPECT_GT(withCounts, 0u);
    summaryAgrees();
}

// The recording store: what a file accepts and refuses, what the recorder
// derives from a session's announcements, and what the readers give back.
#include "EventLoop.h"
#include "Facts.h"
#include "FakeHost.h"
#include "BucketReader.h"
#include "Recorder.h"
#include "RecordingFile.h"
#include "PokeRecording.h"
#include "RawQuery.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "Series.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "TestFiles.h"
#include "TextLimits.h"
#include "TestWallClock.h"
#include "TimeText.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using record::Recorder;

// The process's zone for localtime_r, put back afterwards.
class ScopedTz {
  public:
    explicit ScopedTz(const char* zone) : had(qEnvironmentVariableIsSet("TZ")), old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTz() {
        if (had)
            qputenv("TZ", old);
        else
            qunsetenv("TZ");
        tzset();
    }

  private:
    bool had;
    QByteArray old;
};

UnitStatus StatusOf(const SimLine& line) {
    return ParseReply(BuildDiagReply(line, false));
}

SimLine Healthy() {
    SimLine l;
    l.dip = "00011000 11000001";
    l.dataRate = 5760;
    l.uptime = 1000;
    return l;
}

std::vector<std::string> Kinds(const record::Recording& r) {
    std::vector<std::string> kinds;
    for (const record::Event& e : r.events)
        kinds.push_back(e.kind);
    return kinds;
}

// A recorder on a clock the test moves, writing into a fresh folder.
class RecorderFixture : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path = dir.filePath("rec.vkr");
    std::int64_t now = 1'800'000'000'000;
    CTestWallClock wall{SystemClock(), [this] { return now; }};
    Recorder recorder;

    Recorder::Options Options() {
        Recorder::Options o;
        o.port = "/dev/pts/9";
        o.clock = &wall;
        return o;
    }
    void StartRecording() {
        QString error;
        ASSERT_TRUE(recorder.Start(path, Options(), &error)) << error.toStdString();
        recorder.OnConnectFinished({ConnectResult::Identified, {}});
        recorder.OnLinkStateChanged(LINK_STATE_ONLINE);
    }
    void Tick(const SimLine& line) {
        now += 1000;
        recorder.OnPolled(StatusOf(line), true);
    }
    void Missed() {
        now += 1000;
        recorder.OnPolled(UnitStatus{}, false);
    }
    record::Recording Load() {
        QString error;
        auto r = record::LoadRecording(path, &error);
        EXPECT_TRUE(r) << error.toStdString();
        return r ? *r : record::Recording{};
    }
};

// The rules alone, without a file: a new recording reports the unit and its
// states afresh, while a wait for the unit that began before it carries over
// (its return is a reconnect, not a first connect); a run without replies is
// closed when the recording stops.
TEST(EventRules, ANewRecordingStartsAfreshButKeepsTheWait) {
    std::vector<std::string> seen;
    record::EventRules rules([&](const char* kind, const std::string& details) {
        seen.push_back(std::string(kind) + ": " + details);
    });
    SimLine l = Healthy();
    l.noiseMargin = 4.0;
    rules.Start({"/dev/pts/1", 6.0}, std::nullopt, 0);
    rules.ConnectFinished({ConnectResult::Identified, {}}, 0);
    const UnitStatus low = StatusOf(l);
    rules.Tick(&low, 1'000);
    rules.LinkDropped("gone", 2'000);
    rules.WaitingChanged(true, 2'000);
    rules.Start({"/dev/pts/2", 6.0}, 5'000, 65'000);
    rules.ConnectFinished({ConnectResult::Identified, {}}, 66'000);
    rules.Tick(&low, 67'000); // identified and low again: the new recording has not said so
    rules.Tick(nullptr, 68'000);
    rules.Tick(nullptr, 69'000);
    rules.Stop();
    const std::vector<std::string> expected = {
        "started: recording /dev/pts/1",
        "connected: connected on /dev/pts/1",
        "identified: VKR-SIM, serial number SIM-000001, firmware 1.0.0",
        "snm_low: noise margin 4.0 dB, below 6.0 dB",
        "dropped: the link dropped: gone",
        "waiting: waiting for the unit on /dev/pts/1",
        "gap: nothing recorded from " + TimeText(5'000, TimeStyle::Iso).toStdString() + " to " +
            TimeText(65'000, TimeStyle::Iso).toStdString(),
        "started: recording /dev/pts/2",
        "reconnected: the unit answered again on /dev/pts/2 after 1 min 4 s",
        "identified: VKR-SIM, serial number SIM-000001, firmware 1.0.0",
        "snm_low: noise margin 4.0 dB, below 6.0 dB",
        "no_reply: no complete reply",
        "no_reply_end: 2 ticks without a complete reply",
        "stopped: recording stopped",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(rules.LastNoiseMarginDb(), 4.0); // a tick without a reply leaves the last margin
}

// What the events say, for people reading them: the end of an outage says
// how long it lasted, a change names the state it left as "previously".
TEST(EventRules, SayHowLongAnOutageLastedAndWhatCameBefore) {
    std::vector<std::string> seen;
    record::EventRules rules([&](const char* kind, const std::string& details) {
        seen.push_back(std::string(kind) + ": " + details);
    });
    struct Row {
        const char* name;
        std::int64_t downMs; // how long DSL stays down, and the unit away
        const char* length;
    };
    const Row rows[] = {
        {"seconds", 40'000, "40 s"},
        {"a part of a second left out", 40'999, "40 s"},
        {"minutes and seconds", 125'000, "2 min 5 s"},
        {"whole minutes", 120'000, "2 min"},
        {"hours and minutes, seconds left out", 3 * 3'600'000 + 12 * 60'000 + 59'000, "3 h 12 min"},
        {"whole hours", 7'200'000, "2 h"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        SimLine l = Healthy();
        std::int64_t t = 1'800'000'000'000;
        rules.Start({"/dev/pts/1", 6.0}, std::nullopt, t);
        rules.ConnectFinished({ConnectResult::Identified, {}}, t);
        const UnitStatus up = StatusOf(l);
        rules.Tick(&up, t += 1000);
        l.dslUp = false;
        const UnitStatus down = StatusOf(l);
        const std::int64_t downAt = t += 1000;
        rules.Tick(&down, downAt);
        rules.Tick(&down, downAt + row.downMs / 2); // still down: the length runs from the first
        rules.Tick(&up, t = downAt + row.downMs);
        rules.LinkDropped("gone", t += 1000);
        rules.WaitingChanged(true, t + 1000); // the unit is away from the drop on
        rules.ConnectFinished({ConnectResult::Identified, {}}, t + row.downMs);
        rules.Stop();
        const std::vector<std::string> expected = {
            "started: recording /dev/pts/1",
            "connected: connected on /dev/pts/1",
            "identified: VKR-SIM, serial number SIM-000001, firmware 1.0.0",
            "dsl_down: DSL link down",
            std::string("dsl_up: DSL link up again after ") + row.length + ", 5760.0 kbit/s",
            "dropped: the link dropped: gone",
            "waiting: waiting for the unit on /dev/pts/1",
            std::string("reconnected: the unit answered again on /dev/pts/1 after ") + row.length,
            "stopped: recording stopped",
        };
        EXPECT_EQ(seen, expected);
    }

    // A line first seen up says nothing of an outage; Ethernet and LFF
    // changes name the state they left.
    seen.clear();
    SimLine l = Healthy();
    rules.Start({"/dev/pts/1", 6.0}, std::nullopt, 0);
    rules.ConnectFinished({ConnectResult::Identified, {}}, 0);
    const UnitStatus first = StatusOf(l);
    rules.Tick(&first, 1'000);
    l.ethSpeed = 0;
    l.ethDuplex = 0;
    l.lffActive = 1;
    const UnitStatus changed = StatusOf(l);
    rules.Tick(&changed, 2'000);
    const std::vector<std::string> expected = {
        "started: recording /dev/pts/1",
        "connected: connected on /dev/pts/1",
        "identified: VKR-SIM, serial number SIM-000001, firmware 1.0.0",
        "eth_mode: Ethernet 10 Mbit/s, half duplex, previously 100 Mbit/s, full duplex",
        "lff: LFF Local link down, previously Ok",
    };
    EXPECT_EQ(seen, expected);
}

// A margin hovering at the threshold makes one alert: it is good again only
// once it has climbed the hysteresis above the threshold.
TEST(EventRules, ANoiseMarginHoveringAtTheThresholdAlertsOnce) {
    struct Row {
        double thresholdDb;
        double hysteresisDb;
    };
    const Row rows[] = {{12.5, 1.0}, {6.0, 1.0}, {12.3, 1.0}, {10.0, 2.5}, {3.0, 0.5}, {0.0, 1.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.thresholdDb << " dB, " << row.hysteresisDb << " dB");
        std::vector<std::pair<std::string, std::string>> seen;
        record::EventRules rules([&](const char* kind, const std::string& details) {
            if (std::string_view(kind).substr(0, 4) == "snm_")
                seen.emplace_back(kind, details);
        });
        rules.Start({"/dev/pts/1", row.thresholdDb, row.hysteresisDb}, std::nullopt, 0);
        rules.ConnectFinished({ConnectResult::Identified, {}}, 0);
        // A minute at a tick a second, below, at and above the threshold but
        // never as far above it as the hysteresis.
        const double offsets[] = {-0.4, 0.2, row.hysteresisDb - 0.1, -0.1, 0.0, 0.3};
        SimLine l = Healthy();
        for (int i = 0; i < 60; ++i) {
            l.noiseMargin = row.thresholdDb + offsets[i % 6];
            const UnitStatus s = StatusOf(l);
            rules.Tick(&s, 1'000 * (i + 1));
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, "snm_low");
        EXPECT_EQ(seen[0].second, "noise margin " + record::DecibelText(row.thresholdDb - 0.4) +
                                      ", below " + record::DecibelText(row.thresholdDb));
        // Clear of it: good again, once.
        l.noiseMargin = row.thresholdDb + row.hysteresisDb;
        const UnitStatus clear = StatusOf(l);
        rules.Tick(&clear, 61'000);
        rules.Tick(&clear, 62'000);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].first, "snm_ok");
        const std::string okAt = record::DecibelText(row.thresholdDb + row.hysteresisDb);
        EXPECT_EQ(seen[1].second, "noise margin " + okAt + ", back at " + okAt + " or above");
    }
}

TEST_F(RecorderFixture, DerivesEventsFromReadingsInOrder) {
    StartRecording();
    SimLine l = Healthy();
    Tick(l);
    l.noiseMargin = 4.0; // below 6 dB
    Tick(l);
    l.dslUp = false; // its 0.0 dB is not a second crossing
    Tick(l);
    Missed();
    Missed();
    l.dslUp = true;
    l.noiseMargin = 9.0;
    Tick(l);
    l.ethSpeed = 0; // 10 Mbit/s
    Tick(l);
    l.ethUp = false;
    Tick(l);
    l.ethUp = true;
    l.lffActive = 2;
    Tick(l);
    recorder.OnLinkDropped("the device is gone");
    recorder.OnWaitingChanged(true);
    recorder.OnWaitingChanged(false);
    recorder.OnConnectFinished({ConnectResult::Identified, {}});
    recorder.OnUnitChanged("SIM-000001", "SIM-000002");
    Tick(l);
    recorder.Stop();

    const record::Recording r = Load();
    const std::vector<std::string> expected = {
        "started",     "connected",    "identified", "snm_low", "dsl_down",
        "no_reply",    "no_reply_end", "dsl_up",     "snm_ok",  "eth_mode",
        "eth_down",    "eth_up",       "lff",        "dropped", "waiting",
        "reconnected", "unit_changed", "identified", "stopped"};
    EXPECT_EQ(Kinds(r), expected);
    ASSERT_EQ(r.ticks.size(), 10u); // the ticks right after each connect only sent the poll
    EXPECT_FALSE(r.ticks[3].complete);
    EXPECT_FALSE(r.ticks[3].noiseMarginDb);
    EXPECT_EQ(r.ticks[0].noiseMarginDb, 12.5);
    EXPECT_EQ(r.ticks[0].dataRateKbps, 5760);
    EXPECT_EQ(r.ticks[0].linkState, LINK_STATE_ONLINE);
    EXPECT_EQ(r.names.Port(r.ticks[0].portId), "/dev/pts/9");
    EXPECT_EQ(r.ticks[0].timeMs, 1'800'000'001'000);
    EXPECT_EQ(r.ticks[7].ethUp, false);
    EXPECT_EQ(r.ticks[8].lffState, 2);
    ASSERT_TRUE(r.latest);
    EXPECT_EQ(r.latest->lffState, LffState::RemoteDown);
    EXPECT_EQ(r.port, "/dev/pts/9");
    for (const record::Event& e : r.events) {
        if (e.kind == "no_reply_end") {
            EXPECT_EQ(e.details, "2 ticks without a complete reply");
        } else if (e.kind == "identified") {
            EXPECT_EQ(e.details, "VKR-SIM, serial number SIM-000001, firmware 1.0.0");
        }
    }
}

// A drop ends the run of ticks without a reply first: the run's length comes
// before the drop it led to, as it happened.
// --keep-ticks: a tick goes once it is older than its days, never sooner; its
// summaries stay, so a reader of the whole recording still counts it.
TEST_F(RecorderFixture, KeptTicksGoAfterTheirDaysAndTheirSummariesStay) {
    Recorder::Options o = Options();
    o.keepTicksDays = 1;
    QString error;
    ASSERT_TRUE(recorder.Start(path, o, &error)) << error.toStdString();
    recorder.OnConnectFinished({ConnectResult::Identified, {}});
    recorder.OnLinkStateChanged(LINK_STATE_ONLINE);
    const SimLine line = Healthy();
    // A tick every 10 s for 25 hours.
    const std::int64_t first = now + 10'000;
    constexpr int kTicks = 9000;
    for (int i = 0; i < kTicks; ++i) {
        now += 10'000;
        recorder.OnPolled(StatusOf(line), true);
    }
    const std::int64_t newest = now;
    recorder.Stop();

    const record::Recording r = Load();
    ASSERT_FALSE(r.ticks.empty());
    const std::int64_t limit = newest - 86'400'000;
    EXPECT_GE(r.ticks.front().timeMs, limit);
    // Every tick of the last day is there: 86,400 s / 10 s and the one at the edge.
    EXPECT_EQ(r.ticks.size(), 8641u);
    EXPECT_EQ(r.ticks.back().timeMs, newest);
    EXPECT_TRUE(std::any_of(r.events.begin(), r.events.end(), [](const record::Event& e) {
        return e.kind == "retention" && e.details == "ticks kept for the last 1 day";
    }));
    // The summary says so, and so the report and `vkr-cli summary`.
    EXPECT_EQ(record::Summarize(r).ticksKept, "ticks kept for the last 1 day");
    // The summaries still hold all of them.
    const std::optional<record::BucketRead> read =
        record::ReadBuckets(path, record::kFourHourBucket, std::nullopt, first, newest + 1, &error);
    ASSERT_TRUE(read) << error.toStdString();
    std::int64_t counted = 0;
    for (const record::Bucket& b : read->buckets)
        counted += b.ticks;
    EXPECT_EQ(counted, kTicks);
}

// Time that moves with the work done on a recording: each look at the clock
// costs `lookMs` (the slice of summarising between two looks), and every 20
// ticks of a backlog deleted cost 1 ms, so a prune batch of 2000 costs 100 ms
// whether or not the code looks at the clock while it deletes. Its timers
// never fire; the wall clock is the test's.
class CPruneWorkClock final : public CClock {
  public:
    CPruneWorkClock(qint64 lookMs, std::function<qint64()> wall)
        : lookMs(lookMs), wall(std::move(wall)) {}

    // The backlog: `count` ticks a second apart from `oldestMs` in the file
    // at `path`, deleted oldest first.
    bool Watch(const QString& path, qint64 oldestMs, qint64 count) {
        QString error;
        if (!file.Open(path, true, &error))
            return false;
        oldest = oldestMs;
        backlog = count;
        first = std::make_unique<QSqlQuery>(file.Db());
        return first->prepare("SELECT min(time) FROM ticks") && Deleted() == 0;
    }
    qint64 NowMs() const override {
        ++looks;
        return Elapsed();
    }
    qint64 WallMs() const override { return wall(); }
    std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool singleShot,
                                      std::function<void()> onTimeout,
                                      Precision precision) override {
        return timers.MakeTimer(intervalMs, singleShot, std::move(onTimeout), precision);
    }
    // The time now, without a look.
    qint64 Elapsed() const { return looks * lookMs + Deleted() / 20; }

  private:
    qint64 Deleted() const {
        const bool read = first->exec() && first->next();
        EXPECT_TRUE(read) << first->lastError().text().toStdString();
        const qint64 oldestLeft = read ? first->value(0).toLongLong() : oldest;
        // No read left open: the next look sees the writer's newest commit.
        first->finish();
        return std::min(backlog, (oldestLeft - oldest) / 1000);
    }

    qint64 lookMs;
    std::function<qint64()> wall;
    CSimulatedClock timers;
    record::Connection file;
    std::unique_ptr<QSqlQuery> first; // declared after `file`: goes first
    qint64 oldest = 0, backlog = 0;
    mutable qint64 looks = 0;
};

// --keep-ticks on a file with a long backlog of old ticks (a service restarted
// with it on months of recording): the backlog is summarised and deleted a
// slice per poll, so no poll waits for it longer than a poll period, and no
// tick of the last day goes.
TEST_F(RecorderFixture, AKeptTicksBacklogNeverHoldsAPollBack) {
    const SimLine line = Healthy();
    constexpr int kOld = 30'000; // 15 prune batches
    {
        record::Writer w;
        QString error;
        const UnitStatus s = StatusOf(line);
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        ASSERT_TRUE(w.WriteTick(now, "/dev/pts/9", "", LINK_STATE_ONLINE, &s));
        w.Close();
    }
    ASSERT_TRUE(Poke(path, {QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                                    "n WHERE i < %1) INSERT INTO ticks SELECT t.time - n.i * 1000, "
                                    "port, linkState, complete, unitId, uptime, dslLinkState, "
                                    "dslDataRate, dslNoiseMargin, dslNegotiations, dslLinkUptime, "
                                    "ethLinkStatus, ethSpeed, ethDuplex, lffEnabled, lffActive, "
                                    "noiseMarginDb, dataRateKbps, dslUp, ethUp, lffState FROM "
                                    "ticks t, n")
                                .arg(kOld - 1)}));
    const std::int64_t oldest = now - std::int64_t(kOld - 1) * 1000;
    now += 2 * 86'400'000;

    // The whole backlog at once would cost one and a half poll periods.
    CPruneWorkClock clock(50, [this] { return now; });
    ASSERT_TRUE(clock.Watch(path, oldest, kOld));
    Recorder rec;
    Recorder::Options o = Options();
    o.clock = &clock;
    o.pollPeriodMs = 1000;
    o.keepTicksDays = 1;
    QString error;
    ASSERT_TRUE(rec.Start(path, o, &error)) << error.toStdString();
    rec.OnConnectFinished({ConnectResult::Identified, {}});
    rec.OnLinkStateChanged(LINK_STATE_ONLINE);
    const std::int64_t firstNew = now + 1000;
    constexpr int kPolls = 400;
    qint64 longest = 0;
    for (int i = 0; i < kPolls; ++i) {
        now += 1000;
        const qint64 before = clock.Elapsed();
        rec.OnPolled(StatusOf(line), true);
        longest = std::max(longest, clock.Elapsed() - before);
    }
    rec.Stop();
    EXPECT_LE(longest, o.pollPeriodMs);

    // The backlog went; every tick recorded since stayed.
    const record::Recording r = Load();
    ASSERT_EQ(r.ticks.size(), std::size_t(kPolls));
    EXPECT_EQ(r.ticks.front().timeMs, firstNew);
    EXPECT_EQ(r.ticks.back().timeMs, now);
    // Each was summarised before it went.
    const std::optional<record::BucketRead> read =
        record::ReadBuckets(path, record::kFourHourBucket, std::nullopt, oldest, now + 1, &error);
    ASSERT_TRUE(read) << error.toStdString();
    std::int64_t counted = 0;
    for (const record::Bucket& b : read->buckets)
        counted += b.ticks;
    EXPECT_EQ(counted, kOld + kPolls);
}

TEST_F(RecorderFixture, ARunWithoutRepliesEndsBeforeTheDropItLedTo) {
    StartRecording();
    Tick(Healthy());
    Missed();
    Missed();
    Missed();
    recorder.OnLinkDropped("the device is gone");
    recorder.Stop();

    const record::Recording r = Load();
    const std::vector<std::string> expected = {
        "started", "connected", "identified", "no_reply", "no_reply_end", "dropped", "stopped"};
    EXPECT_EQ(Kinds(r), expected);
    ASSERT_EQ(r.events.size(), expected.size());
    EXPECT_EQ(r.events[4].details, "3 ticks without a complete reply");
    EXPECT_LE(r.events[4].timeMs, r.events[5].timeMs);
}

TEST_F(RecorderFixture, TheThresholdIsSettable) {
    QString error;
    Recorder::Options o = Options();
    o.snmThresholdDb = 13;
    ASSERT_TRUE(recorder.Start(path, o, &error)) << error.toStdString();
    Tick(Healthy()); // 12.5 dB
    recorder.Stop();
    const auto kinds = Kinds(Load());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "snm_low"), kinds.end());
}

TEST_F(RecorderFixture, ReopeningAppendsAndRecordsTheGap) {
    StartRecording();
    Tick(Healthy());
    recorder.Stop();
    now += 3'600'000;
    StartRecording();
    Tick(Healthy());
    recorder.Stop();

    const record::Recording r = Load();
    EXPECT_EQ(r.ticks.size(), 2u);
    const std::vector<std::string> kinds = Kinds(r);
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(kinds[4], "gap");
    EXPECT_EQ(kinds[5], "started");
    EXPECT_NE(r.events[4].details.find(TimeText(1'800'000'001'000, TimeStyle::Iso).toStdString()),
              std::string::npos)
        << r.events[4].details;
}

// Files that are not ours are refused by the writer and by the reader, and
// stay exactly as they were.
TEST(RecordingFile, RefusesForeignFilesAndLeavesThemUnchanged) {
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.txt");
    WriteFile(text, "time,value\n1,2\n");

    const QString foreign = dir.filePath("other.db");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
        db.setDatabaseName(foreign);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE ticks(time INTEGER)"));
        ASSERT_TRUE(q.exec("INSERT INTO ticks VALUES(1)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("foreign");

    const QString newer = dir.filePath("newer.vkr");
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(newer, &error)) << error.toStdString();
        w.Close();
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(newer);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QString("PRAGMA user_version=%1").arg(record::kSchemaVersion + 1)));
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");

    struct Row {
        const char* name;
        QString path;
        const char* reason;
    };
    const Row rows[] = {
        {"text file", text, "not a VKR-Tool recording"},
        {"another SQLite database", foreign, "not a VKR-Tool recording"},
        {"newer schema", newer, "newer VKR-Tool"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = Contents(row.path);
        ASSERT_FALSE(before.isEmpty());
        QString error;
        record::Writer w;
        EXPECT_FALSE(w.Open(row.path, &error));
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        EXPECT_TRUE(error.contains(row.path)) << error.toStdString();
        error.clear();
        EXPECT_FALSE(record::LoadRecording(row.path, &error));
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        error.clear();
        EXPECT_FALSE(record::Export(
            row.path, {}, [](const QByteArray&) { return true; }, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(Contents(row.path), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }
}

TEST(RecordingFile, RefusesLinksFoldersAndMissingFiles) {
    QTemporaryDir dir;
    const QString target = dir.filePath("real.vkr");
    {
        record::Writer w;
        ASSERT_TRUE(w.Open(target, nullptr));
    }
    const QString link = dir.filePath("link.vkr");
    ASSERT_TRUE(QFile::link(target, link));
    struct Row {
        const char* name;
        QString path;
        bool writerRefuses;
        const char* reason;
    };
    const Row rows[] = {
        {"symbolic link", link, true, "symbolic link"},
        {"folder", dir.path(), true, "is a directory"},
        {"missing file", dir.filePath("none.vkr"), false, "No such file"},
        {"missing folder", dir.filePath("gone/rec.vkr"), true, "No such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(record::LoadRecording(row.path, &error));
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        if (row.writerRefuses) {
            record::Writer w;
            error.clear();
            EXPECT_FALSE(w.Open(row.path, &error));
            EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("none.vkr"))); // reading never creates
}

// Cells as a spreadsheet reads them: a CR the line left is gone, a comma or
// quote is quoted, a byte above 127 is UTF-8, a line break inside a value is
// a space, a field the unit did not send and every value of a tick without a
// reply is empty; JSON has null there and keeps the line break.
TEST(RecordingExport, CellsOfCompleteAndMissingReplies) {
    const ScopedTz zone("Asia/Kolkata");
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    UnitStatus odd = StatusOf(Healthy());
    odd.unit = "VKR \"2\",\xC4\r";
    odd.dslNoiseMargin = "?";
    odd.dslLinkState = "Up, trained"; // plain ASCII with a comma: quoted all the same
    odd.articleNumber = "12\r\n34\n5\r6";
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        ASSERT_TRUE(w.WriteTick(1'800'000'000'000, "/dev/pts/9", "", LINK_STATE_ONLINE, &odd));
        ASSERT_TRUE(w.WriteTick(1'800'000'001'000, "/dev/pts/9", "", LINK_STATE_ERROR, nullptr));
    }
    const std::vector<std::string>& keys = record::DiagKeys();
    ASSERT_EQ(keys.size(), 22u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The CSV: time, then the columns in a technician's order, each diag
    // key once, units named.
    const std::vector<std::string>& names = record::CsvTickColumns();
    const std::vector<std::string> leading(names.begin(), names.begin() + 6);
    const std::vector<std::string> expectedLeading = {"linkState",           "dslLinkState",
                                                      "dslNoiseMargin (dB)", "dslDataRate (kbit/s)",
                                                      "dslNegotiations",     "dslLinkUptime (s)"};
    EXPECT_EQ(leading, expectedLeading);
    for (const std::string& key : keys)
        EXPECT_EQ(
            std::count_if(names.begin(), names.end(),
                          [&](const std::string& n) { return n.substr(0, n.find(' ')) == key; }),
            1)
            << key;
    auto column = [&](const std::string& name) {
        const auto at = std::find(names.begin(), names.end(), name);
        EXPECT_NE(at, names.end()) << name;
        return std::size_t(at - names.begin()) + 1;
    };

    QByteArray csv;
    QString error;
    ASSERT_TRUE(record::Export(
        path, {}, [&](const QByteArray& piece) { return csv += piece, true; }, &error))
        << error.toStdString();
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 4); // header, two ticks, the final newline
    EXPECT_TRUE(lines[0].startsWith("time (Asia/Kolkata),linkState,dslLinkState,"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("2027-01-15T13:30:00.000,online,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",\"VKR \"\"2\"\",\xC3\x84\",")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",\"Up, trained\",")) << lines[1].toStdString();
    // With the quoted cells set aside, the others split on commas.
    const QList<QByteArray> cells = QByteArray(lines[1])
                                        .replace("\"VKR \"\"2\"\",\xC3\x84\"", "UNIT")
                                        .replace("\"Up, trained\"", "STATE")
                                        .split(',');
    ASSERT_EQ(cells.size(), qsizetype(names.size() + 1));
    EXPECT_EQ(cells[column("unit")], "UNIT");
    EXPECT_EQ(cells[column("dslLinkState")], "STATE");
    EXPECT_EQ(cells[column("dslNoiseMargin (dB)")], ""); // not sent
    EXPECT_EQ(cells[column("dslDataRate (kbit/s)")], "5760");
    EXPECT_EQ(cells[column("dipSettings")], "00011000 11000001");
    EXPECT_EQ(cells[column("ethDuplexText")], "Full");
    EXPECT_EQ(cells[column("articleNumber")], "12 34 5 6");
    EXPECT_EQ(cells[column("port")], "/dev/pts/9");
    // Missing reply: the time, the link state, the port, empty values.
    EXPECT_EQ(lines[2], "2027-01-15T13:30:01.000,no reply" +
                            QByteArray(int(names.size()) - 1, ',') + "/dev/pts/9");

    QByteArray json;
    record::ExportOptions options;
    options.format = record::ExportOptions::Format::Json;
    ASSERT_TRUE(record::Export(
        path, options, [&](const QByteArray& piece) { return json += piece, true; }, &error));
    const QList<QByteArray> objects = json.trimmed().split('\n');
    ASSERT_EQ(objects.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(objects[0]).object();
    const QJsonObject missing = QJsonDocument::fromJson(objects[1]).object();
    EXPECT_EQ(first["unit"].toString(), QString::fromLatin1("VKR \"2\",\xC4"));
    EXPECT_TRUE(first["dslNoiseMargin"].isNull());
    EXPECT_EQ(first["ethSpeedText"].toString(), "100");
    EXPECT_EQ(first["dslLinkState"].toString(), "Up, trained");
    EXPECT_EQ(first["lffActiveText"].toString(), "Ok");
    EXPECT_EQ(first["articleNumber"].toString(), "12\r\n34\n5\r6");
    EXPECT_EQ(first["time"].toString(), "2027-01-15T13:30:00.000+05:30");
    EXPECT_EQ(missing.size(), 23);
    EXPECT_TRUE(missing["unit"].isNull());
    EXPECT_EQ(missing["time"].toString(), TimeText(1'800'000'001'000, TimeStyle::Iso));
}

// While DSL is down the unit sends 0.0 for its noise margin and data rate:
// placeholders, which the CSV leaves empty so that a chart breaks there
// instead of falling to zero. The other cells, the rows with DSL up and the
// JSON keep what the unit sent.
TEST(RecordingExport, DslDownPlaceholdersAreEmptyCellsInTheCsvOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    struct Row {
        const char* linkState;
        const char* margin;
        const char* rate;
        const char* csvMargin; // the cells the CSV gives
        const char* csvRate;
    };
    const Row rows[] = {
        {"Up", "9.5", "5760", "9.5", "5760"},
        {"Down", "0.0", "0", "", ""},
        {" down ", "0.0", "0.0", "", ""}, // any case, blanks around
        {"Up", "0.0", "5696", "0.0", "5696"}, // with DSL up a zero is measured
        {"Training", "3.0", "64", "3.0", "64"}, // a state that is not Down
    };
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        std::int64_t ms = 1'800'000'000'000;
        for (const Row& row : rows) {
            UnitStatus status = StatusOf(Healthy());
            status.dslLinkState = row.linkState;
            status.dslNoiseMargin = row.margin;
            status.dslDataRate = row.rate;
            ASSERT_TRUE(w.WriteTick(ms += 1000, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));
        }
    }
    const std::vector<std::string>& names = record::CsvTickColumns();
    const auto column = [&](const std::string& name) {
        return qsizetype(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
    };
    QByteArray csv, json;
    QString error;
    ASSERT_TRUE(record::Export(
        path, {}, [&](const QByteArray& piece) { return csv += piece, true; }, &error))
        << error.toStdString();
    record::ExportOptions options;
    options.format = record::ExportOptions::Format::Json;
    ASSERT_TRUE(record::Export(
        path, options, [&](const QByteArray& piece) { return json += piece, true; }, &error))
        << error.toStdString();
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    const QList<QByteArray> objects = json.trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(std::size(rows)) + 1);
    ASSERT_EQ(objects.size(), qsizetype(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.linkState);
        const QList<QByteArray> cells = lines[qsizetype(i) + 1].split(',');
        ASSERT_EQ(cells.size(), qsizetype(names.size()) + 1) << lines[qsizetype(i) + 1].toStdString();
        EXPECT_EQ(cells[column("dslNoiseMargin (dB)")], QByteArray(row.csvMargin));
        EXPECT_EQ(cells[column("dslDataRate (kbit/s)")], QByteArray(row.csvRate));
        const QJsonObject o = QJsonDocument::fromJson(objects[qsizetype(i)]).object();
        EXPECT_EQ(cells[column("dslLinkState")], o["dslLinkState"].toString().toUtf8());
        EXPECT_EQ(cells[column("dipSettings")], "00011000 11000001");
        EXPECT_EQ(o["dslNoiseMargin"].toString(), row.margin);
        EXPECT_EQ(o["dslDataRate"].toString(), row.rate);
    }
}

// A chart of the CSV breaks where the unit was away or nothing was recorded:
// a row of the time alone there, once per pause; events that are no outage,
// a pause of a few polls and a slow poll make none. JSON has the ticks only.
TEST(RecordingExport, AnEmptyRowWhereTheUnitWasAwayOrNothingWasRecorded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    constexpr std::int64_t kT0 = 1'800'000'000'000;
    const UnitStatus status = StatusOf(Healthy());
    struct Row {
        std::int64_t atMs; // from kT0
        const char* event; // null: a tick
    };
    const Row written[] = {
        {0, nullptr},        {1'000, nullptr},        {2'000, nullptr},     {2'500, "dropped"},
        {2'500, "waiting"},  {30'000, "reconnected"}, {30'000, nullptr},    {31'000, nullptr},
        {31'500, "stopped"}, {100'000, "gap"},        {100'000, "started"}, {101'000, nullptr},
        {102'000, nullptr},  {103'000, "dsl_down"},   {104'500, nullptr}, // 2.5 s: no break
        {125'000, nullptr},                                               // 20.5 s: a break
        {185'000, nullptr},                                               // 60 s: another
    };
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        for (const Row& row : written)
            ASSERT_TRUE(row.event ? w.WriteEvent(kT0 + row.atMs, row.event, "x")
                                  : w.WriteTick(kT0 + row.atMs, "/dev/pts/9", "", LINK_STATE_ONLINE,
                                                &status));
    }
    QByteArray csv;
    QString error;
    ASSERT_TRUE(record::Export(
        path, {}, [&](const QByteArray& piece) { return csv += piece, true; }, &error))
        << error.toStdString();
    const std::pair<std::int64_t, bool> expected[] = {
        // time from kT0, whether the row is empty
        {0, false},       {1'000, false},   {2'000, false},
        {2'500, true},                                      // the drop
        {30'000, false},  {31'000, false},  {31'500, true}, // the stop
        {101'000, false}, {102'000, false}, {104'500, false},
        {107'000, true}, // a poll after the last tick before the pause
        {125'000, false}, {127'500, true},  {185'000, false},
    };
    QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), qsizetype(std::size(expected) + 2)) << csv.toStdString();
    const QByteArray emptyValues(qsizetype(record::CsvTickColumns().size()), ',');
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].first);
        const QByteArray& line = lines[qsizetype(i) + 1];
        const QByteArray time =
            TimeText(kT0 + expected[i].first, TimeStyle::Spreadsheet).toLatin1();
        EXPECT_EQ(line.left(time.size()), time);
        EXPECT_EQ(line.mid(time.size()) == emptyValues, expected[i].second) << line.toStdString();
    }

    QByteArray json;
    record::ExportOptions options;
    options.format = record::ExportOptions::Format::Json;
    ASSERT_TRUE(record::Export(
        path, options, [&](const QByteArray& piece) { return json += piece, true; }, &error));
    EXPECT_EQ(json.count('\n'), 10);
}

TEST(RecordingFile, ASecondRecorderIsRefusedWhileReadersGoOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    record::Writer first;
    QString error;
    ASSERT_TRUE(first.Open(path, &error)) << error.toStdString();
    ASSERT_TRUE(first.WriteEvent(1, "started", "x"));

    record::Writer second;
    EXPECT_FALSE(second.Open(path, &error));
    EXPECT_TRUE(error.contains("another program is recording")) << error.toStdString();
    EXPECT_TRUE(error.contains(path));

    const auto live = record::LoadRecording(path, &error);
    ASSERT_TRUE(live) << error.toStdString();
    EXPECT_EQ(live->events.size(), 1u);
    ASSERT_TRUE(first.WriteEvent(2, "stopped", "y"));
    const auto more = record::LoadSince(path, 1, &error);
    ASSERT_TRUE(more) << error.toStdString();
    ASSERT_EQ(more->events.size(), 1u);
    EXPECT_EQ(more->events[0].kind, "stopped");

    first.Close();
    EXPECT_TRUE(second.Open(path, &error)) << error.toStdString();
}

// Two recorders start on one new file at the same instant, each step of the
// one after the other's opening of the file and before its lock: exactly one
// records, and the file is there with what it wrote.
TEST(RecordingFile, OfTwoRecordersStartingTogetherExactlyOneRecords) {
    using Step = std::function<void(record::Writer& rival, const QString& path)>;
    struct Row {
        const char* name;
        Step before;   // what the rival did before the writer's Open
        Step atLock;   // what the rival does once the writer opened the file
        bool writerWins;
    };
    const Row rows[] = {
        // The writer created the file, the rival opened it and locked first.
        {"the rival locks first", {},
         [](record::Writer& rival, const QString& path) { rival.Open(path, nullptr); }, false},
        // The rival created it and gives up on it (it recorded nothing):
        // its file is removed while the writer holds it open.
        {"the rival gives up on the file it created",
         [](record::Writer& rival, const QString& path) { rival.Open(path, nullptr); },
         [](record::Writer& rival, const QString&) { rival.Discard(); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("rec.vkr");
        record::Writer writer, rival;
        if (row.before)
            row.before(rival, path);
        bool once = false;
        writer.beforeLock = [&] {
            if (!std::exchange(once, true))
                row.atLock(rival, path);
        };
        QString error;
        EXPECT_EQ(writer.Open(path, &error), row.writerWins) << error.toStdString();
        if (!row.writerWins) {
            EXPECT_TRUE(error.contains("another program is recording")) << error.toStdString();
        }
        record::Writer& winner = row.writerWins ? writer : rival;
        record::Writer& loser = row.writerWins ? rival : writer;
        ASSERT_TRUE(winner.IsOpen());
        EXPECT_FALSE(loser.IsOpen());
        ASSERT_TRUE(winner.WriteEvent(1, "started", "the winner"));
        winner.Close();
        const auto r = record::LoadRecording(path, &error);
        ASSERT_TRUE(r) << error.toStdString();
        ASSERT_EQ(r->events.size(), 1u);
        EXPECT_EQ(r->events[0].details, "the winner");
    }
}

// A recording that ends before its first tick leaves the file as it found
// it: one it created is gone, a recording keeps what it held, an empty file
// stays empty. Its events were never written.
TEST(RecordingFile, ARecordingWithoutTicksLeavesTheFileAsItWas) {
    QTemporaryDir dir;
    const QString created = dir.filePath("new.vkr"), empty = dir.filePath("empty.vkr"),
                  kept = dir.filePath("kept.vkr");
    WriteFile(empty, {});
    {
        record::Writer w;
        ASSERT_TRUE(w.Open(kept, nullptr));
        ASSERT_TRUE(w.WriteEvent(1, "started", "an earlier night"));
    }
    for (const QString& path : {created, empty, kept}) {
        SCOPED_TRACE(path.toStdString());
        const bool existed = QFile::exists(path);
        const QByteArray before = Contents(path);
        Recorder recorder;
        Recorder::Options options;
        options.port = "/dev/pts/9";
        options.discardWithoutTicks = true;
        QString error;
        ASSERT_TRUE(recorder.Start(path, options, &error)) << error.toStdString();
        recorder.OnConnectFinished({ConnectResult::OpenFailed, "No such file or directory"});
        recorder.Stop();
        EXPECT_EQ(QFile::exists(path), existed);
        EXPECT_EQ(Contents(path), before);
        // Nor a journal beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  (QStringList{"empty.vkr", "kept.vkr"}));
    }
}

} // namespace

// The loader reads the newest complete reply on its own, apart from the ticks:
// it must be the one the ticks' order ends with, whatever follows it.
TEST(RecordingLoad, LatestIsTheNewestCompleteReplyInTickOrder) {
    struct Written {
        std::int64_t timeMs;
        const char* port;
        int linkState;
        bool complete;
    };
    struct Case {
        const char* name;
        std::vector<Written> ticks;
        int latest; // index into ticks of the newest complete one, -1 for none
    };
    constexpr std::int64_t t0 = 1'800'000'000'000;
    const std::vector<Case> cases = {
        {"incomplete ticks after the newest complete one",
         {{t0, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 1000, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 2000, "/dev/pts/1", LINK_STATE_ERROR, false},
          {t0 + 3000, "/dev/pts/1", LINK_STATE_OFFLINE, false}},
         1},
        {"the last tick complete",
         {{t0, "/dev/pts/1", LINK_STATE_ERROR, false}, {t0 + 1000, "/dev/pts/1", 1, true}},
         1},
        {"no complete tick", {{t0, "/dev/pts/1", 3, false}, {t0 + 1000, "/dev/pts/1", 0, false}}, -1},
        {"equal times: the later written wins",
         {{t0, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 1000, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 1000, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 2000, "/dev/pts/1", LINK_STATE_ERROR, false}},
         2},
        {"port changes, back and forth",
         {{t0, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 1000, "/dev/pts/2", LINK_STATE_ONLINE, true},
          {t0 + 2000, "/dev/pts/1", LINK_STATE_ONLINE, true},
          {t0 + 3000, "/dev/pts/3", LINK_STATE_OFFLINE, false}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("rec.vkr");
        std::vector<UnitStatus> statuses;
        {
            record::Writer w;
            QString error;
            ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
            for (std::size_t i = 0; i < c.ticks.size(); ++i) {
                // Each reply differs from the others in texts the ticks do not carry.
                SimLine line = Healthy();
                line.uptime = 1000 + int(i);
                line.dataRate = 5000 + 10 * int(i);
                statuses.push_back(StatusOf(line));
                statuses.back().serialNumber = "SN-" + std::to_string(i);
                const Written& t = c.ticks[i];
                ASSERT_TRUE(w.WriteTick(t.timeMs, t.port, "", t.linkState,
                                        t.complete ? &statuses.back() : nullptr));
            }
        }
        QString error;
        const auto r = record::LoadRecording(path, &error);
        ASSERT_TRUE(r) << error.toStdString();
        ASSERT_EQ(r->ticks.size(), c.ticks.size());
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            const Written& t = c.ticks[i];
            EXPECT_EQ(r->ticks[i].timeMs, t.timeMs) << i;
            EXPECT_EQ(r->names.Port(r->ticks[i].portId), t.port) << i;
            EXPECT_EQ(r->ticks[i].linkState, t.linkState) << i;
            EXPECT_EQ(r->ticks[i].complete, t.complete) << i;
            if (t.complete)
                EXPECT_EQ(r->ticks[i].dataRateKbps, 5000 + 10 * int(i)) << i;
            else
                EXPECT_FALSE(r->ticks[i].dataRateKbps) << i;
        }
        EXPECT_EQ(r->port, c.ticks.back().port);
        if (c.latest < 0) {
            EXPECT_FALSE(r->latest);
        } else {
            ASSERT_TRUE(r->latest);
            EXPECT_EQ(*r->latest, ReadUnit(statuses[std::size_t(c.latest)]));
        }
    }
}

// Times a damaged or foreign file may hold. The export shows each as the time
// it is; the readers keep only 1970 to 9999, so the series made from them
// span what the recording really covers.
TEST(RecordingLoad, TimesOutsideTheRangeAreLeftOutAndExportedAsTheyAre) {
    const ScopedTz utc("UTC");
    constexpr std::int64_t kNormal = 1'800'000'000'000;
    struct Row {
        std::int64_t ms;
        bool kept;
        const char* text;
    };
    const Row rows[] = {
        {std::numeric_limits<std::int64_t>::min(), false, "-292275055-05-16T16:47:04.192+00:00"},
        {-1, false, "1969-12-31T23:59:59.999+00:00"},
        {0, true, "1970-01-01T00:00:00.000+00:00"},
        {kNormal, true, "2027-01-15T08:00:00.000+00:00"},
        {253'402'300'799'999, true, "9999-12-31T23:59:59.999+00:00"},
        {253'402'300'800'000, false, "+10000-01-01T00:00:00.000+00:00"},
        {100'000'000'000'000'000, false, "+3170843-11-07T09:46:40.000+00:00"},
        {std::numeric_limits<std::int64_t>::max(), false, "+292278994-08-17T07:12:55.807+00:00"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    const UnitStatus status = StatusOf(Healthy());
    UnitStatus far = status;
    far.serialNumber = "FAR";
    std::vector<std::int64_t> kept;
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        for (const Row& row : rows) {
            ASSERT_TRUE(w.WriteTick(row.ms, "/dev/pts/9", "", LINK_STATE_ONLINE,
                                    row.kept ? &status : &far));
            ASSERT_TRUE(w.WriteEvent(row.ms, "snm_low", "x"));
            if (row.kept)
                kept.push_back(row.ms);
        }
    }
    QByteArray csv;
    QString error;
    ASSERT_TRUE(record::Export(
        path, {}, [&](const QByteArray& piece) { return csv += piece, true; }, &error))
        << error.toStdString();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ms);
        EXPECT_EQ(TimeText(row.ms, TimeStyle::Iso).toStdString(), row.text);
        // The CSV's time has no offset: its header names the zone.
        EXPECT_TRUE(csv.contains('\n' + QByteArray(row.text).chopped(6) + ','))
            << csv.toStdString();
    }

    const auto loaded = record::LoadRecording(path, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    const auto timesOf = [](const auto& items) {
        std::vector<std::int64_t> times;
        for (const auto& item : items)
            times.push_back(item.timeMs);
        return times;
    };
    EXPECT_EQ(timesOf(loaded->ticks), kept);
    EXPECT_EQ(timesOf(loaded->events), kept);
    ASSERT_TRUE(loaded->latest); // the newest reply among the kept ticks
    const std::optional<std::string>* serial = loaded->latest->Clean("serialNumber");
    ASSERT_TRUE(serial && *serial);
    EXPECT_EQ(**serial, status.serialNumber);
    const auto since = record::LoadSince(path, kNormal - 1, &error);
    ASSERT_TRUE(since) << error.toStdString();
    EXPECT_EQ(timesOf(since->ticks), std::vector<std::int64_t>(kept.end() - 2, kept.end()));
    EXPECT_EQ(timesOf(since->events), std::vector<std::int64_t>(kept.end() - 2, kept.end()));

    // The series: the extent, the gaps and the points drawn lie among the kept times.
    const std::optional<history::TimeRange> extent = history::Extent(*loaded);
    ASSERT_TRUE(extent);
    EXPECT_EQ(*extent, (history::TimeRange{kept.front(), kept.back()}));
    const std::int64_t gapMs = history::GapThresholdMs(loaded->ticks);
    for (const history::TimeRange& gap : history::Gaps(loaded->ticks, gapMs)) {
        EXPECT_TRUE(extent->Contains(gap.startMs));
        EXPECT_TRUE(extent->Contains(gap.endMs));
    }
    history::Columns columns;
    columns.Append(loaded->ticks, 0);
    std::vector<std::int64_t> drawn;
    for (const history::Point& p :
         history::Decimate(columns, history::Channel::NoiseMargin, *extent, 100, gapMs))
        if (!std::isnan(p.value))
            drawn.push_back(std::int64_t(p.timeMs));
    EXPECT_EQ(drawn, kept);
}

// Two minutes of a garbled line (noise, values of 60 KiB and over the receive
// cap, numbers out of range, fragments with other serial numbers, prompts in
// values) through the session and the recorder on simulated time. It grew
// the file by 19 MB a minute with 232 events a second.
TEST(RecordingGarbledLine, TwoMinutesMakeASmallFileWithFewEvents) {
    QTemporaryDir dir;
    const QString path = dir.filePath("garbled.vkr");
    CFakeHost host;
    CSimulatedClock time;
    CCom com(host, time);
    std::mt19937 random(7);
    const SimLine line = Healthy();
    int polls = 0;
    std::string onTheLine;
    host.comm.device = [&](const std::string& sent) {
        if (sent == "ID\r")
            return BuildIdReply();
        if (sent == "DIAG\r")
            onTheLine += BuildGarbledAnswer(polls++, line, random);
        return std::string();
    };
    CTestWallClock wall{SystemClock(), [&] { return 1'800'000'000'000 + time.NowMs(); }};
    Recorder recorder;
    Recorder::Options options;
    options.port = "/dev/pts/9";
    options.clock = &wall;
    QString error;
    ASSERT_TRUE(recorder.Start(path, options, &error)) << error.toStdString();
    recorder.Attach(com);
    com.Connect("1");
    ASSERT_TRUE(time.RunUntil([&] { return com.Online(); }));
    const qint64 start = time.NowMs();
    while (time.NowMs() - start < 120'000) {
        time.Advance(100);
        // What the line brought comes in reads of 4 KiB, as a terminal hands it out.
        for (std::size_t at = 0; at < onTheLine.size(); at += 4096)
            host.comm.Deliver(onTheLine.substr(at, 4096));
        onTheLine.clear();
    }
    ASSERT_GE(polls, 110);
    com.Disconnect();
    recorder.Stop();

    qint64 bytes = 0;
    for (const QString& file : {path, path + "-wal", path + "-journal"})
        bytes += QFileInfo(file).size();
    EXPECT_LT(bytes, 256 * 1024);
    QString loadError;
    const auto recording = record::LoadRecording(path, &loadError);
    ASSERT_TRUE(recording) << loadError.toStdString();
    int unitChanges = 0;
    for (const record::Event& e : recording->events)
        unitChanges += e.kind == record::kind::kUnitChanged;
    // One a minute while the serial number keeps changing, and its end.
    EXPECT_GE(unitChanges, 1);
    EXPECT_LE(unitChanges, 3);
    EXPECT_LE(recording->events.size(), 120u) << "events in two minutes";
}

namespace {

// A small recording: two complete ticks from one unit, one without a reply,
// two events.
constexpr std::int64_t kT0 = 1'800'000'000'000;
void WriteSmall(const QString& path) {
    record::Writer w;
    QString error;
    ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
    const UnitStatus status = StatusOf(Healthy());
    ASSERT_TRUE(w.WriteEvent(kT0, "started", "x"));
    ASSERT_TRUE(w.WriteTick(kT0, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));
    ASSERT_TRUE(w.WriteTick(kT0 + 1000, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));
    ASSERT_TRUE(w.WriteTick(kT0 + 2000, "/dev/pts/9", "", LINK_STATE_ERROR, nullptr));
    ASSERT_TRUE(w.WriteEvent(kT0 + 2000, "no_reply", "y"));
}

QByteArray ExportAll(const QString& path, bool events, QString* error) {
    QByteArray text;
    record::ExportOptions options;
    options.events = events;
    if (!record::Export(
            path, options, [&](const QByteArray& piece) { return text += piece, true; }, error))
        return "(refused)";
    return text;
}

} // namespace

// While a recording goes on, the journal's pages are copied into the file on
// the writer's own thread: a journal never copied grows by a page or two a
// tick while the file stays at its first page.
TEST(RecordingFile, TheJournalIsCopiedIntoTheFileAsTheRecordingGoes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    record::Writer w;
    QString error;
    ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
    const qint64 emptyFile = QFileInfo(path).size();
    const UnitStatus status = StatusOf(Healthy());
    constexpr int kTicks = 300;
    for (int i = 0; i < kTicks; ++i) {
        ASSERT_TRUE(w.WriteTick(kT0 + i * 1000, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));
        ASSERT_TRUE(w.SyncIfDue(kT0 + i * 1000));
    }
    const auto sizes = [&] {
        return "file " + std::to_string(QFileInfo(path).size()) + " bytes, journal " +
               std::to_string(QFileInfo(path + "-wal").size()) + " bytes";
    };
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(path).size() >= emptyFile + 16 * 1024; }))
        << sizes();
}

// A recording is outside input: a text field of megabytes (a hand-made file,
// a mailed one) is taken only up to the limit and marked, by every reader;
// nothing pulls the whole value into memory or onto the screen.
TEST(RecordingHostile, OversizedTextsAreCutAndMarked) {
    // 4 000 000 characters of "0".
    const QString huge = "hex(zeroblob(2000000))";
    const std::string zeros(std::size_t(kUnitTextLimit), '0');
    const std::string unitCut =                                 // the unit's bytes
        std::string(kUnitTextLimit - kCutMarkLatin1.size(), '0') + std::string(kCutMarkLatin1);
    const std::string textCut = zeros + "\xE2\x80\xA6";         // UTF-8 "…"
    using Get = std::function<std::string(const record::Recording&)>;
    const auto clean = [](const char* field) -> Get {
        return [field](const record::Recording& r) {
            const auto* v = r.latest ? r.latest->Clean(field) : nullptr;
            return v && *v ? **v : std::string("(absent)");
        };
    };
    struct Row {
        const char* name;
        QString poke;
        Get field;
        std::string expected;
        const char* exported; // where the export prints it: "ticks", "events" or nowhere
    };
    const Row rows[] = {
        {"unit type", "UPDATE units SET unit = " + huge, clean("unit"), unitCut, "ticks"},
        {"serial number", "UPDATE units SET serialNumber = " + huge, clean("serialNumber"),
         unitCut, "ticks"},
        {"a reply's field", "UPDATE ticks SET dslLinkState = " + huge, clean("dslLinkState"),
         unitCut, "ticks"},
        {"port name", "UPDATE ports SET name = " + huge,
         [](const record::Recording& r) {
             return r.ticks.empty() ? std::string() : r.names.Port(r.ticks[0].portId);
         },
         textCut, nullptr},
        {"adapter", "UPDATE ports SET adapter = " + huge,
         [](const record::Recording& r) { return r.adapter; }, textCut, nullptr},
        {"event details", "UPDATE events SET details = " + huge,
         [](const record::Recording& r) { return r.events.empty() ? "" : r.events[0].details; },
         textCut, "events"},
        {"event kind", "UPDATE events SET kind = " + huge,
         [](const record::Recording& r) { return r.events.empty() ? "" : r.events[0].kind; },
         textCut, "events"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("rec.vkr");
        WriteSmall(path);
        ASSERT_TRUE(Poke(path, {row.poke}));
        ASSERT_GT(QFileInfo(path).size(), 4'000'000);

        QString error;
        const auto r = record::LoadRecording(path, &error);
        ASSERT_TRUE(r) << error.toStdString();
        EXPECT_EQ(row.field(*r), row.expected);
        EXPECT_GT(r->cutTexts, 0u);
        EXPECT_EQ(r->ticks.size(), 3u);
        EXPECT_EQ(r->events.size(), 2u);

        // The exports print the cut text, never the whole one.
        for (const bool events : {false, true}) {
            const QByteArray exported = ExportAll(path, events, &error);
            ASSERT_NE(exported, "(refused)") << error.toStdString();
            const char* const where = events ? "events" : "ticks";
            if (row.exported && std::string_view(row.exported) == where) {
                EXPECT_TRUE(exported.contains(QByteArray::fromStdString(row.expected)))
                    << exported.left(400).toStdString();
            }
            EXPECT_FALSE(exported.contains(QByteArray(kUnitTextLimit + 1, '0')));
            EXPECT_LT(exported.size(), 10'000);
        }
    }
}

// Damaged files are refused by every reader with a reason that says so.
TEST(RecordingHostile, DamagedFilesAreRefusedWithTheReason) {
    QTemporaryDir dir;
    // Long enough to span many pages: cut short, it loses most of them.
    const QString whole = dir.filePath("whole.vkr");
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(whole, &error)) << error.toStdString();
        const UnitStatus status = StatusOf(Healthy());
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(w.WriteTick(kT0 + i * 1000, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));
    }
    const QByteArray bytes = Contents(whole);
    ASSERT_GT(bytes.size(), 100'000);
    const QString half = dir.filePath("half.vkr");
    WriteFile(half, bytes.left(bytes.size() / 2));
    const QString header = dir.filePath("header.vkr");
    WriteFile(header, bytes.left(60));
    const QString narrow = dir.filePath("narrow.vkr");
    ASSERT_TRUE(QFile::copy(whole, narrow));
    ASSERT_TRUE(Poke(narrow, {"DROP VIEW records", "ALTER TABLE ticks DROP COLUMN noiseMarginDb"}));
    const QString noEvents = dir.filePath("no-events.vkr");
    ASSERT_TRUE(QFile::copy(whole, noEvents));
    ASSERT_TRUE(Poke(noEvents, {"DROP TABLE events"}));

    struct Row {
        const char* name;
        QString path;
        const char* reason;
    };
    const Row rows[] = {
        {"cut to half its length", half, "damaged recording"},
        {"cut inside the header", header, "damaged recording"},
        {"ticks without a column", narrow, "the ticks table has no noiseMarginDb column"},
        {"no events table", noEvents, "it has no events table"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = Contents(row.path);
        QString error;
        EXPECT_FALSE(record::LoadRecording(row.path, &error));
        EXPECT_TRUE(error.startsWith(row.path + ": ")) << error.toStdString();
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        EXPECT_FALSE(error.contains("not a VKR-Tool recording")) << error.toStdString();
        for (const bool events : {false, true}) {
            error.clear();
            EXPECT_EQ(ExportAll(row.path, events, &error), "(refused)");
            EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        }
        // A caller that does not want the reason passes null and still hears
        // of the failure.
        EXPECT_FALSE(record::LoadRecording(row.path, nullptr));
        EXPECT_FALSE(record::Follower().Open(row.path, nullptr));
        EXPECT_FALSE(record::ExportCsv(
            row.path, std::nullopt, std::nullopt, [](const QByteArray&) { return true; }, nullptr));
        EXPECT_EQ(Contents(row.path), before);
    }
}

// Numbers a file holds as text or as infinities are absent, like a value the
// unit did not send: nothing downstream prints "nan" or draws through one.
TEST(RecordingHostile, NonFiniteNumbersAreAbsent) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    WriteSmall(path);
    struct Row {
        const char* name;
        const char* value; // SQL
    };
    const Row rows[] = {
        {"text NaN", "'NaN'"}, {"text nan", "'nan'"},     {"text inf", "'-inf'"},
        {"infinity", "9e999"}, {"other text", "'12 dB'"}, {"a blob", "x'00ff'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Poke(path, {QString("UPDATE ticks SET noiseMarginDb = %1, dataRateKbps = %1, "
                                         "lffState = %1, dslUp = %1 WHERE time = %2")
                                     .arg(row.value)
                                     .arg(kT0)}));
        QString error;
        const auto r = record::LoadRecording(path, &error);
        ASSERT_TRUE(r) << error.toStdString();
        ASSERT_EQ(r->ticks.size(), 3u);
        EXPECT_FALSE(r->ticks[0].noiseMarginDb) << *r->ticks[0].noiseMarginDb;
        EXPECT_FALSE(r->ticks[0].dataRateKbps) << *r->ticks[0].dataRateKbps;
        EXPECT_FALSE(r->ticks[0].lffState) << *r->ticks[0].lffState;
        EXPECT_FALSE(r->ticks[0].dslUp);
        // The next tick, untouched, keeps its values.
        EXPECT_TRUE(r->ticks[1].dataRateKbps);
        EXPECT_TRUE(r->ticks[1].dslUp);
    }
}

// The readers' long scans go through SQLite's own interface: each kind of
// value comes out as Qt's driver hands it over, and a query ends where it
// ends.
TEST(RecordingRawQuery, ReadsAsQtsDriverAndStopsAtTheEnd) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw-query-test");
    db.setDatabaseName(":memory:");
    ASSERT_TRUE(db.open());
    {
        const QStringList values = {"42",      "-7",    "1.5",     "9e999", "'abc'", "'é'",
                                    "'12 dB'", "' 3 '", "x'00ff'", "x''",   "NULL",  "''"};
        const QString sql = "SELECT " + values.join(", ");
        QSqlQuery qt(db);
        ASSERT_TRUE(qt.exec(sql) && qt.next()) << qt.lastError().text().toStdString();
        record::RawQuery raw(db);
        ASSERT_TRUE(raw.Prepare(sql));
        raw.Exec({});
        ASSERT_TRUE(raw.Next());
        for (int i = 0; i < int(values.size()); ++i) {
            SCOPED_TRACE(values[i].toStdString());
            const QVariant expected = qt.value(i);
            EXPECT_EQ(raw.IsNull(i), expected.isNull());
            if (!expected.isNull()) {
                EXPECT_EQ(raw.Value(i), expected);
            }
            EXPECT_EQ(raw.Int(i), expected.toLongLong());
            EXPECT_EQ(raw.Double(i), expected.toDouble());
            EXPECT_EQ(raw.Bytes(i), expected.toByteArray());
            if (const auto ascii = raw.Ascii(i)) {
                EXPECT_EQ(QString::fromStdString(std::string(*ascii)), expected.toString());
            }
        }
        EXPECT_FALSE(raw.Next());
        EXPECT_FALSE(raw.Next()); // not from the start again
        EXPECT_FALSE(raw.LastError().isValid());
        raw.Exec({});
        EXPECT_TRUE(raw.Next()); // a new Exec reads again
        raw.Finish();
        EXPECT_FALSE(raw.Next());

        record::RawQuery broken(db);
        EXPECT_FALSE(broken.Prepare("SELECT FROM nowhere"));
        broken.Exec({});
        EXPECT_FALSE(broken.Next());
        EXPECT_TRUE(broken.LastError().isValid());
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw-query-test");
}

// A unit's row may carry any id a file can hold: its ticks still name its
// serial number, and the facts list it, as they list a unit whose row the
// recorder numbered.
TEST(RecordingHostile, AUnitRowOfAnyIdKeepsItsSerialNumber) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    WriteSmall(path);
    // As the recorder numbered it.
    QString error;
    const auto written = record::LoadRecording(path, &error);
    ASSERT_TRUE(written) << error.toStdString();
    const std::vector<record::UnitSeen> units = record::DeriveFacts(*written).units;
    ASSERT_EQ(units.size(), 1u);
    const std::string serial = units[0].serial;
    ASSERT_FALSE(serial.empty());
    for (const std::int64_t id : {std::int64_t(0), std::int64_t(-7), std::int64_t(1) << 40}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Poke(path, {QString("UPDATE ticks SET unitId = %1 WHERE unitId IS NOT NULL").arg(id),
                                QString("UPDATE units SET id = %1").arg(id)}));
        const auto r = record::LoadRecording(path, &error);
        ASSERT_TRUE(r) << error.toStdString();
        ASSERT_EQ(r->ticks.size(), 3u);
        EXPECT_EQ(r->names.Serial(r->ticks[0].serialId), serial);
        EXPECT_EQ(r->ticks[0].serialId, r->ticks[1].serialId);
        EXPECT_EQ(r->ticks[2].serialId, 0); // no reply
        const record::Facts facts = record::DeriveFacts(*r);
        ASSERT_EQ(facts.units.size(), 1u);
        EXPECT_EQ(facts.units[0].serial, serial);
    }
}

// The History window follows a recording with a Follower: each table by its
// row ids, so rows written in the same millisecond as the newest row already
// delivered are not lost, whichever table they are in.
TEST(RecordingFollow, DeliversEveryRowOnceWhateverItsTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    record::Writer w;
    QString error;
    ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
    const UnitStatus status = StatusOf(Healthy());
    ASSERT_TRUE(w.WriteTick(kT0, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));

    record::Follower follower;
    const auto opened = follower.Open(path, &error);
    ASSERT_TRUE(opened) << error.toStdString();
    ASSERT_EQ(opened->ticks.size(), 1u);
    ASSERT_TRUE(opened->events.empty());

    const auto poll = [&] {
        QString reason;
        auto inc = follower.Poll(&reason);
        EXPECT_TRUE(inc) << reason.toStdString();
        return inc ? *inc : record::Increment{};
    };
    EXPECT_TRUE(poll().ticks.empty()); // nothing written yet

    // An event in the millisecond of the tick already shown, then a tick in
    // the same millisecond again, then one on another port.
    ASSERT_TRUE(w.WriteEvent(kT0, "dsl_down", "same millisecond"));
    record::Increment inc = poll();
    ASSERT_EQ(inc.events.size(), 1u);
    EXPECT_EQ(inc.events[0].details, "same millisecond");
    EXPECT_TRUE(inc.ticks.empty());

    ASSERT_TRUE(w.WriteTick(kT0, "/dev/pts/9", "", LINK_STATE_ERROR, nullptr));
    ASSERT_TRUE(w.WriteTick(kT0 + 1000, "/dev/pts/7", "", LINK_STATE_ONLINE, &status));
    inc = poll();
    ASSERT_EQ(inc.ticks.size(), 2u);
    EXPECT_EQ(inc.ticks[0].timeMs, kT0);
    EXPECT_EQ(inc.ticks[0].linkState, LINK_STATE_ERROR);
    EXPECT_EQ(inc.names.Port(inc.ticks[1].portId), "/dev/pts/7"); // a port the first read did not know
    EXPECT_TRUE(inc.events.empty());

    // Nothing new: nothing twice.
    inc = poll();
    EXPECT_TRUE(inc.ticks.empty());
    EXPECT_TRUE(inc.events.empty());

    // A text past the limit is cut here too, and counted.
    ASSERT_TRUE(w.WriteEvent(kT0 + 1000, "dropped", std::string(100'000, 'x')));
    inc = poll();
    ASSERT_EQ(inc.events.size(), 1u);
    EXPECT_EQ(inc.events[0].details, std::string(std::size_t(kUnitTextLimit), 'x') + "\u2026");
    EXPECT_EQ(inc.cutTexts, 1u);
}

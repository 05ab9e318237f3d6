// The recording store: what a file accepts and refuses, what the recorder
// derives from a session's announcements, and what the readers give back.
#include "Recorder.h"
#include "RecordingFile.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "SimUnit.h"
#include "TestFiles.h"
#include "TimeText.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using record::Recorder;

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
    Recorder recorder;

    Recorder::Options Options() {
        Recorder::Options o;
        o.port = "/dev/pts/9";
        o.clock = [this] { return now; };
        return o;
    }
    void StartRecording() {
        QString error;
        ASSERT_TRUE(recorder.Start(path, Options(), &error)) << error.toStdString();
        recorder.OnConnectFinished({ConnectResult::Identified, {}});
        recorder.OnLinkStateChanged(LINK_STATE_ONLINE);
        recorder.OnPolled(UnitStatus{}, false); // the first tick only sends the poll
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
    recorder.OnPolled(UnitStatus{}, false);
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
    EXPECT_EQ(r.ticks[0].port, "/dev/pts/9");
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
    EXPECT_NE(r.events[4].details.find(record::IsoLocalMs(1'800'000'001'000).toStdString()),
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
// quote is quoted, a byte above 127 is UTF-8, a field the unit did not send
// and every cell of a tick without a reply is empty; JSON has null there.
TEST(RecordingExport, CellsOfCompleteAndMissingReplies) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.vkr");
    UnitStatus odd = StatusOf(Healthy());
    odd.unit = "VKR \"2\",\xC4\r";
    odd.dslNoiseMargin = "?";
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
    auto column = [&](const char* key) {
        return std::size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
    };

    QByteArray csv;
    QString error;
    ASSERT_TRUE(record::Export(
        path, {}, [&](const QByteArray& piece) { return csv += piece, true; }, &error))
        << error.toStdString();
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 4); // header, two ticks, the final newline
    EXPECT_TRUE(lines[1].contains(",\"VKR \"\"2\"\",\xC3\x84\",")) << lines[1].toStdString();
    // With the one quoted cell set aside, the others split on commas.
    const QList<QByteArray> cells =
        QByteArray(lines[1]).replace("\"VKR \"\"2\"\",\xC3\x84\"", "UNIT").split(',');
    ASSERT_EQ(cells.size(), 23);
    EXPECT_EQ(cells[column("unit") + 1], "UNIT");
    EXPECT_EQ(cells[column("dslNoiseMargin") + 1], ""); // not sent
    EXPECT_EQ(cells[column("dslDataRate") + 1], "5760");
    EXPECT_EQ(cells[column("dipSettings") + 1], "00011000 11000001");
    EXPECT_EQ(cells[column("ethDuplexText") + 1], "Full");
    // Missing reply: the time and 22 empty cells.
    EXPECT_TRUE(lines[2].endsWith(QByteArray(22, ','))) << lines[2].toStdString();
    EXPECT_EQ(lines[2].count(','), 22);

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
    EXPECT_EQ(first["lffActiveText"].toString(), "Ok");
    EXPECT_EQ(missing.size(), 23);
    EXPECT_TRUE(missing["unit"].isNull());
    EXPECT_EQ(missing["time"].toString(), record::IsoLocalMs(1'800'000'001'000));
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
            EXPECT_EQ(r->ticks[i].port, t.port) << i;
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

// vkr-cli record and export against units on pseudo-terminals, and a
// recording that runs into a full disk while its session polls on.
#include "CliRun.h"
#include "ConnectAndWait.h"
#include "EventLoop.h"
#include "HeadlessLink.h"
#include "Recorder.h"
#include "RecordingReader.h"
#include "ScriptedUnit.h"
#include "SimBehindLink.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "TestFiles.h"
#include "TimeText.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

// RFC 4180 rows: quoted cells may hold commas, quotes and line breaks.
std::vector<QStringList> CsvRows(const QByteArray& text) {
    std::vector<QStringList> rows;
    QStringList row;
    QByteArray cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << QString::fromUtf8(cell);
            cell.clear();
        } else if (c == '\n') {
            row << QString::fromUtf8(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
        } else {
            cell += c;
        }
    }
    return rows;
}

// Replies that move every field a record has: DSL and Ethernet down and up,
// both speeds and duplexes, LFF off and in each state, a type name with a
// byte above 127; the uptime tells the replies apart.
std::vector<SimLine> Script() {
    std::vector<SimLine> lines;
    for (int i = 0; i < 60; ++i) {
        SimLine l;
        l.unit = i % 4 == 0 ? "VKR-\xC4" : "VKR-SIM";
        l.dip = "00011000 11000001";
        l.uptime = 1000 + i;
        l.linkUptime = 500 + i;
        l.dslUp = i % 9 != 4;
        l.dataRate = 5760 - 64 * (i % 5);
        l.noiseMargin = 4.0 + (i % 7) * 1.3;
        l.negotiations = 1 + i / 9;
        l.ethUp = i % 6 != 3;
        l.ethSpeed = i % 2;
        l.ethDuplex = (i / 2) % 2;
        l.lffEnabled = i % 5 != 0;
        l.lffActive = i % 3;
        lines.push_back(l);
    }
    return lines;
}

bool WaitForTicks(const QString& path, std::size_t n, int timeoutMs) {
    return WaitFor(
        [&] {
            const auto r = record::LoadRecording(path, nullptr);
            return r && r->ticks.size() >= n;
        },
        timeoutMs);
}

std::vector<std::string> KindsOf(const record::Recording& r) {
    std::vector<std::string> kinds;
    for (const auto& e : r.events)
        kinds.push_back(e.kind);
    return kinds;
}

// `expected` appears in `kinds` in this order, others may come between.
bool InOrder(const std::vector<std::string>& kinds, const std::vector<std::string>& expected) {
    auto at = kinds.begin();
    for (const std::string& k : expected) {
        at = std::find(at, kinds.end(), k);
        if (at == kinds.end())
            return false;
        ++at;
    }
    return true;
}

} // namespace

TEST(CliRecord, CsvExportEqualsDiagJsonForTheSameReplies) {
    const std::vector<SimLine> script = Script();
    CScriptedUnit recorded(script), printed(script);
    QTemporaryDir dir;
    const QString file = dir.filePath("night.vkr");

    QProcess record;
    record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(recorded.DevicePath()),
                                "--out", file, "--interval", "150"});
    const CliRun diag = Cli({"diag", "--port", QString::fromStdString(printed.DevicePath()),
                             "--json", "--count", "20", "--interval", "150"});
    ASSERT_EQ(diag.exitCode, 0) << diag.err.toStdString();
    ASSERT_TRUE(WaitForTicks(file, 21, 20000));
    record.terminate(); // SIGTERM: close the file and exit 0
    ASSERT_TRUE(record.waitForFinished(10000));
    EXPECT_EQ(record.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(record.exitCode(), 0) << record.readAllStandardError().toStdString();

    const CliRun csv = Cli({"export", file, "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const std::vector<QStringList> rows = CsvRows(csv.out);
    ASSERT_GE(rows.size(), 22u);
    const std::vector<QJsonObject> objects = JsonLines(diag.out);
    ASSERT_EQ(objects.size(), 20u);

    // The header: time, then each of diag's keys once (named with its unit
    // where it has one), and the tick's link state and port.
    QStringList keys;
    for (const QJsonObject& o : objects)
        if (!o.contains("error"))
            keys = o.keys();
    keys.removeAll("time");
    ASSERT_EQ(keys.size(), 22);
    ASSERT_FALSE(rows[0].isEmpty());
    EXPECT_TRUE(rows[0][0].startsWith("time (")) << rows[0][0].toStdString();
    QStringList named; // the header's keys without their units
    for (const QString& name : rows[0].mid(1))
        named << name.section(' ', 0, 0);
    QStringList expectedNames = keys + QStringList{"linkState", "port"};
    QStringList sortedNames = named;
    sortedNames.sort();
    expectedNames.sort();
    EXPECT_EQ(sortedNames, expectedNames);
    const auto column = [&](const QString& key) { return int(named.indexOf(key)) + 1; };
    // While DSL is down the unit's noise margin and data rate are
    // placeholders: the CSV leaves them empty, diag prints what was sent.
    const auto inCsv = [](const QJsonObject& o, const QString& key) {
        const bool placeholder =
            (key == "dslNoiseMargin" || key == "dslDataRate") &&
            o["dslLinkState"].toString().trimmed().compare("down", Qt::CaseInsensitive) == 0;
        return placeholder || o[key].isNull() ? QString() : o[key].toString();
    };

    // Row by row, matched by the reply they hold.
    const int uptime = column("uptime");
    int compared = 0, lastRow = 0;
    for (const QJsonObject& o : objects) {
        if (o.contains("error"))
            continue;
        const auto row = std::find_if(rows.begin() + 1, rows.end(), [&](const QStringList& r) {
            return r.size() == rows[0].size() && r[uptime] == o["uptime"].toString();
        });
        ASSERT_NE(row, rows.end()) << "no row for uptime " << o["uptime"].toString().toStdString();
        EXPECT_GT(int(row - rows.begin()), lastRow); // same order
        lastRow = int(row - rows.begin());
        for (const QString& key : keys) {
            SCOPED_TRACE(key.toStdString());
            EXPECT_EQ((*row)[column(key)], inCsv(o, key));
        }
        EXPECT_EQ((*row)[column("linkState")], "online");
        EXPECT_TRUE(QDateTime::fromString((*row)[0], Qt::ISODateWithMs).isValid())
            << (*row)[0].toStdString();
        ++compared;
    }
    // A tick that missed its reply under load prints "no reply" in diag.
    EXPECT_GE(compared, 18);

    // The JSON export: the same keys and values, time among them.
    const CliRun json = Cli({"export", file, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const std::vector<QJsonObject> exported = JsonLines(json.out);
    ASSERT_EQ(exported.size(), rows.size() - 1);
    QStringList withTime = keys;
    withTime << "time";
    withTime.sort(); // a JSON object lists its keys sorted
    for (std::size_t i = 0; i < exported.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(exported[i].keys(), withTime);
        for (const QString& key : keys) {
            const QString cell = rows[i + 1][column(key)];
            EXPECT_EQ(inCsv(exported[i], key), cell);
        }
    }
}

TEST(CliRecord, APulledCableAndAReconnectAreRecordedInOrder) {
    QTemporaryDir dir;
    const std::string link = dir.filePath("unit").toStdString();
    const QString file = dir.filePath("rec.vkr");
    auto first = PlugBehind(link, "SN-1", 4);

    QProcess record;
    record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(link), "--out", file,
                                "--interval", "100", "--reconnect"});
    QByteArray out;
    ASSERT_TRUE(WaitFor(
        [&] {
            out += record.readAllStandardOutput();
            return out.contains(" waiting ");
        },
        10000))
        << out.toStdString();
    auto second = PlugBehind(link, "SN-2");
    ASSERT_TRUE(WaitFor(
        [&] {
            out += record.readAllStandardOutput();
            return out.contains(" unit_changed ") && out.contains("SN-2, firmware");
        },
        10000))
        << out.toStdString();
    record.terminate();
    ASSERT_TRUE(record.waitForFinished(10000));
    EXPECT_EQ(record.exitCode(), 0);
    out += record.readAllStandardOutput();

    QString error;
    const auto r = record::LoadRecording(file, &error);
    ASSERT_TRUE(r) << error.toStdString();
    const std::vector<std::string> kinds = KindsOf(*r);
    EXPECT_TRUE(InOrder(kinds, {"started", "connected", "identified", "dropped", "waiting",
                                "reconnected", "unit_changed", "identified", "stopped"}))
        << testing::PrintToString(kinds);
    EXPECT_EQ(kinds.back(), "stopped");
    // Not on a terminal: one line per event, as the file holds them.
    EXPECT_EQ(out.count('\n'), qsizetype(kinds.size())) << out.toStdString();
    ASSERT_TRUE(r->latest);
    EXPECT_EQ(*r->latest->Clean("serialNumber"), "SN-2");

    // The events export, and a window of time that holds only the drop.
    const CliRun events = Cli({"export", file, "--events", "--json"});
    ASSERT_EQ(events.exitCode, 0) << events.err.toStdString();
    const auto objects = JsonLines(events.out);
    ASSERT_EQ(objects.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(objects[i]["kind"].toString().toStdString(), kinds[i]);
    // From the first identification up to the drop.
    const auto at = [&](const char* kind) {
        return r->events[std::size_t(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin())]
            .timeMs;
    };
    const std::int64_t from = at("identified"), to = at("dropped");
    const auto iso = [](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
    };
    const CliRun window =
        Cli({"export", file, "--events", "--csv", "--from", iso(from), "--to", iso(to)});
    ASSERT_EQ(window.exitCode, 0) << window.err.toStdString();
    std::vector<QStringList> expected{
        {"time (" + QTimeZone::systemTimeZoneId() + ")", "kind", "details"}};
    for (const record::Event& e : r->events)
        if (e.timeMs >= from && e.timeMs < to)
            expected.push_back({TimeText(e.timeMs, TimeStyle::Spreadsheet),
                                QString::fromStdString(e.kind), QString::fromStdString(e.details)});
    EXPECT_EQ(CsvRows(window.out), expected) << window.out.toStdString();
    EXPECT_GE(expected.size(), 2u);
    EXPECT_FALSE(window.out.contains("dropped"));
}

// With --reconnect a unit that does not answer at the start is waited for,
// as after a drop, not given up on with exit 4: once it answers, the
// recording goes on.
TEST(CliRecord, WithReconnectAUnitThatDoesNotAnswerYetIsWaitedFor) {
    // A port where nothing answers: the test holds its device side and only
    // counts what the recorder asks.
    const int mute = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(mute, 0);
    ::grantpt(mute);
    ::unlockpt(mute);
    const std::string mutePath = ::ptsname(mute);
    // Held open, so that the recorder closing the port hangs nothing up.
    const int muteSide = ::open(mutePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(muteSide, 0);
    termios raw{};
    ::tcgetattr(muteSide, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(muteSide, TCSANOW, &raw);
    QByteArray asked;
    const auto idsAsked = [&] {
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(mute, buffer, sizeof buffer)) > 0)
            asked.append(buffer, n);
        return asked.count("ID\r");
    };

    QTemporaryDir dir;
    const std::string link = dir.filePath("unit").toStdString();
    const QString file = dir.filePath("rec.vkr");
    PointLink(link, mutePath);
    QProcess record;
    record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(link), "--out", file,
                                "--interval", "100", "--reconnect"});
    QByteArray out;
    const auto seen = [&](const char* text) {
        WaitFor(
            [&] {
                out += record.readAllStandardOutput();
                return out.contains(text) || record.state() == QProcess::NotRunning;
            },
            10000);
        return out.contains(text);
    };
    // Asked again after the first round of attempts went unanswered.
    ASSERT_TRUE(WaitFor(
        [&] {
            return idsAsked() > 2 * CCom::kIdentifyAttempts ||
                   record.state() == QProcess::NotRunning;
        },
        10000))
        << asked.toStdString();
    EXPECT_GT(idsAsked(), 2 * CCom::kIdentifyAttempts);
    ASSERT_EQ(record.state(), QProcess::Running)
        << "exit " << record.exitCode() << ": " << record.readAllStandardError().toStdString();
    // Its events wait for the first tick; stderr says what it does meanwhile.
    QByteArray err;
    EXPECT_TRUE(WaitFor([&] {
        err += record.readAllStandardError();
        return err.contains("waiting for it") || record.state() == QProcess::NotRunning;
    })) << err.toStdString();

    auto unit = PlugBehind(link, "SN-LATE");
    ASSERT_TRUE(seen("SN-LATE, firmware")) << out.toStdString();
    record.terminate();
    ASSERT_TRUE(record.waitForFinished(10000));
    EXPECT_EQ(record.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(record.exitCode(), 0) << record.readAllStandardError().toStdString();
    ::close(muteSide);
    ::close(mute);
    const auto r = record::LoadRecording(file, nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(InOrder(KindsOf(*r), {"started", "no_unit", "waiting", "identified", "stopped"}))
        << testing::PrintToString(KindsOf(*r));
}

// A killed recorder loses at most the last second: every row a reader saw
// before the kill is there, and the newest row is at most a second older
// than the kill. Each round appends to the same file, after a crash.
TEST(CliRecord, SigkillLosesAtMostTheLastSecond) {
    auto sim = StartSim("SN-K");
    QTemporaryDir dir;
    const QString file = dir.filePath("crash.vkr");
    std::mt19937 random(std::random_device{}());
    // The kill comes after a random number of further ticks (50 ms apart).
    std::uniform_int_distribution<int> moment(6, 50);
    std::size_t before = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess record;
        record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(sim->DevicePath()),
                                    "--out", file, "--interval", "50"});
        ASSERT_TRUE(WaitForTicks(file, before + 3, 10000));
        ASSERT_TRUE(WaitForTicks(file, before + 3 + std::size_t(moment(random)), 10000));
        const auto seen = record::LoadRecording(file, nullptr);
        ASSERT_TRUE(seen);
        const qint64 killed = record.processId();
        ::kill(pid_t(killed), SIGKILL);
        const std::int64_t killedAt = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(record.waitForFinished(5000));
        RemoveLocksOf(killed);
        EXPECT_EQ(record.exitStatus(), QProcess::CrashExit);

        QString error;
        const auto after = record::LoadRecording(file, &error);
        ASSERT_TRUE(after) << error.toStdString();
        ASSERT_GE(after->ticks.size(), seen->ticks.size());
        for (std::size_t i = 0; i < seen->ticks.size(); ++i)
            ASSERT_EQ(after->ticks[i].timeMs, seen->ticks[i].timeMs);
        EXPECT_GE(after->ticks.back().timeMs, killedAt - 1000);
        EXPECT_NE(KindsOf(*after).back(), "stopped");
        if (round > 0) {
            const auto kinds = KindsOf(*after);
            EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "gap"), round);
        }
        before = after->ticks.size();
    }
}

TEST(CliRecord, RefusesFilesItMayNotWrite) {
    auto sim = StartSim("SN-R");
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.txt");
    WriteFile(text, "not a recording\n");
    const QString busy = dir.filePath("busy.vkr");
    QProcess holder;
    holder.start(VKR_CLI_PATH,
                 {"record", "--port", QString::fromStdString(sim->DevicePath()), "--out", busy});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(busy) && record::LoadRecording(busy, nullptr); },
                        10000));
    auto other = StartSim("SN-S");

    struct Row {
        const char* name;
        QString file;
        const char* reason;
    };
    const Row rows[] = {
        {"a text file", text, "not a VKR-Tool recording"},
        {"a missing folder", dir.filePath("gone/rec.vkr"), "No such file or directory"},
        {"a file another recorder holds", busy, "another program is recording into this file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = Contents(row.file);
        const CliRun run = Cli(
            {"record", "--port", QString::fromStdString(other->DevicePath()), "--out", row.file});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.startsWith("vkr-cli: cannot record: " + row.file.toUtf8()))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.reason)) << run.err.toStdString();
        if (row.file != busy) {
            EXPECT_EQ(Contents(row.file), before);
        }
    }
    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitCode(), 0);
}

// A run that never gets to a tick (here the port does not open) leaves the
// file as it found it: none where there was none, a recording unchanged.
TEST(CliRecord, ARunWithoutTicksLeavesTheFileAsItWas) {
    QTemporaryDir dir;
    const QString fresh = dir.filePath("x.vkr"), kept = dir.filePath("kept.vkr");
    {
        record::Writer w;
        ASSERT_TRUE(w.Open(kept, nullptr));
        ASSERT_TRUE(w.WriteEvent(1, "started", "an earlier night"));
    }
    for (const QString& file : {fresh, kept}) {
        SCOPED_TRACE(file.toStdString());
        const bool existed = QFile::exists(file);
        const QByteArray before = Contents(file);
        const CliRun run = Cli({"record", "--port", dir.filePath("no-such-tty"), "--out", file});
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        EXPECT_EQ(QFile::exists(file), existed);
        EXPECT_EQ(Contents(file), before);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"kept.vkr"});
}

// The name given is the name recorded under: bytes that are not UTF-8 would
// come back as another name, so such a name is refused before anything is
// created, while a UTF-8 name beyond ASCII is taken as it is.
TEST(CliRecord, AFileIsRecordedUnderTheNameGivenOrRefused) {
    auto sim = StartSim("SN-U");
    struct Row {
        const char* name;
        const char* octal; // the name as printf(1) writes it
        QString recorded;  // empty: refused
    };
    const Row rows[] = {
        {"Latin-1", "n\\344cht.vkr", {}},
        {"UTF-8", "n\\303\\244cht.vkr", QString::fromUtf8("n\xC3\xA4" "cht.vkr")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const auto files = [&] { return QDir(dir.path()).entryList(QDir::Files); };
        // Through the shell: QProcess passes its arguments as UTF-8.
        QProcess record;
        record.setWorkingDirectory(dir.path());
        record.start("/bin/sh",
                     {"-c", QString("exec \"$0\" record --port \"$1\" --out \"$(printf '%1')\"")
                                .arg(row.octal),
                      VKR_CLI_PATH, QString::fromStdString(sim->DevicePath())});
        const bool settled = WaitFor(
            [&] { return record.state() == QProcess::NotRunning || !files().isEmpty(); }, 20000);
        if (row.recorded.isEmpty()) {
            EXPECT_EQ(files(), QStringList{});
            ASSERT_TRUE(WaitFor([&] { return record.state() == QProcess::NotRunning; }, 10000));
            EXPECT_EQ(record.exitCode(), 2);
            const QByteArray err = record.readAllStandardError();
            EXPECT_TRUE(err.contains("'n\\xE4cht.vkr' is not UTF-8")) << err.toStdString();
        } else {
            EXPECT_TRUE(settled);
            // Events are printed from the first tick on: a recording to keep.
            QByteArray out;
            EXPECT_TRUE(WaitFor([&] {
                out += record.readAllStandardOutput();
                return out.contains(" started ");
            })) << out.toStdString();
            record.terminate();
            ASSERT_TRUE(record.waitForFinished(kPatientMs));
            EXPECT_EQ(record.exitCode(), 0) << record.readAllStandardError().toStdString();
            // Once it has ended: while it writes, SQLite's journal stands beside it.
            EXPECT_EQ(files(), QStringList{row.recorded});
        }
        if (record.state() != QProcess::NotRunning) {
            record.kill();
            record.waitForFinished(10000);
        }
    }
}

TEST(CliExport, TimesAreLocalUnlessTheyEndInZOrAnOffset) {
    QTemporaryDir dir;
    const QString file = dir.filePath("rec.vkr");
    {
        record::Writer w;
        ASSERT_TRUE(w.Open(file, nullptr));
        // 2027-01-15T08:00:00Z and the two hours after it.
        for (std::int64_t h = 0; h < 3; ++h)
            ASSERT_TRUE(w.WriteEvent(1'800'000'000'000 + h * 3'600'000, "snm_low", "x"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "Asia/Kolkata"); // +05:30, no summer time
    struct Row {
        const char* from;
        const char* to;
        int events;
    };
    const Row rows[] = {
        {"2027-01-15T13:30", "2027-01-15T14:30", 1},        // local
        {"2027-01-15T08:00Z", "2027-01-15T10:00:00Z", 2},   // UTC
        {"2027-01-15T09:00+01:00", "2027-01-16", 3},        // offset; a day alone is midnight
        {"2027-01-15T13:30:00.001", "2027-01-15T23:00", 2}, // milliseconds
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        const CliRun run =
            Cli({"export", file, "--events", "--from", row.from, "--to", row.to}, {}, env);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(CsvRows(run.out).size(), std::size_t(row.events + 1)) << run.out.toStdString();
    }
    // The CSV's times without an offset, its header naming the zone.
    const CliRun local = Cli({"export", file, "--events"}, {}, env);
    EXPECT_TRUE(local.out.startsWith(
        "time (Asia/Kolkata),kind,details\n2027-01-15T13:30:00.000,snm_low,x\n"))
        << local.out.toStdString();
    const CliRun utc = Cli({"export", file, "--events", "--utc"}, {}, env);
    EXPECT_TRUE(utc.out.startsWith("time (UTC),kind,details\n2027-01-15T08:00:00.000,snm_low,x\n"))
        << utc.out.toStdString();

    const CliRun bad = Cli({"export", file, "--from", "yesterday"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--from takes an ISO 8601 time")) << bad.err.toStdString();
    const CliRun foreign = Cli({"export", dir.filePath("none.vkr")});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(foreign.err.contains("No such file")) << foreign.err.toStdString();
}

// The recording the range tests read: a tick and an event a day before
// `t0`, then three an hour apart on the last day.
// Where the range tests run their commands: +05:30, no summer time, and what
// the fixture's recording covers there.
static QProcessEnvironment KolkataEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "Asia/Kolkata");
    return env;
}
static const QString kRangeFixtureSpan =
    "the recording runs from 2027-01-14 13:30:00 UTC+05:30 to 2027-01-15 15:30:00 UTC+05:30";

static void WriteRangeFixture(const QString& file, std::int64_t t0) {
    const UnitStatus status = ParseReply(BuildDiagReply(SimLine{}, false));
    record::Writer w;
    ASSERT_TRUE(w.Open(file, nullptr));
    for (const std::int64_t ms : {t0 - 86'400'000, t0, t0 + 3'600'000, t0 + 7'200'000}) {
        ASSERT_TRUE(w.WriteTick(ms, "/dev/pts/9", "", LINK_STATE_ONLINE, &status));
        ASSERT_TRUE(w.WriteEvent(ms, "snm_low", "x"));
    }
}

// A range that selects nothing, or runs backwards, fails with the reason and
// prints nothing; a time of day alone is that time on the recording's last
// day (local, or UTC with Z).
TEST(CliExport, RangesThatSelectNothingFailAndATimeOfDayIsOnTheLastDay) {
    QTemporaryDir dir;
    const QString file = dir.filePath("rec.vkr");
    constexpr std::int64_t kT0 = 1'800'000'000'000; // 2027-01-15T08:00:00Z, 13:30 in Kolkata
    WriteRangeFixture(file, kT0);
    const QProcessEnvironment env = KolkataEnvironment();
    const QString span = kRangeFixtureSpan;
    struct Row {
        const char* name;
        QStringList options;
        int exitCode;
        int rows;          // after the header, when it succeeds
        QString complaint; // on standard error, when it fails
    };
    const Row rows[] = {
        {"a time of day", {"--from", "14:00"}, 0, 2, {}},
        {"to a time of day", {"--to", "14:00:00.000"}, 0, 2, {}},
        {"a time of day in UTC", {"--from", "07:59:59Z"}, 0, 3, {}},
        {"both", {"--from", "13:30", "--to", "15:30"}, 0, 2, {}},
        {"after the last row",
         {"--from", "2027-01-15T16:00"},
         1,
         0,
         "no ticks from 2027-01-15 16:00:00 UTC+05:30; " + span},
        {"between the rows",
         {"--from", "2027-01-15T13:31", "--to", "2027-01-15T14:00"},
         1,
         0,
         "no ticks from 2027-01-15 13:31:00 UTC+05:30 up to 2027-01-15 14:00:00 UTC+05:30; " +
             span},
        {"before the first row",
         {"--to", "2027-01-14"},
         1,
         0,
         "no ticks before 2027-01-14 00:00:00"},
        {"an empty range", {"--from", "13:30", "--to", "13:30"}, 1, 0, "no ticks from"},
        {"no events", {"--events", "--from", "15:31"}, 1, 0, "no events from 2027-01-15 15:31:00"},
        {"in UTC",
         {"--utc", "--from", "2027-01-16"},
         1,
         0,
         "no ticks from 2027-01-15 18:30:00 UTC+00:00; the recording runs from 2027-01-14 "
         "08:00:00 UTC+00:00 to 2027-01-15 10:00:00 UTC+00:00"},
        {"--from after --to",
         {"--from", "2027-01-15T15:00", "--to", "2027-01-15T14:00"},
         2,
         0,
         "--from (2027-01-15 15:00:00 UTC+05:30) is after --to (2027-01-15 14:00:00 UTC+05:30)\n"},
        {"times of day across midnight",
         {"--from", "22:00", "--to", "06:00"},
         2,
         0,
         "is after --to (2027-01-15 06:00:00 UTC+05:30); a time of day is on the recording's last "
         "day, give a date for a range across midnight"},
        {"not a time", {"--from", "25:00"}, 2, 0, "--from takes an ISO 8601 time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun run = Cli(QStringList{"export", file} + row.options, {}, env);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        if (row.exitCode == 0) {
            EXPECT_EQ(CsvRows(run.out).size(), std::size_t(row.rows + 1)) << run.out.toStdString();
        } else {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_TRUE(run.err.contains(row.complaint.toUtf8())) << run.err.toStdString();
        }
    }
}

// summary reads --from/--to as export does (a time of day alone on the
// recording's last day) and refuses the same ranges with the same exit code:
// nothing in the range, an empty range, a --from after the --to.
TEST(CliSummary, ReadsAndRefusesRangesAsExportDoes) {
    QTemporaryDir dir;
    const QString file = dir.filePath("rec.vkr");
    constexpr std::int64_t kT0 = 1'800'000'000'000; // 2027-01-15T08:00:00Z, 13:30 in Kolkata
    WriteRangeFixture(file, kT0);
    const QProcessEnvironment env = KolkataEnvironment();
    const QString span = kRangeFixtureSpan;
    struct Row {
        const char* name;
        QStringList options;
        int exitCode;
        std::optional<std::int64_t> fromMs; // the summary's start, when it succeeds
        QString complaint;                  // summary's, on standard error, when it fails
    };
    const Row rows[] = {
        {"a time of day", {"--from", "14:00"}, 0, kT0 + 1'800'000, {}},
        {"both times of day", {"--from", "13:30", "--to", "15:30"}, 0, kT0, {}},
        {"a time of day in UTC", {"--from", "07:59:59Z"}, 0, kT0 - 1000, {}},
        {"after the last row",
         {"--from", "2027-01-15T16:00"},
         1,
         {},
         "nothing was recorded from 2027-01-15 16:00:00 UTC+05:30; " + span},
        {"an empty range",
         {"--from", "13:30", "--to", "13:30"},
         1,
         {},
         "nothing was recorded from 2027-01-15 13:30:00 UTC+05:30 up to 2027-01-15 13:30:00 "
         "UTC+05:30; " +
             span},
        {"--from after --to",
         {"--from", "2027-01-15T15:00", "--to", "2027-01-15T14:00"},
         2,
         {},
         "--from (2027-01-15 15:00:00 UTC+05:30) is after --to (2027-01-15 14:00:00 UTC+05:30)\n"},
        {"times of day across midnight",
         {"--from", "22:00", "--to", "06:00"},
         2,
         {},
         "a time of day is on the recording's last day, give a date for a range across midnight"},
        {"not a time", {"--from", "25:00"}, 2, {}, "--from takes an ISO 8601 time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun exported = Cli(QStringList{"export", file} + row.options, {}, env);
        const CliRun summary =
            Cli(QStringList{"summary", file, "--json"} + row.options, {}, env);
        EXPECT_EQ(exported.exitCode, row.exitCode) << exported.err.toStdString();
        EXPECT_EQ(summary.exitCode, row.exitCode) << summary.err.toStdString();
        if (row.exitCode == 0) {
            const QJsonObject o = QJsonDocument::fromJson(summary.out).object();
            EXPECT_EQ(o["fromMs"].toInteger(), *row.fromMs) << summary.out.toStdString();
        } else {
            EXPECT_TRUE(summary.out.isEmpty()) << summary.out.toStdString();
            EXPECT_TRUE(summary.err.contains(row.complaint.toUtf8())) << summary.err.toStdString();
        }
    }
}

// The file may not grow (as on a full disk): recording stops with one
// message naming the file, and the session goes on polling.
TEST(RecordingFailure, AFullDiskStopsRecordingOnceWhilePollingGoesOn) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    CPortTable table;
    const int port = table.Add(sim.DevicePath(), true);
    CHeadlessLink link(table);
    QTemporaryDir dir;
    const QString file = dir.filePath("full.vkr");
    record::Recorder recorder;
    QString error;
    record::Recorder::Options options;
    options.port = sim.DevicePath();
    ASSERT_TRUE(recorder.Start(file, options, &error)) << error.toStdString();
    recorder.Attach(link.Com());
    QStringList messages;
    QObject::connect(&recorder, &record::Recorder::failed,
                     [&](const QString& m) { messages << m; });
    int polls = 0;
    QObject::connect(&link.Com(), &CCom::polled, [&](const UnitStatus&, bool) { ++polls; });
    ASSERT_EQ(ConnectAndWait(link, port, 50).outcome, ConnectResult::Identified);
    ASSERT_TRUE(WaitFor([&] { return recorder.TickCount() >= 3; }, 5000));

    // Writes past 8 KiB fail with EFBIG instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool stopped = WaitFor([&] { return !messages.isEmpty(); }, 5000);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(recorder.Active());

    const int pollsAtStop = polls;
    ASSERT_TRUE(WaitFor([&] { return polls >= pollsAtStop + 5; }, 5000));
    EXPECT_TRUE(link.Com().Online());
    ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages[0].startsWith("Recording to " + file + " stopped: "))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("full")) << messages[0].toStdString();
    link.Disconnect();

    // What was committed before the failure is still a readable recording.
    const auto r = record::LoadRecording(file, &error);
    ASSERT_TRUE(r) << error.toStdString();
    EXPECT_GE(r->ticks.size(), 3u);
}

// The folder vanished under a running recording: its writes would land
// nowhere, so recording stops with one message, whether ticks go on or the
// unit is away and none come.
TEST(RecordingFailure, AVanishedFolderStopsRecording) {
    struct Row {
        const char* name;
        bool ticks;
    };
    for (const Row row : {Row{"ticks go on", true}, Row{"the unit is away", false}}) {
        SCOPED_TRACE(row.name);
        CSimulatedClock time;
        record::Recorder recorder;
        QTemporaryDir dir;
        const QString folder = dir.filePath("usb-stick");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + "/rec.vkr";
        const std::int64_t start = 1'800'000'000'000;
        record::Recorder::Options options;
        options.port = "/dev/pts/9";
        time.SetWallMs(start);
        options.clock = &time;
        QString error;
        ASSERT_TRUE(recorder.Start(file, options, &error)) << error.toStdString();
        QStringList messages;
        QObject::connect(&recorder, &record::Recorder::failed,
                         [&](const QString& m) { messages << m; });
        UnitStatus status = ParseReply(BuildDiagReply(SimLine{}, false));
        recorder.OnPolled(status, true);
        if (!row.ticks)
            recorder.OnWaitingChanged(true);
        ASSERT_TRUE(QDir(folder).removeRecursively())
            << QDir(folder)
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System)
                   .join(" ")
                   .toStdString();
        for (int i = 0; i < 3; ++i) {
            time.Advance(1000);
            if (row.ticks)
                recorder.OnPolled(status, true);
        }
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith("Recording to " + file + " stopped: the file is gone"))
            << messages[0].toStdString();
        EXPECT_FALSE(recorder.Active());
    }
}

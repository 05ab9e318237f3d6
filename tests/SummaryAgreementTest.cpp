// The summary of real recordings, written by the recorder on a clock the
// test moves: a unit pulled twice and swapped, a flapping line, a recording
// resumed after a stop, one without a single reply. Coverage counts time,
// the margin's placeholder stays out, both units are named; and
// `vkr-cli summary --json` and the report say the same on every figure.
#include "CliRun.h"
#include "Recorder.h"
#include "RecordingFile.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "Report.h"
#include "ReportFile.h"
#include "SimUnit.h"
#include "Summary.h"
#include "TestWallClock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

namespace {

// A recorder as `vkr-cli record --reconnect` drives it, on a clock the test
// moves.
class Session {
  public:
    explicit Session(const QString& path) : path(path) {}

    void Start() {
        record::Recorder::Options o;
        o.port = "/dev/pts/7";
        o.clock = &wall;
        QString error;
        ASSERT_TRUE(recorder.Start(path, o, &error)) << error.toStdString();
    }
    void Connect(bool again = false) {
        now += 100;
        if (again)
            recorder.OnWaitingChanged(false);
        recorder.OnConnectFinished({ConnectResult::Identified, {}});
        recorder.OnLinkStateChanged(LINK_STATE_ONLINE);
        now += again ? 2000 : 1000; // the first poll's answer comes later
    }
    void Tick() {
        now += 1000;
        recorder.OnPolled(ParseReply(BuildDiagReply(line, false)), true);
    }
    void Silent() {
        now += 1000;
        recorder.OnPolled(UnitStatus{}, false);
    }
    // The cable pulled for `awayMs`, then the unit answers again.
    void Pull(std::int64_t awayMs) {
        now += 400;
        recorder.OnLinkDropped("the device was removed");
        recorder.OnLinkStateChanged(LINK_STATE_OFFLINE);
        recorder.OnWaitingChanged(true);
        now += awayMs - 100; // Connect adds the last 100 ms
        unreachableMs += awayMs;
        Connect(true);
    }
    void Stop() { recorder.Stop(); }

    QString path;
    std::int64_t now = 1'781'503'200'000; // 2026-06-15 06:00:00 UTC
    CTestWallClock wall{SystemClock(), [this] { return now; }};
    std::int64_t unreachableMs = 0;
    SimLine line = [] {
        SimLine l;
        l.dip = "00011000 11000001";
        l.dataRate = 5760;
        l.noiseMargin = 9.5;
        l.negotiations = 3;
        return l;
    }();
    record::Recorder recorder;
};

void DslDown(SimLine& l) {
    l.dslUp = false;
    l.noiseMargin = 0.0; // what the unit sends while the line is down
    l.dataRate = 0;
}
void DslUp(SimLine& l, double margin) {
    l.dslUp = true;
    l.noiseMargin = margin;
    l.dataRate = 5760;
    ++l.negotiations;
}

// Pulled cables, a flapping line and a unit swapped while away.
std::int64_t PulledAndSwapped(const QString& path) {
    Session s(path);
    s.Start();
    s.Connect();
    for (int i = 0; i < 20; ++i) {
        s.line.noiseMargin = 9.0 + (i % 5) * 0.3;
        s.Tick();
    }
    for (int flap = 0; flap < 4; ++flap) {
        DslDown(s.line);
        s.Tick();
        s.Tick();
        DslUp(s.line, 9.6);
        s.Tick();
    }
    s.Pull(25'000);
    for (int i = 0; i < 10; ++i)
        s.Tick();
    s.Silent();
    s.Silent();
    s.Tick();
    s.Pull(30'000);
    s.recorder.OnUnitChanged("SIM-000001", "SIM-000002");
    s.line.serialNumber = "SIM-000002";
    s.line.negotiations = 1;
    s.line.noiseMargin = 10.2;
    for (int i = 0; i < 15; ++i)
        s.Tick();
    s.Stop();
    return s.unreachableMs + 2000; // and the two silent ticks
}

void Quiet(const QString& path) {
    Session s(path);
    s.Start();
    s.Connect();
    for (int i = 0; i < 30; ++i)
        s.Tick();
    s.Stop();
}

// Stopped, then resumed a minute later into the same file.
void Resumed(const QString& path) {
    Quiet(path);
    Session s(path);
    s.now += 90'000;
    s.Start();
    s.Connect();
    DslDown(s.line);
    for (int i = 0; i < 5; ++i)
        s.Tick();
    DslUp(s.line, 11);
    for (int i = 0; i < 5; ++i)
        s.Tick();
    s.Stop();
}

// The unit identifies itself, then never answers a poll.
void NeverAnswered(const QString& path) {
    Session s(path);
    s.Start();
    s.Connect();
    for (int i = 0; i < 8; ++i)
        s.Silent();
    s.Stop();
}

// The summary table's rows of a report: key to the cell's text.
std::map<std::string, std::string> SummaryRows(const QString& html) {
    std::map<std::string, std::string> rows;
    const QRegularExpression row(R"re(<tr data-key="([^"]*)"><th>([^<]*)</th><td>([^<]*)</td>)re");
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString text = m.captured(3);
        for (const auto& [entity, character] :
             {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
            text.replace(QLatin1String(entity), QLatin1String(character));
        rows[m.captured(1).toStdString()] = text.toStdString();
    }
    return rows;
}

std::string Fixed(const QJsonValue& v, int decimals) {
    return v.isNull() ? "?" : QString::number(v.toDouble(), 'f', decimals).toStdString();
}

std::string Duration(const QJsonValue& v) {
    return report::FormatDuration(v.toInteger());
}

std::string Time(const QJsonValue& v) {
    return report::FormatTime(v.toInteger());
}

} // namespace

TEST(SummaryAgreement, PulledCablesASwappedUnitAndAFlappingLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath("night.vkr");
    const std::int64_t unreachable = PulledAndSwapped(path);
    QString error;
    const auto recording = record::LoadRecording(path, &error);
    ASSERT_TRUE(recording) << error.toStdString();
    const record::Summary s = record::Summarize(*recording);

    // The unit was away for what the test scripted, to within one poll.
    EXPECT_NEAR(double(s.coveredMs - s.answeredMs), double(unreachable), 1000.0);
    EXPECT_EQ(s.outageCauses, (std::map<std::string, int>{{"dropped", 2}, {"no_reply", 1}}));
    EXPECT_EQ(s.longestOutageMs, 30'000);
    // The 0.0 sent while DSL was down is no measurement.
    EXPECT_EQ(s.noiseMarginDb.min, 9.0);
    EXPECT_EQ(s.noiseMarginDb.max, 10.2);
    EXPECT_EQ(s.dataRateKbps.min, 5760);
    // Four flaps of SIM-000001, then SIM-000002 started its own count.
    EXPECT_EQ(s.resyncs, 4);
    EXPECT_EQ(s.facts.counterResets, 1);
    ASSERT_EQ(s.facts.units.size(), 2u);
    EXPECT_EQ(s.facts.units[0].serial, "SIM-000001");
    EXPECT_EQ(s.facts.units[1].serial, "SIM-000002");
    EXPECT_LT(s.facts.units[0].lastMs, s.facts.units[1].firstMs);
    EXPECT_EQ(s.facts.units[1].lastMs, recording->ticks.back().timeMs);
    // DSL up: a share of all the time, the outages included.
    ASSERT_TRUE(s.dslUpShare && s.answeredShare);
    EXPECT_LT(*s.dslUpShare, *s.answeredShare);
    EXPECT_NEAR(*s.dslUpShare * double(s.coveredMs), double(s.dslUpMs), 1.0);

    // The report: the summary first, then the switches; the line check
    // blames the switches for the rate, not the copper.
    report::Options options;
    options.line = report::LineSetup{2, 1, 1500};
    const std::string html = report::RenderHtml(*recording, options);
    EXPECT_LT(html.find("<h2>Summary</h2>"), html.find("<h2>DIP switches</h2>"));
    EXPECT_NE(html.find("<th>Unit SIM-000001</th>"), std::string::npos);
    EXPECT_NE(html.find("<th>Unit SIM-000002</th>"), std::string::npos);
    EXPECT_NE(html.find("The rate is set by the DIP switches (S2-4 to S2-8: 5760 kbit/s)"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<th>Rate set by the DIP switches (kbit/s)</th><td>5760</td>"),
              std::string::npos);
    EXPECT_EQ(html.find("Measured / calculator"), std::string::npos);
}

TEST(SummaryAgreement, TheCommandAndTheReportSayTheSameOfEveryRecording) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        void (*write)(const QString&);
    } nights[] = {
        {"pulled", [](const QString& p) { PulledAndSwapped(p); }},
        {"quiet", Quiet},
        {"resumed", Resumed},
        {"never answered", NeverAnswered},
    };
    for (const auto& night : nights) {
        SCOPED_TRACE(night.name);
        const QString path = dir.filePath(QString(night.name) + ".vkr");
        night.write(path);
        const CliRun summary = Cli({"summary", path, "--json"});
        ASSERT_EQ(summary.exitCode, 0) << summary.err.toStdString();
        const std::vector<QJsonObject> lines = JsonLines(summary.out);
        ASSERT_EQ(lines.size(), 1u);
        const QJsonObject j = lines.front();
        const QString html = dir.filePath(QString(night.name) + ".html");
        const CliRun report = Cli({"report", path, "-o", html});
        ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
        QFile file(html);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        std::map<std::string, std::string> rows = SummaryRows(QString::fromUtf8(file.readAll()));

        const auto share = [&](const char* ms, const char* percent) {
            return Duration(j[ms]) + " (" + Fixed(j[percent], 1) + " % of the time covered)";
        };
        std::map<std::string, std::string> expected = {
            {"span", Time(j["fromMs"]) + " to " + Time(j["toMs"])},
            {"covered", Duration(j["coveredMs"])},
            {"answered", share("answeredMs", "answeredPercent")},
            {"dslUp", share("dslUpMs", "dslUpPercent")},
            {"noiseMargin", Fixed(j["noiseMarginDb"]["min"], 1) + " / " +
                                Fixed(j["noiseMarginDb"]["median"], 1) + " / " +
                                Fixed(j["noiseMarginDb"]["max"], 1)},
            {"dataRate", Fixed(j["dataRateKbps"]["min"], 0) + " / " +
                             Fixed(j["dataRateKbps"]["median"], 0) + " / " +
                             Fixed(j["dataRateKbps"]["max"], 0)},
        };
        const QJsonObject dslDown = j["dslDown"].toObject();
        const std::int64_t drops = dslDown["count"].toInteger();
        expected["dslDown"] = drops == 0 ? std::string("never")
                              : (drops == 1 ? std::string("once")
                                            : std::to_string(drops) + " times") +
                                    ", " + Duration(dslDown["totalMs"]) + " in all, longest " +
                                    Duration(dslDown["longestMs"]);
        const QJsonObject outages = j["outages"].toObject();
        if (outages["count"].toInteger() == 0) {
            expected["outages"] = "none";
        } else {
            expected["outages"] = std::to_string(outages["count"].toInteger()) + ", " +
                                  Duration(outages["totalMs"]) + " in all, longest " +
                                  Duration(outages["longestMs"]);
            std::string causes;
            const QJsonObject byCause = outages["causes"].toObject();
            for (auto it = byCause.begin(); it != byCause.end(); ++it)
                causes += (causes.empty() ? "" : ", ") + it.key().toStdString() + " " +
                          std::to_string(it.value().toInt());
            expected["causes"] = causes;
            // The list adds up to the figures.
            std::int64_t total = 0;
            for (const QJsonValue& o : outages["list"].toArray())
                total += o["lengthMs"].toInteger();
            EXPECT_EQ(total, outages["totalMs"].toInteger());
        }
        expected["resyncs"] =
            std::to_string(j["resyncs"].toInteger()) + " (" + Fixed(j["resyncsPerHour"], 2) +
            " per hour)" +
            (j["counterResets"].toInt() == 1 ? std::string(", counter reset once")
             : j["counterResets"].toInt() > 1
                 ? ", counter reset " + std::to_string(j["counterResets"].toInt()) + " times"
                 : std::string());
        const QJsonArray units = j["units"].toArray();
        for (qsizetype i = 0; i < units.size(); ++i)
            expected["unit " + std::to_string(i + 1)] =
                Time(units[i]["firstMs"]) + " to " + Time(units[i]["lastMs"]);
        if (units.isEmpty())
            expected["units"] = "none answered";
        EXPECT_EQ(rows, expected);
    }
}

namespace {

// Rows a writer puts into a file in any mix: ticks with a reply (DSL up or
// down, the margin at tenths, the counter rising or reset, the unit
// swapped), ticks without one, the recorder's events, several rows in one
// millisecond, long breaks, a stop and a resumed run.
void RandomRecording(const QString& path, unsigned seed, int rows) {
    std::mt19937 random(seed);
    record::Writer writer;
    QString error;
    ASSERT_TRUE(writer.Open(path, &error)) << error.toStdString();
    SimLine line;
    line.dip = "00011000 11000001";
    line.dataRate = 5760;
    std::int64_t now = 1'781'503'200'000;
    const char* const kinds[] = {
        record::kind::kStarted,   record::kind::kStopped,   record::kind::kGap,
        record::kind::kConnected, record::kind::kDropped,   record::kind::kWaiting,
        record::kind::kReconnected, record::kind::kNoUnit,  record::kind::kOpenFailed,
        record::kind::kNoReply,   record::kind::kNoReplyEnd, record::kind::kDslDown,
        record::kind::kDslUp,     record::kind::kUnitChanged};
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int i = 0; i < rows; ++i) {
        const int step = pick(20);
        now += step == 0 ? 0 : step == 1 ? 5000 + pick(600'000) : 1000 + pick(50);
        const int what = pick(16);
        if (what < 3) {
            const char* k = kinds[pick(int(std::size(kinds)))];
            ASSERT_TRUE(writer.WriteEvent(now, k, std::string(k) + " " + std::to_string(i)));
        } else if (what == 3) {
            ASSERT_TRUE(writer.WriteTick(now, "/dev/pts/3", "", LINK_STATE_ONLINE, nullptr));
        } else {
            if (pick(10) == 0)
                line.dslUp = !line.dslUp;
            line.noiseMargin = line.dslUp ? double(40 + pick(120)) / 10 : 0.0;
            line.dataRate = line.dslUp ? 2000 + 8 * pick(500) : 0;
            if (pick(15) == 0)
                line.negotiations += 1 + pick(3);
            if (pick(60) == 0)
                line.negotiations = pick(3);
            if (pick(80) == 0)
                line.serialNumber = "SIM-00000" + std::to_string(pick(3));
            const UnitStatus status = ParseReply(BuildDiagReply(line, false));
            ASSERT_TRUE(writer.WriteTick(now, pick(30) ? "/dev/pts/3" : "/dev/pts/4", "usb",
                                         LINK_STATE_ONLINE, &status));
        }
    }
    writer.Close();
}

} // namespace

// Failures print the figures, not the bytes.
namespace record {
void PrintTo(const Summary& s, std::ostream* os) {
    const auto opt = [](const std::optional<double>& v) {
        return v ? std::to_string(*v) : std::string("-");
    };
    const Facts& f = s.facts;
    *os << "\n ticks " << s.ticks << "/" << s.completeTicks << " covered " << s.coveredMs
        << " answered " << s.answeredMs << " up " << s.dslUpMs << " outageMs " << s.outageMs
        << " longest " << s.longestOutageMs << " downMs " << s.dslDownMs << " longest "
        << s.longestDslDownMs << " resyncs " << s.resyncs << " margin " << opt(s.noiseMarginDb.min)
        << "/" << opt(s.noiseMarginDb.median) << "/" << opt(s.noiseMarginDb.max) << " rate "
        << opt(s.dataRateKbps.min) << "/" << opt(s.dataRateKbps.median) << "/"
        << opt(s.dataRateKbps.max) << "\n span ";
    if (f.span)
        *os << f.span->startMs << "-" << f.span->endMs;
    *os << " time " << f.time.dslUpMs << "," << f.time.dslDownMs << "," << f.time.dslUnknownMs
        << "," << f.time.awayMs << "," << f.time.connectingMs << " resets " << f.counterResets
        << "\n outages(" << f.outagesLeftOut << " left out)";
    for (const Outage& o : f.outages)
        *os << " " << o.startMs << "-" << o.endMs << ":" << o.cause;
    *os << "\n dslDown(" << f.dslDownLeftOut << ")";
    for (const Interval& d : f.dslDown)
        *os << " " << d.startMs << "-" << d.endMs;
    *os << "\n notRecorded(" << f.notRecordedLeftOut << ")";
    for (const Interval& d : f.notRecorded)
        *os << " " << d.startMs << "-" << d.endMs;
    *os << "\n resyncs(" << f.resyncsLeftOut << ")";
    for (const Resync& r : f.resyncs)
        *os << " " << r.timeMs << "+" << r.count;
    *os << "\n units";
    for (const UnitSeen& u : f.units)
        *os << " " << u.serial << " " << u.firstMs << "-" << u.lastMs;
}
void PrintTo(const Facts& f, std::ostream* os) {
    Summary s;
    s.facts = f;
    PrintTo(s, os);
}
} // namespace record

namespace {

// The summary read row by row from the file equals the one of the loaded
// recording, whole and in windows; with short lists, the totals still count
// everything and the lists hold the first rows.
using Windows = std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>;
void ExpectStreamedAsLoaded(const QString& path, const Windows& more = {}) {
    QString error;
    const auto recording = record::LoadRecording(path, &error);
    ASSERT_TRUE(recording) << error.toStdString();
    const std::optional<record::TimeSpan> span = record::RecordedSpan(path, &error);
    Windows windows = more;
    windows.push_back({std::nullopt, std::nullopt});
    if (span) {
        const std::int64_t a = span->firstMs, b = span->lastMs, third = (b - a) / 3;
        windows.insert(windows.end(), {{a + third, std::nullopt},
                                       {std::nullopt, a + third},
                                       {a + third, b - third},
                                       {a + 1, a + 1},
                                       {b, std::nullopt},
                                       {b + 1, std::nullopt},
                                       {a - 10'000, b + 10'000}});
    }
    for (const auto& [from, to] : windows) {
        SCOPED_TRACE(testing::Message() << "window " << from.value_or(-1) << " to "
                                        << to.value_or(-1));
        const record::Summary loaded = record::Summarize(*recording, from, to);
        const auto streamed = record::SummarizeFile(path, from, to, SIZE_MAX, &error);
        ASSERT_TRUE(streamed) << error.toStdString();
        EXPECT_EQ(streamed->facts, loaded.facts);
        EXPECT_EQ(*streamed, loaded);
        EXPECT_EQ(record::DeriveFacts(*recording, from, to), loaded.facts);

        const auto shortLists = record::SummarizeFile(path, from, to, 2, &error);
        ASSERT_TRUE(shortLists) << error.toStdString();
        record::Summary cut = loaded;
        const auto firstTwo = [](auto& list, std::size_t& leftOut) {
            leftOut = list.size() > 2 ? list.size() - 2 : 0;
            list.resize(std::min<std::size_t>(list.size(), 2));
        };
        firstTwo(cut.facts.outages, cut.facts.outagesLeftOut);
        firstTwo(cut.facts.dslDown, cut.facts.dslDownLeftOut);
        firstTwo(cut.facts.notRecorded, cut.facts.notRecordedLeftOut);
        firstTwo(cut.facts.resyncs, cut.facts.resyncsLeftOut);
        EXPECT_EQ(*shortLists, cut);
        EXPECT_EQ(shortLists->facts.OutageCount(), loaded.facts.outages.size());
    }

    // The report read row by row is the page of the loaded recording.
    report::Options options;
    options.generatedMs = 1'781'600'000'000;
    options.zone = QTimeZone::utc();
    options.line = report::LineSetup{2, 1, 1500};
    const std::optional<std::string> streamed = report::RenderFile(path, options, &error);
    ASSERT_TRUE(streamed) << error.toStdString();
    EXPECT_EQ(*streamed, report::RenderHtml(*recording, options));
}

} // namespace

TEST(SummaryAgreement, ReadRowByRowTheFileSaysWhatTheLoadedRecordingSays) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        std::function<void(const QString&)> write;
    } recordings[] = {
        {"pulled cables, a flapping line, a swapped unit",
         [](const QString& p) { PulledAndSwapped(p); }},
        {"quiet", Quiet},
        {"stopped and resumed", Resumed},
        {"never answered", NeverAnswered},
        {"empty", [](const QString& p) {
             record::Writer w;
             QString error;
             ASSERT_TRUE(w.Open(p, &error)) << error.toStdString();
             w.Close();
         }}};
    for (const auto& r : recordings) {
        SCOPED_TRACE(r.name);
        const QString path = dir.filePath(QString(r.name).replace(' ', '_') + ".vkr");
        r.write(path);
        ExpectStreamedAsLoaded(path);
    }
    // What comes after a window can still name what it holds: the wait at a
    // run's start turns into an outage when no unit is found, and the DSL
    // state of a fresh connection is that of the first tick that says it.
    {
        SCOPED_TRACE("a slow start");
        const QString path = dir.filePath("slow.vkr");
        const std::int64_t t0 = 1'781'503'200'000, answered = t0 + 60'000;
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        SimLine line;
        const UnitStatus status = ParseReply(BuildDiagReply(line, false));
        ASSERT_TRUE(w.WriteEvent(t0, record::kind::kStarted, ""));
        ASSERT_TRUE(w.WriteEvent(t0 + 30'000, record::kind::kNoUnit, "nothing answered"));
        ASSERT_TRUE(w.WriteEvent(answered, record::kind::kConnected, ""));
        ASSERT_TRUE(w.WriteEvent(answered + 200, record::kind::kIdentified, "SIM"));
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(w.WriteTick(answered + i * 1000, "/dev/pts/3", "", LINK_STATE_ONLINE,
                                    &status));
        ASSERT_TRUE(w.WriteEvent(answered + 10'500, record::kind::kStopped, ""));
        w.Close();
        ExpectStreamedAsLoaded(path, {{std::nullopt, t0 + 10'000}, {t0 + 5000, answered + 100}});
    }
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "random recording " << seed);
        const QString path = dir.filePath(QString("random%1.vkr").arg(seed));
        RandomRecording(path, seed, 400);
        ExpectStreamedAsLoaded(path);
    }
}

namespace {

// Hours at 1 Hz in which something happens now and then, as on a real line:
// long runs that change nothing the facts read (the margin moving at each
// tick), between DSL drops, missed replies, resyncs, a swapped unit, a
// second port, breaks with and without the recorder's events, a restart or
// a drop between two polls, and two ticks in one millisecond.
void LongRandomRecording(const QString& path, unsigned seed, int ticks) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    record::Writer writer;
    QString error;
    ASSERT_TRUE(writer.Open(path, &error)) << error.toStdString();
    SimLine line;
    line.dip = "00011000 11000001";
    line.dataRate = 5760;
    std::int64_t now = 1'781'503'200'000 + pick(14'400'000);
    ASSERT_TRUE(writer.WriteEvent(now, record::kind::kStarted, ""));
    int missing = 0, downFor = 0, elsewhere = 0;
    for (int i = 0; i < ticks; ++i) {
        const int step = pick(6000);
        if (step == 0) {
            ASSERT_TRUE(writer.WriteEvent(now + 300, record::kind::kStopped, ""));
            now += 60'000 + pick(3'600'000);
            ASSERT_TRUE(writer.WriteEvent(now - 500, record::kind::kStarted, ""));
        } else if (step == 1) {
            now += 2500 + pick(100'000); // a break the recorder did not mark
        } else if (step == 2) {
            // the same millisecond
        } else if (step == 3 || step == 4) {
            // Restarted, or the link dropped and came back, between two
            // polls: no break in the ticks.
            const bool restart = step == 3;
            ASSERT_TRUE(writer.WriteEvent(now + 200, restart ? record::kind::kStopped
                                                             : record::kind::kDropped,
                                          ""));
            ASSERT_TRUE(writer.WriteEvent(now + 600, restart ? record::kind::kStarted
                                                             : record::kind::kReconnected,
                                          ""));
            now += 1000;
        } else {
            now += 990 + pick(21);
        }
        switch (pick(3000) == 0 ? pick(6) : -1) {
        case 0:
            missing = 1 + pick(40);
            break;
        case 1:
            downFor = 5 + pick(200);
            break;
        case 2:
            line.negotiations += 1 + pick(2);
            break;
        case 3:
            line.serialNumber = "SIM-0000" + std::to_string(1 + pick(2));
            break;
        case 4:
            elsewhere = 30 + pick(300);
            break;
        case 5:
            ASSERT_TRUE(writer.WriteEvent(now, record::kind::kSnmLow, "margin low"));
            break;
        default:
            break;
        }
        const char* port = elsewhere > 0 ? "/dev/pts/4" : "/dev/pts/3";
        elsewhere = std::max(0, elsewhere - 1);
        if (missing > 0) {
            --missing;
            ASSERT_TRUE(writer.WriteTick(now, port, "usb", LINK_STATE_ONLINE, nullptr));
            continue;
        }
        line.dslUp = downFor == 0;
        downFor = std::max(0, downFor - 1);
        line.noiseMargin = line.dslUp ? double(60 + pick(40)) / 10 : 0.0;
        line.dataRate = line.dslUp ? 5696 + 64 * pick(2) : 0;
        const UnitStatus status = ParseReply(BuildDiagReply(line, false));
        ASSERT_TRUE(writer.WriteTick(now, port, "usb", LINK_STATE_ONLINE, &status));
    }
    writer.Close();
}

} // namespace

// A long file is read from its summaries where they show that nothing the
// facts read changed, and from its ticks around each happening: the summary
// and the report are those of every tick read one by one, at any window.
TEST(SummaryAgreement, ALongFileReadFromItsSummariesSaysWhatItsTicksSay) {
    QTemporaryDir dir;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const QString path = dir.filePath(QString("long%1.vkr").arg(seed));
        LongRandomRecording(path, seed, 30'000);
        QString error;
        const auto span = record::RecordedSpan(path, &error);
        ASSERT_TRUE(span) << error.toStdString();
        // Windows whose edges fall inside runs the summaries stand for.
        std::mt19937 random(seed);
        Windows windows;
        for (int i = 0; i < 6; ++i) {
            const std::int64_t a =
                span->firstMs + std::int64_t(random() % std::uint64_t(span->lastMs - span->firstMs));
            const std::int64_t b = a + std::int64_t(random() % 20'000'000);
            windows.push_back({a, b});
        }
        ExpectStreamedAsLoaded(path, windows);

        // The summaries stood for most of the ticks, at every level.
        std::int64_t inStretches = 0, longest = 0;
        record::RecordingHead head;
        ASSERT_TRUE(record::StreamCondensed(
            path, &head, {}, 0,
            [&](const record::Event*, const record::Tick*, const record::Stretch* s) {
                if (s) {
                    inStretches += s->ticks;
                    longest = std::max(longest, s->ticks);
                }
                return true;
            },
            &error))
            << error.toStdString();
        EXPECT_GT(inStretches, std::int64_t(head.ticks) / 2);
        // Longer than a minute's bucket: the coarser levels stood too.
        EXPECT_GT(longest, 800);

        // The report of a file with too many ticks to draw is the one read
        // tick by tick, from a copy whose summaries keep no counts.
        const QString plain = dir.filePath(QString("plain%1.vkr").arg(seed));
        ASSERT_TRUE(QFile::copy(path, plain));
        {
            record::Connection conn;
            ASSERT_TRUE(conn.Open(plain, false, &error)) << error.toStdString();
            QSqlQuery q(conn.Db());
            for (const char* column : {"changes", "noiseMarginCounts", "dataRateCounts",
                                       "firstChange", "lastChange"})
                ASSERT_TRUE(q.exec(QString("ALTER TABLE summaries DROP COLUMN %1").arg(column)))
                    << q.lastError().text().toStdString();
        }
        report::Options options;
        options.generatedMs = 1'781'600'000'000;
        options.zone = QTimeZone::utc();
        options.chartTicks = 1000;
        const std::optional<std::string> condensed = report::RenderFile(path, options, &error);
        ASSERT_TRUE(condensed) << error.toStdString();
        const std::optional<std::string> tickByTick = report::RenderFile(plain, options, &error);
        ASSERT_TRUE(tickByTick) << error.toStdString();
        const auto lines = [&](const std::string& html) {
            return QString::fromStdString(html)
                .replace(QString("plain%1").arg(seed), QString("long%1").arg(seed))
                .split('\n');
        };
        const QStringList got = lines(*condensed), want = lines(*tickByTick);
        ASSERT_EQ(got.size(), want.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i].left(300).toStdString(), want[i].left(300).toStdString())
                << "line " << i;
        EXPECT_EQ(got, want);

        // With its older ticks deleted (their summaries kept), what is read
        // is still what its remaining ticks say.
        {
            record::Writer w;
            ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
            const std::int64_t cut = span->firstMs + (span->lastMs - span->firstMs) / 3 + 777;
            // As the recorder says it, before it deletes.
            ASSERT_TRUE(w.WriteEvent(span->lastMs, record::kind::kRetention,
                                     "ticks kept for the last 2 hours"));
            std::int64_t now = 0, deleted = 0;
            const auto clock = [&] { return now += 1; };
            for (int i = 0; i < 1000 && !w.SummariesCurrent(); ++i)
                ASSERT_TRUE(w.UpgradeStep(1000, clock)) << w.Error().toStdString();
            while (true) {
                const auto gone = w.PruneTicks(cut, 1000, clock);
                ASSERT_TRUE(gone) << w.Error().toStdString();
                if (*gone == 0)
                    break;
                deleted += *gone;
            }
            EXPECT_GT(deleted, 5000);
        }
        ExpectStreamedAsLoaded(path, {windows.front()});
    }
}

// A file of very many events: the report counts all of them and lists the
// first and the last, saying how many more there are and where; the grouped
// drops too. Too many ticks to draw: the charts draw the buckets' band.
TEST(SummaryAgreement, TheReportOfAFileHoldsABoundedPageWhateverItsLength) {
    QTemporaryDir dir;
    const QString path = dir.filePath("many.vkr");
    {
        record::Writer writer;
        QString error;
        ASSERT_TRUE(writer.Open(path, &error)) << error.toStdString();
        SimLine line;
        line.dataRate = 5760;
        const UnitStatus status = ParseReply(BuildDiagReply(line, false));
        std::int64_t now = 1'781'503'200'000;
        ASSERT_TRUE(writer.WriteEvent(now, record::kind::kStarted, ""));
        // 700 outages of 10 s six minutes apart: 700 groups of drops.
        for (int i = 0; i < 700; ++i) {
            ASSERT_TRUE(writer.WriteEvent(now, record::kind::kConnected, "back"));
            for (int t = 0; t < 6; ++t)
                ASSERT_TRUE(writer.WriteTick(now += 60'000, "/dev/pts/3", "", LINK_STATE_ONLINE,
                                             &status));
            ASSERT_TRUE(writer.WriteEvent(now += 1000, record::kind::kDropped, "pulled"));
            now += 10'000;
        }
        ASSERT_TRUE(writer.WriteEvent(now, record::kind::kConnected, "back"));
        writer.Close();
    }
    QString error;
    const auto recording = record::LoadRecording(path, &error);
    ASSERT_TRUE(recording) << error.toStdString();
    ASSERT_EQ(recording->events.size(), 1402u);

    report::Options options;
    options.zone = QTimeZone::utc();
    options.chartTicks = 100; // fewer than the file holds
    const std::optional<std::string> html = report::RenderFile(path, options, &error);
    ASSERT_TRUE(html) << error.toStdString();
    const QString page = QString::fromStdString(*html);
    const auto count = [&](const QString& text) { return page.count(text); };
    // 500 first and 500 last events, and a row for the 402 between.
    EXPECT_EQ(count("<tr><td>"), 1000);
    EXPECT_EQ(count("... and 402 more events; the full list: vkr-cli export --events"), 1);
    // Every outage counted, 200 groups listed.
    const record::Summary whole = record::Summarize(*recording);
    EXPECT_EQ(whole.facts.outages.size(), 700u);
    EXPECT_EQ(count("<th>Outages (unit not answering)</th><td>700, "), 1);
    EXPECT_EQ(count("<li>Unit not answering "), 200);
    EXPECT_EQ(count("... and 500 more groups of drops"), 1);
    // The charts from the buckets: a band with a point at each bucket's
    // lowest and highest, and the marks grouped per pixel.
    EXPECT_EQ(count("lowest and the highest value"), 1);
    EXPECT_EQ(count("<path class=\"line\""), 2);
    // At most a lowest and a highest point a column of the 824 of the plot.
    const QRegularExpression line(R"re(<path class="line" d="([^"]*)")re");
    for (auto it = line.globalMatch(page); it.hasNext();) {
        const QString d = it.next().captured(1);
        EXPECT_LE(d.count('L') + d.count('M'), 2 * 824);
        EXPECT_GT(d.count('L'), 0);
    }
    EXPECT_GT(count("<path class=\"event\""), 0);
    // A mark per cell of four pixels at most, the last cell a part one.
    EXPECT_LE(count("<path class=\"event\""), 2 * (824 / 4 + 1));
    EXPECT_GT(count("class=\"shade away\""), 0);
}

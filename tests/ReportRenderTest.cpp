// vkr-cli report end to end: a recording written by the recorder's writer,
// the report made by the command line, and the page rendered by a real
// browser, read back as text.
#include "PokeRecording.h"
#include "QtPrinters.h"
#include "RecordingWriter.h"
#include "ReportPolicy.h"
#include "UnitStatus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kT0 = 1'781'503'200'000; // 2026-06-15 06:00:00 UTC
const char* const kHostileUnit = R"(<script>alert("x")</script> & 'Q')";

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// What a started program came to, once it has finished.
Outcome Finish(QProcess& p, const QString& program, int timeoutMs) {
    Outcome r;
    if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish: " + program;
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Outcome Execute(const QString& program, const QStringList& args, int timeoutMs = 60'000) {
    QProcess p;
    p.start(program, args);
    return Finish(p, program, timeoutMs);
}

Outcome Cli(const QStringList& args) {
    return Execute(VKR_CLI_PATH, args);
}

// Ten minutes at 1 Hz with the DSL link down for a minute, a pause of five
// minutes, and a unit whose texts hold markup and quotes.
void WriteNight(const QString& path) {
    record::Writer w;
    QString error;
    ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
    ASSERT_TRUE(w.WriteEvent(kT0, "started", "Recording started"));
    UnitStatus s;
    s.unit = std::string(kHostileUnit) + "\r";
    s.serialNumber = "SN\"4711\"";
    s.softwareVersion = "V1.05";
    s.articleNumber = "7701";
    s.uptime = "3600";
    s.dipSettings = "10000000 10100001";
    s.coCpe = "CPE";
    s.dslDataRate = "5696";
    s.dslNegotiations = "3";
    s.dslLinkUptime = "600";
    s.ethLinkStatus = "1";
    s.ethSpeed = "1";
    s.ethDuplex = "1";
    s.lffEnabled = "0";
    s.lffActive = "0";
    for (int i = 0; i < 600; ++i) {
        const std::int64_t ms = kT0 + (i < 300 ? i : i + 300) * 1000;
        const bool up = i < 100 || i >= 160;
        s.dslLinkState = up ? "Up" : "Down";
        s.dslNoiseMargin = up ? std::to_string(8 + i % 5) : "?";
        if (i == 100 || i == 160) {
            ASSERT_TRUE(w.WriteEvent(ms, up ? "dsl_up" : "dsl_down", "DSL <b>link</b>"));
        }
        ASSERT_TRUE(w.WriteTick(ms, "/dev/ttyUSB0", "Adapter \"<i>\"", 1, &s));
    }
    w.Close();
}

} // namespace

TEST(ReportCommandTest, RefusesWhatItCannotReport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString night = dir.filePath("night.vkr");
    WriteNight(night);
    const QString text = dir.filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a recording\n");
    }
    // Cut short, as a copy that stopped half way leaves it.
    const QString half = dir.filePath("half.vkr");
    {
        QFile whole(night);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile f(half);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(bytes.size() / 2));
    }
    // Its ticks table lacks a column the report reads.
    const QString narrow = dir.filePath("narrow.vkr");
    ASSERT_TRUE(QFile::copy(night, narrow));
    ASSERT_TRUE(Poke(narrow, {"DROP VIEW records", "ALTER TABLE ticks DROP COLUMN dataRateKbps"}));
    const QString out = dir.filePath("r.html");
    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        const char* says;
    };
    const Row rows[] = {
        {"no output", {"report", night}, 2, "-o"},
        {"no recording", {"report", "-o", out}, 2, "FILE"},
        {"part of the line check", {"report", night, "-o", out, "--cable", "1"}, 2, "--length"},
        {"cable out of range",
         {"report", night, "-o", out, "--cable", "6", "--env", "0", "--length", "100"},
         2,
         "--cable"},
        {"not a recording", {"report", text, "-o", out}, 1, "not a VKR-Tool recording"},
        {"cut short", {"report", half, "-o", out}, 1, "half.vkr: damaged recording"},
        {"a column missing",
         {"report", narrow, "-o", out},
         1,
         "narrow.vkr: damaged recording (the ticks table has no dataRateKbps column)"},
        {"missing recording", {"report", dir.filePath("gone.vkr"), "-o", out}, 1, "gone.vkr"},
        {"folder for the report missing",
         {"report", night, "-o", dir.filePath("no/such/r.html")},
         1,
         "cannot write the report"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome r = Cli(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(row.says)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

// Values a hand-made file holds where a unit's never would: a noise margin
// "NaN" draws nothing (no "nan" in the chart's paths), a serial number of
// megabytes is cut and marked.
TEST(ReportCommandTest, HostileValuesAreAbsentOrCut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString night = dir.filePath("night.vkr");
    WriteNight(night);
    ASSERT_TRUE(Poke(night, {"UPDATE ticks SET noiseMarginDb = 'NaN' WHERE rowid % 7 = 0",
                             "UPDATE ticks SET dataRateKbps = 9e999 WHERE rowid % 5 = 0",
                             "UPDATE units SET serialNumber = hex(zeroblob(2000000))"}));
    const QString out = dir.filePath("r.html");
    const Outcome r = Cli({"report", night, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    EXPECT_FALSE(html.contains(QRegularExpression("\\b(nan|inf)\\b",
                                                  QRegularExpression::CaseInsensitiveOption)));
    EXPECT_TRUE(html.contains(QString(251, '0') + "[...]")) << html.size();
    EXPECT_FALSE(html.contains(QString(257, '0')));
    EXPECT_LT(html.size(), 1'000'000);
    // The page the command wrote is held to its policy as a browser reads it.
    EXPECT_EQ(report_policy::Problems(html.toStdString()), std::vector<std::string>{});
}

// The page as a browser shows it: the texts are there, the unit's markup is
// text, and nothing on the page can run or fetch.
TEST(ReportCommandTest, ABrowserRendersTheReportAsText) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    ASSERT_FALSE(chromium.isEmpty()) << "chromium is missing: scripts/deps.sh --test installs it";
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext is missing: scripts/deps.sh --test";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString night = dir.filePath("night.vkr");
    WriteNight(night);
    const QByteArray before = [&] {
        QFile f(night);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString html = dir.filePath("report.html");
    const Outcome made =
        Cli({"report", night, "-o", html, "--cable", "2", "--env", "1", "--length", "1500"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    {
        QFile f(night);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << "the report changed the recording";
    }

    const QStringList browser = {"--headless",     "--no-sandbox",
                                 "--disable-gpu",  "--disable-background-networking",
                                 "--no-first-run", "--disable-component-update",
                                 "--disable-sync"};
    const QString url = QUrl::fromLocalFile(html).toString();
    const QString pdf = dir.filePath("report.pdf");
    // The page as the browser parsed it, and printed: two browsers side by
    // side, each with a profile of its own (a profile takes one browser).
    QProcess domRun, printRun;
    domRun.start(chromium, browser + QStringList{"--user-data-dir=" + dir.filePath("profile-dom"),
                                                 "--dump-dom", url});
    printRun.start(chromium,
                   browser + QStringList{"--user-data-dir=" + dir.filePath("profile-print"),
                                         "--print-to-pdf=" + pdf, url});
    const Outcome dom = Finish(domRun, chromium, 120'000);
    const Outcome printed = Finish(printRun, chromium, 120'000);
    ASSERT_EQ(dom.exitCode, 0) << dom.err.toStdString();
    // The policy the browser read forbids scripts and every fetch.
    const QRegularExpression policy(
        R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)")re");
    const QRegularExpressionMatch csp = policy.match(dom.out);
    ASSERT_TRUE(csp.hasMatch()) << dom.out.left(2000).toStdString();
    EXPECT_TRUE(csp.captured(1).contains("default-src 'none'"));
    EXPECT_TRUE(csp.captured(1).contains("script-src 'none'"));
    // No element that could run or load anything made it into the page.
    for (const char* tag : {"<script", "<img", "<iframe", "<link", "<object", "<embed", "<b>",
                            "<i>", " src=", " href="}) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(dom.out.contains(tag, Qt::CaseInsensitive));
    }
    EXPECT_EQ(dom.out.count("<svg"), 2);
    // The page as the browser placed it holds up to the same reading the
    // tests without a browser rely on.
    EXPECT_EQ(report_policy::Problems(dom.out.toStdString()), std::vector<std::string>{});

    ASSERT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    const Outcome text = Execute(pdftotext, {"-layout", pdf, "-"});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    // What a reader sees on paper, the unit's texts among it as it sent them.
    for (const char* seen : {"VKR-Tool support report", kHostileUnit, "SN\"4711\"",
                             "Adapter \"<i>\"", "DSL <b>link</b>", "dsl_down", "Line check",
                             "Light noise", "Outages (unit not answering)", "Turbo speed mode",
                             "Unit answered"}) {
        SCOPED_TRACE(seen);
        EXPECT_TRUE(text.out.contains(QString::fromUtf8(seen))) << text.out.toStdString();
    }
    // The summary is on the first page.
    const qsizetype pageEnd = text.out.indexOf('\f');
    const qsizetype answered = text.out.indexOf("Unit answered");
    EXPECT_GE(answered, 0);
    EXPECT_TRUE(pageEnd < 0 || answered < pageEnd) << text.out.toStdString();
}

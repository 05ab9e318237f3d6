// The summaries exported a row per step: figures equal to those of the ticks
// they stand for, a break where nothing was recorded, and an earlier
// version's file read as it is.
#include "RecordingFile.h"
#include "RecordingWriter.h"
#include "StepExport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Being on a step boundary makes (ms - kT0) / (step * 1000) the step index for both the 900 s and
// the 3600 s steps.
constexpr std::int64_t kT0 = 1'767'225'600'000; // 2026-01-01T00:00:00Z, on every step

// One tick as written: its time, whether DSL is up, its noise margin and its negotiation counter.
struct Written {
    std::int64_t ms;
    bool dslUp;
    double margin;
    int counter;
};

// Three hours at 1 Hz: DSL down 60 s every 40 min (a new negotiation at each
// return), nothing for 50 min from 01:05, a margin that wanders.
std::vector<Written> Night() {
    std::vector<Written> ticks;
    int counter = 2;
    bool up = true;
    for (std::int64_t s = 0; s < 3 * 3600; ++s) {
        // Skips seconds 3900 to 6899, the 50 minutes with no ticks.
        if (s >= 3900 && s < 3900 + 3000)
            continue;
        // DSL is down for the first 60 s of each 2400 s cycle. A down-to-up change bumps the
        // counter, so at s = 60 it goes from 2 to 3, and at s = 2460 from 3 to 4.
        const bool nowUp = s % 2400 >= 60;
        if (nowUp && !up)
            ++counter;
        up = nowUp;
        // The margin is rounded to tenths, so min and max read back from the CSV can be compared
        // exactly.
        ticks.push_back({kT0 + s * 1000, up, std::round((8 + 3 * std::sin(s / 300.0)) * 10) / 10,
                         counter});
    }
    return ticks;
}

bool WriteNight(const QString& path, const std::vector<Written>& ticks) {
    record::Writer w;
    QString error;
    if (!w.Open(path, &error))
        return false;
    for (const Written& t : ticks) {
        UnitStatus s;
        s.unit = "VKR-SIM";
        s.serialNumber = "SN-1";
        s.dslLinkState = t.dslUp ? "Up" : "Down";
        // A down tick writes margin "0.0" and rate "0". The expected figures take min, mean and
        // max from up ticks only, so the export must leave those ticks out of them too.
        s.dslNoiseMargin = t.dslUp ? QByteArray::number(t.margin, 'f', 1).toStdString() : "0.0";
        s.dslDataRate = t.dslUp ? "5760" : "0";
        s.dslNegotiations = std::to_string(t.counter);
        if (!w.WriteTick(t.ms, "/dev/ttyUSB0", "", 1, &s))
            return false;
    }
    w.Close();
    return true;
}

// Joins the export's pieces into one array, with times in UTC. Any failure returns the text
// "failed", which a test can compare against.
QByteArray Export(const QString& path, int stepSeconds, QString* error = nullptr) {
    QByteArray text;
    record::StepOptions options;
    options.stepSeconds = stepSeconds;
    options.utc = true;
    const bool ok = record::ExportSteps(
        path, options, [&](const QByteArray& piece) { text += piece; return true; }, error);
    return ok ? text : QByteArray("failed");
}

QByteArray Hash(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST(StepExport, EachRowHoldsWhatItsTicksSayAndAGapBreaksTheRows) {
    QTemporaryDir dir;
    const QString path = dir.filePath("night.vkr");
    const std::vector<Written> ticks = Night();
    ASSERT_TRUE(WriteNight(path, ticks));

    for (const int step : {900, 3600}) {
        SCOPED_TRACE(step);
        const QList<QByteArray> lines = Export(path, step).split('\n');
        ASSERT_GT(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("time (UTC),step (s),replies,missing replies,DSL up (s)"));
        // The figures of each step, counted from the ticks by hand.
        struct Expected {
            int replies = 0, up = 0;
            double min = 1e9, max = -1e9, sum = 0;
            int rises = 0;
        };
        std::map<std::int64_t, Expected> steps;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            // Integer division groups the ticks by step: with step 900, a tick at s = 1799 falls
            // in index 1 and one at s = 1800 in index 2.
            Expected& e = steps[(ticks[i].ms - kT0) / (step * 1000LL)];
            ++e.replies;
            if (ticks[i].dslUp) {
                ++e.up;
                e.min = std::min(e.min, ticks[i].margin);
                e.max = std::max(e.max, ticks[i].margin);
                e.sum += ticks[i].margin;
            }
            // A rise between the last tick of one step and the first of the next is credited to
            // the later step, and so is one across the gap.
            if (i > 0 && ticks[i].counter > ticks[i - 1].counter)
                e.rises += ticks[i].counter - ticks[i - 1].counter;
        }
        std::size_t row = 1;
        std::int64_t previous = -1;
        for (const auto& [index, e] : steps) {
            // A jump of more than one index means steps with no ticks. At 900 s, indices 5 and 6
            // are empty, between 4 and 7, and one blank row stands for the whole run.
            if (previous >= 0 && index > previous + 1) {
                // A row of the time alone where no tick was.
                ASSERT_LT(row, std::size_t(lines.size()));
                EXPECT_TRUE(lines[qsizetype(row)].endsWith(",,,,,,,,,,,,")) << lines[qsizetype(row)].toStdString();
                ++row;
            }
            previous = index;
            ASSERT_LT(row, std::size_t(lines.size()));
            const QList<QByteArray> cells = lines[qsizetype(row++)].split(',');
            // There are 13 cells: time, step and eleven figures. This test checks replies (2),
            // margin min, mean and max (6, 7, 8) and negotiations risen (12).
            ASSERT_EQ(cells.size(), 13);
            SCOPED_TRACE(cells[0].toStdString());
            EXPECT_EQ(cells[2].toInt(), e.replies);
            EXPECT_EQ(cells[6].toDouble(), e.min);
            // The mean is a quotient, so it is compared within 0.006, while min and max are
            // written margins and must match exactly.
            EXPECT_NEAR(cells[7].toDouble(), e.sum / e.up, 0.006);
            EXPECT_EQ(cells[8].toDouble(), e.max);
            EXPECT_EQ(cells[12].toInt(), e.rises);
        }
        // `row` ends one past the last data row, and splitting on the final newline adds one empty
        // element.
        EXPECT_EQ(row + 1, std::size_t(lines.size())); // and the final newline
    }
    // At a quarter of an hour the 50 minutes without ticks leave a break.
    EXPECT_TRUE(Export(path, 900).contains("\n2026-01-01T01:15:00.000,,,,,,,,,,,,\n"));
}

TEST(StepExport, AnEarlierVersionsFileReadsTheSameAndStaysAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.vkr");
    ASSERT_TRUE(WriteNight(path, Night()));
    const QByteArray now = Export(path, 3600);
    {
        record::Connection conn;
        QString error;
        ASSERT_TRUE(conn.Open(path, false, &error)) << error.toStdString();
        QSqlQuery q(conn.Db());
        // Dropping summaries and setting user_version to 1 turns the file into the earlier
        // version's file. VACUUM rewrites it before the hash is taken.
        for (const char* sql : {"DROP TABLE summaries", "PRAGMA user_version=1", "VACUUM"})
            ASSERT_TRUE(q.exec(sql)) << sql;
    }
    // The export must read the old file without writing it: the hash is unchanged and no "-wal"
    // file of SQLite's write-ahead log remains.
    const QByteArray before = Hash(path);
    EXPECT_EQ(Export(path, 3600), now);
    EXPECT_EQ(Hash(path), before);
    EXPECT_FALSE(QFile::exists(path + "-wal"));
}

TEST(StepExport, StepsAndRangesThatSayNothingAreRefused) {
    // "15m" and " 1H " parse, trimmed and in any case, while "2h", "1", "60s", "m" and an empty
    // text are refused.
    EXPECT_EQ(record::StepSeconds("15m"), 900);
    EXPECT_EQ(record::StepSeconds(" 1H "), 3600);
    for (const char* text : {"", "2h", "1", "60s", "m"})
        EXPECT_EQ(record::StepSeconds(text), std::nullopt) << text;

    QTemporaryDir dir;
    const QString path = dir.filePath("night.vkr");
    ASSERT_TRUE(WriteNight(path, Night()));
    record::StepOptions options;
    // A range a week before the recording holds no ticks, so the export fails with an error that
    // says so.
    options.fromMs = kT0 - 7 * 86'400'000LL;
    options.toMs = kT0 - 6 * 86'400'000LL;
    QString error;
    EXPECT_FALSE(record::ExportSteps(path, options, [](const QByteArray&) { return true; }, &error));
    EXPECT_TRUE(error.contains("no ticks")) << error.toStdString();
    // A missing file fails too and sets a non-empty error.
    EXPECT_EQ(Export(dir.filePath("missing.vkr"), 900, &error), "failed");
    EXPECT_FALSE(error.isEmpty());
}

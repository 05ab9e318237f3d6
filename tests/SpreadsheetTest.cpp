// The CSV export as a spreadsheet reads it: LibreOffice Calc, run headless,
// imports it with the defaults a user gets by pressing OK and saves it as a
// flat OpenDocument spreadsheet, whose cells state the type Calc gave them.
// Skipped only where Calc is not installed (scripts/deps.sh --test installs it).
#include "CCom.h"
#include "CliRun.h"
#include "RecordingWriter.h"
#include "SimUnit.h"
#include "TimeText.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A cell as Calc typed it: "date", "float", "string", or empty for no value.
struct Cell {
    std::string type;
    std::string value; // the date or number Calc stored
    std::string text;  // the text shown
};
using Sheet = std::vector<std::vector<Cell>>;

// The first table of a flat OpenDocument spreadsheet; rows without any value
// (the sheet's padding) are left out, repeated cells expanded up to a bound.
Sheet ReadSheet(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    Sheet sheet;
    std::vector<Cell> row;
    bool inTable = false;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto name = xml.qualifiedName();
        if (xml.isStartElement() && name == QLatin1String("table:table")) {
            if (!sheet.empty())
                break; // the first table only
            inTable = true;
        } else if (inTable && xml.isStartElement() && name == QLatin1String("table:table-row")) {
            row.clear();
        } else if (inTable && xml.isEndElement() && name == QLatin1String("table:table-row")) {
            if (std::any_of(row.begin(), row.end(), [](const Cell& c) { return !c.type.empty(); }))
                sheet.push_back(row);
        } else if (inTable && xml.isStartElement() &&
                   (name == QLatin1String("table:table-cell") ||
                    name == QLatin1String("table:covered-table-cell"))) {
            const QXmlStreamAttributes a = xml.attributes();
            Cell cell;
            cell.type = a.value("office:value-type").toString().toStdString();
            cell.value = (a.hasAttribute("office:date-value") ? a.value("office:date-value")
                                                              : a.value("office:value"))
                             .toString()
                             .toStdString();
            const int repeated =
                std::clamp(a.value("table:number-columns-repeated").toInt(), 1, 64);
            // The shown text: the cell's paragraphs.
            while (xml.readNextStartElement()) {
                if (xml.qualifiedName() == QLatin1String("text:p"))
                    cell.text +=
                        xml.readElementText(QXmlStreamReader::IncludeChildElements).toStdString();
                else
                    xml.skipCurrentElement();
            }
            row.insert(row.end(), std::size_t(repeated), cell);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return sheet;
}

// The column whose header is `name`; -1 when there is none.
int Column(const Sheet& sheet, const std::string& name) {
    if (sheet.empty())
        return -1;
    for (std::size_t i = 0; i < sheet[0].size(); ++i)
        if (sheet[0][i].text == name)
            return int(i);
    return -1;
}

const Cell& At(const std::vector<Cell>& row, int column) {
    static const Cell kNone;
    return column >= 0 && std::size_t(column) < row.size() ? row[std::size_t(column)] : kNone;
}

// Converts `files` to flat spreadsheets in `outDir`, with `infilter` (the
// CSV import's options) when given: Calc's own profile in `dir`, so that
// nothing of the user's is read or changed.
void Convert(const QString& soffice, const QTemporaryDir& dir, const QStringList& files,
             const QString& outDir, const QString& infilter = {}) {
    QStringList args{"-env:UserInstallation=file://" + dir.filePath("profile"), "--headless",
                     "--norestore"};
    if (!infilter.isEmpty())
        args << "--infilter=" + infilter;
    args << "--convert-to"
         << "fods"
         << "--outdir" << outDir << files;
    QProcess calc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    calc.setProcessEnvironment(env);
    calc.start(soffice, args);
    // Its first start builds the profile: slow on a loaded machine.
    ASSERT_TRUE(calc.waitForFinished(300'000)) << "soffice did not finish";
    EXPECT_EQ(calc.exitCode(), 0) << calc.readAllStandardError().toStdString();
}

} // namespace

TEST(Spreadsheet, ReadsTimesAsDateTimesNumbersAsNumbersAndTheOutageAsAnEmptyRow) {
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice Calc (soffice) is not installed";

    // Six replies, a tick without one, the unit away for half a minute (a
    // drop whose reason has a line break), then four replies again.
    QTemporaryDir dir;
    const QString recording = dir.filePath("night.vkr");
    constexpr std::int64_t kT0 = 1'800'000'000'250; // 2027-01-15T08:00:00.250Z
    enum Kind { Reply, NoReply, Away };
    struct Row {
        std::int64_t atMs; // from kT0
        Kind kind;
        double marginDb;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back({i * 1000, Reply, 12.5 - i * 0.3});
    rows.push_back({6'000, NoReply, 0});
    rows.push_back({6'600, Away, 0});
    for (int i = 0; i < 4; ++i)
        rows.push_back({40'000 + i * 1000, Reply, 9.6 + i * 0.1});
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(recording, &error)) << error.toStdString();
        ASSERT_TRUE(w.WriteEvent(kT0 - 500, "started", "recording /dev/pts/9"));
        for (const Row& row : rows) {
            SimLine line;
            line.unit = "VKR \"2\", x"; // a comma and a quote to quote
            line.dataRate = 5760;
            line.negotiations = 3;
            line.noiseMargin = row.marginDb;
            const UnitStatus status = ParseReply(BuildDiagReply(line, false));
            if (row.kind == Away) {
                ASSERT_TRUE(w.WriteEvent(kT0 + row.atMs, "dropped",
                                         "the link dropped: read error\nafter the sixth poll"));
                ASSERT_TRUE(w.WriteEvent(kT0 + row.atMs, "waiting", "waiting for the unit"));
                ASSERT_TRUE(w.WriteEvent(kT0 + 39'500, "reconnected", "the unit answered again"));
            } else {
                ASSERT_TRUE(w.WriteTick(kT0 + row.atMs, "/dev/pts/9", "",
                                        row.kind == Reply ? LINK_STATE_ONLINE : LINK_STATE_ERROR,
                                        row.kind == Reply ? &status : nullptr));
            }
        }
    }

    // The exports, in local time somewhere without summer time, and in UTC.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "Asia/Kolkata");
    const QTimeZone kolkata("Asia/Kolkata");
    const QTimeZone utc = QTimeZone::utc();
    struct Export {
        QString name;
        QStringList options;
    };
    const Export exports[] = {{"ticks", {}}, {"ticks-utc", {"--utc"}}, {"events", {"--events"}}};
    QStringList csvFiles;
    for (const Export& e : exports) {
        const CliRun run = Cli(QStringList{"export", recording} + e.options, {}, env);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        QFile csv(dir.filePath(e.name + ".csv"));
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        ASSERT_EQ(csv.write(run.out), run.out.size());
        csvFiles << csv.fileName();
    }
    const QString out = dir.filePath("out");
    Convert(soffice, dir, csvFiles, out);
    // The time also under a German import language, whose decimal comma
    // leaves "12.5" as text.
    const QString german = dir.filePath("de");
    Convert(soffice, dir, {csvFiles[0]}, german, "CSV:44,34,76,1,,1031,false,false");

    struct Reading {
        const char* name;
        QString path;
        const QTimeZone* zone;
        std::string timeHeader;
        bool numbers; // whether "12.5" is a number in this import language
    };
    const Reading readings[] = {
        {"local time", out + "/ticks.fods", &kolkata, "time (Asia/Kolkata)", true},
        {"UTC", out + "/ticks-utc.fods", &utc, "time (UTC)", true},
        {"German import language", german + "/ticks.fods", &kolkata, "time (Asia/Kolkata)", false},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.name);
        const Sheet sheet = ReadSheet(reading.path);
        ASSERT_EQ(sheet.size(), rows.size() + 1);
        EXPECT_EQ(At(sheet[0], 0).text, reading.timeHeader);
        const int state = Column(sheet, "linkState");
        const int margin = Column(sheet, "dslNoiseMargin (dB)");
        const int rate = Column(sheet, "dslDataRate (kbit/s)");
        const int negotiations = Column(sheet, "dslNegotiations");
        const int unit = Column(sheet, "unit");
        // Read in the order a technician reads.
        EXPECT_EQ(state, 1);
        EXPECT_LT(margin, rate);
        EXPECT_LT(rate, negotiations);
        EXPECT_LT(negotiations, unit);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const std::vector<Cell>& cells = sheet[i + 1];
            SCOPED_TRACE(row.atMs);
            // A date and time, to the second as the export wrote it (Calc
            // keeps the milliseconds and shows hundredths).
            EXPECT_EQ(At(cells, 0).type, "date");
            EXPECT_EQ(At(cells, 0).value.substr(0, 19),
                      TimeText(kT0 + row.atMs, TimeStyle::Spreadsheet, reading.zone)
                          .left(19)
                          .toStdString());
            // Every other cell of the outage's row is empty; the link state of
            // a tick without a reply is all it has.
            const auto valued = std::count_if(cells.begin() + 1, cells.end(),
                                              [](const Cell& c) { return !c.type.empty(); });
            if (row.kind == Away) {
                EXPECT_EQ(valued, 0);
                continue;
            }
            EXPECT_EQ(At(cells, state).type, "string");
            if (row.kind == NoReply) {
                EXPECT_EQ(At(cells, state).text, "no reply");
                EXPECT_EQ(At(cells, margin).type, "");
                EXPECT_EQ(At(cells, unit).type, "");
                continue;
            }
            EXPECT_EQ(At(cells, state).text, "online");
            EXPECT_EQ(At(cells, unit).text, "VKR \"2\", x");
            EXPECT_EQ(At(cells, rate).type, "float");
            EXPECT_EQ(At(cells, rate).value, "5760");
            EXPECT_EQ(At(cells, negotiations).type, "float");
            if (reading.numbers) {
                EXPECT_EQ(At(cells, margin).type, "float");
                EXPECT_NEAR(QString::fromStdString(At(cells, margin).value).toDouble(),
                            row.marginDb, 1e-9);
            }
        }
    }

    // The events: one row each, the drop's reason on its one line.
    const Sheet events = ReadSheet(out + "/events.fods");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(At(events[0], 0).text, "time (Asia/Kolkata)");
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(At(events[i], 0).type, "date") << i;
    EXPECT_EQ(At(events[2], 1).text, "dropped");
    EXPECT_EQ(At(events[2], 2).text, "the link dropped: read error after the sixth poll");
    EXPECT_EQ(At(events[3], 1).text, "waiting");
}

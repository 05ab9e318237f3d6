// A unit that identifies itself and then babbles: escape sequences in its
// texts, numbers no unit can mean. Whatever it sends goes through the session
// into the recorder, the monitor, the report and the trend geometry; none of
// them may pass it on as it came.
#include "MetricsExporter.h"
#include "Recorder.h"
#include "RecordingReader.h"
#include "Report.h"
#include "Series.h"
#include "SessionDriver.h"
#include "TestWallClock.h"
#include "TrendGeometry.h"
#include "UnitReading.h"

#include "Exposition.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A complete, plausible reply used as the baseline; every hostile case changes just one field of
// it.
Fields Healthy() {
    return {{"Unit", "VKR-1"},           {"Serial Number", "A0042"},
            {"Software Version", "1.0"}, {"Article Number", "1234"},
            {"Uptime", "1000"},          {"DSL Link State", "Up"},
            {"DSL Data Rate", "5760"},   {"DSL Noise Margin", "12.5 dB"},
            {"DSL Negotiations", "3"},   {"DSL Link Uptime", "900"},
            {"ETH Speed", "1"},          {"ETH Duplex", "1"},
            {"ETH Link Status", "1 "},   {"LFF Enabled", "0"},
            {"LFF Active", "0"}};
}

// Replaces the value of a matching keyword only; an unknown keyword leaves the reply unchanged
// rather than adding a field.
Fields With(const std::string& keyword, const std::string& value) {
    Fields fields = Healthy();
    for (auto& [k, v] : fields)
        if (k == keyword)
            v = value;
    return fields;
}

// A control character anywhere in a text meant for people, or a run of
// digits no real value has.
bool HasControl(const std::string& text, bool newlinesAllowed = false) {
    return std::any_of(text.begin(), text.end(), [&](char c) {
        // The cast keeps bytes of 0x80 and above from turning negative, so only C0 controls and
        // DEL count. A newline is allowed only when asked for, as in multi-line exposition text
        // and HTML.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && !(newlinesAllowed && c == '\n')) || byte == 0x7f;
    });
}
bool HasLongNumber(const std::string& text) {
    // Sixteen digits in a row can only come from an echoed off-scale value.
    return std::regex_search(text, std::regex("[0-9]{16}"));
}

// The session, a recorder and the monitor's exporter on it, as vkr-cli record
// and vkr-cli monitor wire them.
class HostileUnit : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path = dir.filePath("babble.vkr");
    CSessionDriver link;
    // Every stamp a second after the one before.
    std::int64_t now = 1'800'000'000'000;
    // Each read of the test clock adds a second to now before returning it, so every recorded
    // stamp is distinct and increasing.
    CTestWallClock wall{SystemClock(), [this] { return now += 1000; }};
    record::Recorder recorder;
    monitor::CMetricsExporter exporter;
    monitor::CPortMetrics& port = exporter.AddPort("p1");

    void SetUp() override {
        record::Recorder::Options options;
        options.port = "/dev/pts/9";
        options.clock = &wall;
        QString error;
        // The recorder must be started before it is attached to the link, or the first ticks would
        // have no file to go to.
        ASSERT_TRUE(recorder.Start(path, options, &error)) << error.toStdString();
        recorder.Attach(link.com);
        // Complete samples feed the exporter's gauges and incomplete ones count as failed polls,
        // mirroring the monitor's wiring.
        QObject::connect(&link.com, &CCom::sampled, [this](const UnitStatus& status, bool complete) {
            if (complete)
                port.Record(status);
            else
                port.PollFailed();
        });
        link.Connect();
        link.com.PollTick(); // the first tick after a connect only sends the poll
    }

    std::map<std::string, double> Scrape() const {
        // Every scrape also checks that no control character leaks into the exposition and that no
        // exported value is NaN or infinite.
        const std::string text = exporter.Text();
        EXPECT_FALSE(HasControl(text, true)) << text;
        const auto scrape = ParseExposition(text);
        for (const auto& [series, value] : scrape)
            EXPECT_TRUE(std::isfinite(value)) << series << " " << value;
        return scrape;
    }

    std::optional<double> Gauge(const std::map<std::string, double>& scrape,
                                const std::string& name) const {
        // rfind at position 0 is a prefix test. The first series whose name is followed by its
        // labels is returned, and nullopt means the gauge is absent.
        for (const auto& [series, value] : scrape)
            if (series.rfind(name + "{", 0) == 0)
                return value;
        return std::nullopt;
    }

    record::Recording Load() {
        // Stopping first closes the recording, so the load sees every tick. A failed load is
        // reported and yields an empty recording.
        recorder.Stop();
        QString error;
        const auto r = record::LoadRecording(path, &error);
        EXPECT_TRUE(r) << error.toStdString();
        return r ? *r : record::Recording{};
    }
};

} // namespace

TEST_F(HostileUnit, NumbersNoUnitCanMeanAreAbsentEverywhere) {
    // huge is 1e308, inside the double range. beyondDouble has 400 nines and cannot be held by a
    // double at all.
    const std::string huge = "1" + std::string(308, '0');
    const std::string beyondDouble = std::string(400, '9');
    struct Row {
        const char* name;
        const char* keyword;
        std::string value;
        const char* field;  // as the reading names it
        const char* metric; // the gauge that must be missing
    };
    const Row rows[] = {
        {"margin of 1e308", "DSL Noise Margin", huge + " dB", "dslNoiseMargin",
         "vkr_dsl_noise_margin_db"},
        {"margin of -1e308", "DSL Noise Margin", "-" + huge + " dB", "dslNoiseMargin",
         "vkr_dsl_noise_margin_db"},
        {"margin of 1e20", "DSL Noise Margin", "100000000000000000000 dB", "dslNoiseMargin",
         "vkr_dsl_noise_margin_db"},
        {"margin beyond a double", "DSL Noise Margin", "-" + beyondDouble + " dB", "dslNoiseMargin",
         "vkr_dsl_noise_margin_db"},
        {"rate of 1e308", "DSL Data Rate", huge, "dslDataRate",
         "vkr_dsl_data_rate_bytes_per_second"},
        {"negative rate", "DSL Data Rate", "-5760", "dslDataRate",
         "vkr_dsl_data_rate_bytes_per_second"},
        {"negative uptime", "Uptime", "-5", "uptime", "vkr_unit_uptime_seconds"},
        {"uptime beyond a double", "Uptime", beyondDouble, "uptime", "vkr_unit_uptime_seconds"},
        {"negative negotiations", "DSL Negotiations", "-1", "dslNegotiations",
         "vkr_dsl_negotiations"},
        {"link uptime of 1e308", "DSL Link Uptime", huge, "dslLinkUptime",
         "vkr_dsl_link_uptime_seconds"},
    };
    // A healthy sample first, so the recording starts with one good tick before any hostile reply.
    link.Sample(Healthy());
    double malformed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        link.Arrives(With(row.keyword, row.value));
        const UnitReading reading = ReadUnit(link.com.Status());
        // Exactly one field is rejected per reply, and it is the field named in the row.
        EXPECT_EQ(reading.rejected.size(), 1u);
        if (!reading.rejected.empty()) {
            EXPECT_EQ(reading.rejected[0].field, row.field);
        }
        EXPECT_NE(reading.Clean(row.field)->value_or(""), ""); // the text itself is kept
        link.com.PollTick();

        // The matching gauge must be absent, not clamped, while the malformed-reply counter rises
        // by one for each row.
        const auto scrape = Scrape();
        EXPECT_EQ(Gauge(scrape, row.metric), std::nullopt);
        EXPECT_EQ(Gauge(scrape, "vkr_malformed_replies_total"), ++malformed);
        // The rest of the reply still counts.
        EXPECT_EQ(Gauge(scrape, "vkr_dsl_link_up"), 1);
        EXPECT_EQ(Gauge(scrape, "vkr_eth_link_up"), 1);

        // The window's trend takes the margin's leading integer: an
        // off-scale sample lies beyond the plot on its own side, a bounded
        // distance away.
        const std::vector<std::int32_t>& history = link.com.Snm().History();
        constexpr int w = 300, h = 120;
        const auto points =
            trend::CalcPoints(trend::Indexes(history.size()), trend::SnmLevels(history), w, h);
        ASSERT_FALSE(points.empty());
        for (const QPoint& p : points) {
            EXPECT_GE(p.y(), -16 * h);
            EXPECT_LE(p.y(), 17 * h);
        }
        // Screen y grows downward, so a margin far below the scale must land under the plot (y >
        // h), and one far above it over the plot (y < 0).
        if (history.back() <= -1000000) {
            EXPECT_GT(points.back().y(), h);
        }
        if (history.back() >= 1000000) {
            EXPECT_LT(points.back().y(), 0);
        }
    }
    link.Sample(Healthy());

    const record::Recording recording = Load();
    // One tick for each row plus the healthy samples before and after, which is why row i sits at
    // tick i + 1.
    ASSERT_EQ(recording.ticks.size(), std::size(rows) + 2);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const record::Tick& tick = recording.ticks[i + 1];
        if (std::string(rows[i].field) == "dslNoiseMargin")
            EXPECT_EQ(tick.noiseMarginDb, std::nullopt);
        else
            EXPECT_EQ(tick.noiseMarginDb, 12.5);
        if (std::string(rows[i].field) == "dslDataRate")
            EXPECT_EQ(tick.dataRateKbps, std::nullopt);
        else
            EXPECT_EQ(tick.dataRateKbps, 5760);
    }
    // No event text may echo the off-scale number.
    for (const record::Event& e : recording.events) {
        SCOPED_TRACE(e.kind + ": " + e.details);
        EXPECT_FALSE(HasLongNumber(e.details));
    }

    // Both charts and the summary see only the real values.
    const record::Summary summary = record::Summarize(recording);
    EXPECT_EQ(summary.noiseMarginDb.min, 12.5);
    EXPECT_EQ(summary.noiseMarginDb.max, 12.5);
    EXPECT_EQ(summary.dataRateKbps.min, 5760);
    EXPECT_EQ(summary.dataRateKbps.max, 5760);
    for (const history::Channel channel :
         {history::Channel::NoiseMargin, history::Channel::DataRate}) {
        const std::string svg = report::ChartSvg(recording, channel, 900, 240);
        EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
        EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
        EXPECT_FALSE(HasLongNumber(svg)) << svg;
        EXPECT_NE(svg.find("class=\"line\""), std::string::npos) << svg;
        const std::int64_t gapMs = history::GapThresholdMs(recording.ticks);
        const auto extent = history::Extent(recording);
        ASSERT_TRUE(extent);
        // Decimation into 300 buckets marks gaps as NaN. Every other point must be one of the real
        // values.
        for (const history::Point& p :
             history::Decimate(recording.ticks, channel, *extent, 300, gapMs))
            if (!std::isnan(p.value)) {
                EXPECT_EQ(p.value, channel == history::Channel::NoiseMargin ? 12.5 : 5760);
            }
    }
}

// The last reply sent an uptime and negotiations no unit has: the report
// shows them as values the unit did not send.
TEST_F(HostileUnit, TheReportShowsAnImpossibleLatestValueAsMissing) {
    // Both hostile values go into the same final reply, so the report's latest-values table has to
    // show each as missing.
    Fields fields = With("Uptime", "-5");
    for (auto& [k, v] : fields)
        if (k == "DSL Negotiations")
            v = "-1";
    link.Sample(fields);
    const std::string html = report::RenderHtml(Load(), {});
    EXPECT_NE(html.find("<tr><th>Uptime</th><td>?</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><th>DSL negotiations</th><td>?</td></tr>"), std::string::npos) << html;
    EXPECT_EQ(html.find("-24855"), std::string::npos);
}

TEST_F(HostileUnit, TextsReachPeopleWithoutControlCharacters) {
    struct Row {
        const char* name;
        std::string serial, shown;
    };
    // The second row's expected text keeps its two Latin-1 bytes, re-encoded as UTF-8, while the
    // 8-bit CSI byte becomes '?'. Each control byte is shown as a single '?'.
    const Row rows[] = {
        {"clear screen, retitle, bell",
         "\x1b[2J\x1b]0;owned\x07"
         "A0042",
         "?[2J?]0;owned?A0042"},
        {"an 8-bit CSI and Latin-1 letters",
         "\x9b"
         "31mB\xff\xc4",
         "?31mB\xc3\xbf\xc3\x84"},
        {"a tab, a DEL and a backspace",
         "A\tB\x7f\x08"
         "C",
         "A?B??C"},
    };
    std::vector<std::pair<QString, QString>> changes;
    // Records each unit change as the former serial and the new one.
    QObject::connect(&link.com, &CCom::unitChanged,
                     [&](const QString& former, const QString& serial) {
                         changes.emplace_back(former, serial);
                     });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each unit answers long enough to be told as another unit, not as
        // a garbled line.
        link.time.Advance(CCom::kIdentitySettleMs);
        link.Arrives(With("Serial Number", row.serial));
        EXPECT_EQ(ReadUnit(link.com.Status()).Shown("serialNumber"), row.shown);
        link.com.PollTick();
        const auto scrape = Scrape();
        EXPECT_EQ(scrape.count(Series(
                      "vkr_up", {{"port", "p1"}, {"serial", row.shown}, {"unit_type", "VKR-1"}})),
                  1u);
    }
    // The first row only identifies the unit. Each later row changes it, so there are two changes,
    // each chaining from the serial before.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].first.toStdString(), rows[0].shown);
    EXPECT_EQ(changes[0].second.toStdString(), rows[1].shown);
    EXPECT_EQ(changes[1].second.toStdString(), rows[2].shown);

    const record::Recording recording = Load();
    std::vector<std::string> identified, changed;
    // Event texts must carry no control character, not even a newline.
    for (const record::Event& e : recording.events) {
        EXPECT_FALSE(HasControl(e.details)) << e.details;
        if (e.kind == record::kind::kIdentified)
            identified.push_back(e.details);
        if (e.kind == record::kind::kUnitChanged)
            changed.push_back(e.details);
    }
    // One conversion: the same serial reads the same in every event.
    ASSERT_EQ(identified.size(), 1u);
    EXPECT_EQ(identified[0], "VKR-1, serial number " + rows[0].shown + ", firmware 1.0");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0], "another unit answered: serial number " + rows[1].shown + ", previously " +
                              rows[0].shown);
    EXPECT_EQ(changed[1], "another unit answered: serial number " + rows[2].shown + ", previously " +
                              rows[1].shown);

    // The report's serial cell must hold the same cleaned text, HTML-escaped, as the latest row
    // shows.
    const std::string html = report::RenderHtml(recording, {});
    EXPECT_FALSE(HasControl(html, true));
    EXPECT_NE(html.find("<tr><th>Serial number</th><td>" + report::EscapeHtml(rows[2].shown)),
              std::string::npos);
}

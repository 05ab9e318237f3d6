// What a record becomes in the scrape: names, labels, values, and what is left out.
#include "MonitorMetrics.h"
#include "MetricsExporter.h"
#include "OutputInvariants.h"
#include "UnitReading.h"
#include "WorkedExample.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

using namespace monitor;

namespace {

// Each test starts from this parsed reply and changes one field, so any sample that moves or
// disappears is the doing of that field alone.
UnitStatus WorkedExample() {
    return ParseReply(WorkedExampleReply());
}

// Every RecordMetrics call here gets these labels, so an expected sample carries exactly them,
// with "switch" added only for the DIP switches.
const Labels kPort{{"port", "/dev/ttyUSB0"}};

// The value of `name` (with `switchName` for the DIP switches); nullopt when
// the samples do not hold it. Fails when it is there more than once.
std::optional<double> ValueOf(const std::vector<MetricSample>& samples, const std::string& name,
                              const std::string& switchName = {}) {
    // Stays nullopt when no sample has the name, which is how the rows below say a metric is left
    // out rather than published as zero.
    std::optional<double> found;
    for (const MetricSample& s : samples) {
        if (s.name != name)
            continue;
        // With an empty switchName every vkr_dip_switch sample matches, so asking for that metric
        // without a switch name would report it twice.
        if (!switchName.empty() && s.labels.at("switch") != switchName)
            continue;
        // A duplicate fails the test but does not end the loop: the value of the last match is
        // what comes back.
        EXPECT_FALSE(found) << name << " twice";
        found = s.value;
    }
    return found;
}

} // namespace

TEST(MonitorMetrics, WorkedExampleGivesEveryGaugeWithItsLabels) {
    // EXPECT_EQ on vectors compares position by position, so this also pins the order: the eleven
    // gauges as listed, then the sixteen switches S1-1 through S2-8.
    const std::vector<MetricSample> samples = RecordMetrics(WorkedExample(), kPort);
    std::vector<MetricSample> expected{
        {"vkr_dsl_link_up", kPort, 1},
        {"vkr_dsl_data_rate_bytes_per_second", kPort, 720000},
        {"vkr_dsl_noise_margin_db", kPort, 12.5},
        {"vkr_dsl_negotiations", kPort, 3},
        {"vkr_dsl_link_uptime_seconds", kPort, 3600},
        {"vkr_unit_uptime_seconds", kPort, 86400},
        {"vkr_eth_link_up", kPort, 1},
        {"vkr_eth_speed_bytes_per_second", kPort, 12.5e6},
        {"vkr_eth_full_duplex", kPort, 1},
        {"vkr_lff_enabled", kPort, 1},
        {"vkr_lff_state", kPort, 0},
    };
    // "10010000 00000011": S1-1, S1-4, S2-7 and S2-8 on.
    const char* on = "1001000000000011";
    // Index i maps to bank i / 8 + 1 and position i % 8 + 1, so i = 9 gives "S2-2"; on[i] is read
    // in that same order.
    for (int i = 0; i < 16; ++i) {
        Labels withSwitch = kPort;
        withSwitch["switch"] = "S" + std::to_string(i / 8 + 1) + "-" + std::to_string(i % 8 + 1);
        expected.push_back({"vkr_dip_switch", withSwitch, on[i] == '1' ? 1.0 : 0.0});
    }
    EXPECT_EQ(samples, expected);
}

TEST(MonitorMetrics, AFieldNotSentOrNoReadingIsLeftOut) {
    // field points to a text member of UnitStatus, so one loop can overwrite any field; a nullopt
    // value means the metric must be absent, not zero.
    struct Row {
        const char* name;
        std::string UnitStatus::*field;
        std::string text;
        const char* metric;
        std::optional<double> value;
    };
    // Worked numbers: "2048 kbit/s" is 2048 × 1000 / 8 = 256000 bytes per second, and speed code
    // "0" gives 1.25e6 against the worked example's 12.5e6. Rows that change a link or LFF state
    // check another metric, since those states decide whether the others are published at all.
    const Row rows[] = {
        {"link state down", &UnitStatus::dslLinkState, "Down\r", "vkr_dsl_link_up", 0},
        {"link state other word", &UnitStatus::dslLinkState, "Training\r", "vkr_dsl_link_up", {}},
        {"link state not sent", &UnitStatus::dslLinkState, "?", "vkr_dsl_link_up", {}},
        {"rate not sent", &UnitStatus::dslDataRate, "?", "vkr_dsl_data_rate_bytes_per_second", {}},
        {"rate empty", &UnitStatus::dslDataRate, "", "vkr_dsl_data_rate_bytes_per_second", {}},
        {"rate a word",
         &UnitStatus::dslDataRate,
         "abc\r",
         "vkr_dsl_data_rate_bytes_per_second",
         {}},
        {"rate glued to letters",
         &UnitStatus::dslDataRate,
         "12x",
         "vkr_dsl_data_rate_bytes_per_second",
         {}},
        {"rate zero is sent", &UnitStatus::dslDataRate, "0\r", "vkr_dsl_data_rate_bytes_per_second",
         0},
        {"rate with its unit", &UnitStatus::dslDataRate, "2048 kbit/s\r",
         "vkr_dsl_data_rate_bytes_per_second", 256000},
        // A down line's margin, rate and link uptime are the unit's zeros, no
        // measurement: absent, so no alert reads a down line as a bad one.
        {"dsl down: no rate",
         &UnitStatus::dslLinkState,
         "Down\r",
         "vkr_dsl_data_rate_bytes_per_second",
         {}},
        {"dsl down: no margin", &UnitStatus::dslLinkState, "Down\r", "vkr_dsl_noise_margin_db", {}},
        {"dsl down: no link uptime",
         &UnitStatus::dslLinkState,
         "Down\r",
         "vkr_dsl_link_uptime_seconds",
         {}},
        {"dsl down: negotiations still read", &UnitStatus::dslLinkState, "Down\r",
         "vkr_dsl_negotiations", 3},
        {"dsl state unknown: margin still read", &UnitStatus::dslLinkState, "?",
         "vkr_dsl_noise_margin_db", 12.5},
        {"negative margin", &UnitStatus::dslNoiseMargin, "-1.5", "vkr_dsl_noise_margin_db", -1.5},
        {"margin nan", &UnitStatus::dslNoiseMargin, "nan", "vkr_dsl_noise_margin_db", {}},
        // Numbers no unit can mean: left out, not published as +Inf or 1e20.
        {"margin of 1e20",
         &UnitStatus::dslNoiseMargin,
         "100000000000000000000",
         "vkr_dsl_noise_margin_db",
         {}},
        {"margin infinite", &UnitStatus::dslNoiseMargin, "-inf", "vkr_dsl_noise_margin_db", {}},
        {"rate of 1e308",
         &UnitStatus::dslDataRate,
         "1" + std::string(308, '0'),
         "vkr_dsl_data_rate_bytes_per_second",
         {}},
        {"rate negative",
         &UnitStatus::dslDataRate,
         "-1\r",
         "vkr_dsl_data_rate_bytes_per_second",
         {}},
        {"negotiations negative", &UnitStatus::dslNegotiations, "-1", "vkr_dsl_negotiations", {}},
        {"link uptime negative",
         &UnitStatus::dslLinkUptime,
         "-5",
         "vkr_dsl_link_uptime_seconds",
         {}},
        {"unit uptime negative", &UnitStatus::uptime, "-5", "vkr_unit_uptime_seconds", {}},
        {"margin not sent", &UnitStatus::dslNoiseMargin, "?", "vkr_dsl_noise_margin_db", {}},
        {"negotiations not sent", &UnitStatus::dslNegotiations, "?", "vkr_dsl_negotiations", {}},
        {"link uptime not sent",
         &UnitStatus::dslLinkUptime,
         "?",
         "vkr_dsl_link_uptime_seconds",
         {}},
        {"unit uptime not sent", &UnitStatus::uptime, "?", "vkr_unit_uptime_seconds", {}},
        {"eth down", &UnitStatus::ethLinkStatus, "0", "vkr_eth_link_up", 0},
        {"eth down: no speed",
         &UnitStatus::ethLinkStatus,
         "0",
         "vkr_eth_speed_bytes_per_second",
         {}},
        {"eth down: no duplex", &UnitStatus::ethLinkStatus, "0", "vkr_eth_full_duplex", {}},
        {"eth state with a blank", &UnitStatus::ethLinkStatus, "1 ", "vkr_eth_link_up", {}},
        {"eth state unknown: speed still read", &UnitStatus::ethLinkStatus, "?",
         "vkr_eth_speed_bytes_per_second", 12.5e6},
        {"10 Mbit/s", &UnitStatus::ethSpeed, "0", "vkr_eth_speed_bytes_per_second", 1.25e6},
        {"speed code 2", &UnitStatus::ethSpeed, "2", "vkr_eth_speed_bytes_per_second", {}},
        {"half duplex", &UnitStatus::ethDuplex, "0", "vkr_eth_full_duplex", 0},
        {"duplex not sent", &UnitStatus::ethDuplex, "?", "vkr_eth_full_duplex", {}},
        {"lff disabled", &UnitStatus::lffEnabled, "0", "vkr_lff_enabled", 0},
        {"lff disabled: no state", &UnitStatus::lffEnabled, "0", "vkr_lff_state", {}},
        {"lff not sent: no state", &UnitStatus::lffEnabled, "?", "vkr_lff_state", {}},
        {"local link down", &UnitStatus::lffActive, "1", "vkr_lff_state", 1},
        {"remote link down", &UnitStatus::lffActive, "2", "vkr_lff_state", 2},
        {"lff code 3", &UnitStatus::lffActive, "3", "vkr_lff_state", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh record for each row, so no change made by an earlier row carries over.
        UnitStatus status = WorkedExample();
        // Writes the row's text into whichever field the member pointer names.
        status.*row.field = row.text;
        // ValueOf also fails the row if the metric comes out twice, so one sample per metric is
        // checked along the way.
        EXPECT_EQ(ValueOf(RecordMetrics(status, kPort), row.metric), row.value);
    }
}

TEST(MonitorMetrics, AResetRecordGivesNothing) {
    // A default record sends no field, so neither a gauge nor a DIP switch sample comes out.
    EXPECT_TRUE(RecordMetrics(UnitStatus{}, kPort).empty());
}

TEST(MonitorMetrics, DipSwitchesFollowTheHomePageRules) {
    struct Row {
        const char* dip;
        const char* expected; // per switch: '1' on, '0' off, '-' left out
    };
    // Rows: the blank between the two banks takes no position, while '/' takes one and leaves it
    // out; digits past the sixteenth are dropped; and the last row expects 2, 4, 6 and 8 as off
    // and 3, 5, 7 and 9 as on.
    const Row rows[] = {
        {"?", "----------------"},
        {"", "----------------"},
        {"   ", "----------------"},
        {"10", "10--------------"},
        {"1/0", "1-0-------------"}, // '/' is no position: that switch is left out
        {"00000000 11111111 1", "0000000011111111"},
        {"23456789 00000000", "0101010100000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dip);
        UnitStatus status = WorkedExample();
        status.dipSettings = row.dip;
        const auto samples = RecordMetrics(status, kPort);
        for (int i = 0; i < 16; ++i) {
            const std::string name =
                "S" + std::to_string(i / 8 + 1) + "-" + std::to_string(i % 8 + 1);
            SCOPED_TRACE(name);
            // '-' wants the switch absent; otherwise '1' - '0' gives 1.0 and '0' - '0' gives 0.0.
            const std::optional<double> want = row.expected[i] == '-'
                                                   ? std::nullopt
                                                   : std::optional<double>(row.expected[i] - '0');
            // Each switch is looked up by its own label, so one that is missing shows as nullopt
            // instead of shifting the others.
            EXPECT_EQ(ValueOf(samples, "vkr_dip_switch", name), want);
        }
    }
}

TEST(MonitorMetrics, LabelTexts) {
    struct Row {
        std::string field, label;
    };
    const Row rows[] = {
        {"TYPE-1\r", "TYPE-1"},
        {"?", ""},
        {"  A B \r", "A B"},
        {"T\xC4\xFF", "T\xC3\x84\xC3\xBF"},
        {"a\x01z", "a?z"},
        {"??", "??"},
        {"\x1b]0;owned\x07SN", "?]0;owned?SN"},
        {"\x9b"
         "2J\x7f",
         "?2J?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        // LabelText gets the raw field text as a record holds it, carriage return included.
        EXPECT_EQ(LabelText(row.field), row.label);
    }
}

TEST(MonitorMetrics, IdentityKeepsWhatARecordDidNotSend) {
    // Merging into an empty identity takes serial, unit type, firmware and article from the worked
    // example.
    const UnitIdentity first = MergeIdentity({}, WorkedExample());
    EXPECT_EQ(first, (UnitIdentity{"123456", "TYPE-1", "1.2.3", "1234-5678"}));

    UnitStatus partial; // everything "?" but the unit type
    partial.unit = "TYPE-2\r";
    // Only the unit type was sent, so it alone is replaced, its carriage return trimmed, and the
    // other three come from the first identity.
    EXPECT_EQ(MergeIdentity(first, partial),
              (UnitIdentity{"123456", "TYPE-2", "1.2.3", "1234-5678"}));
}

TEST(MonitorMetrics, SeriesAndInfoLabels) {
    // With no identity known a series carries only its port label; serial and unit_type join once
    // known, and the info series adds firmware and article as well.
    EXPECT_EQ(SeriesLabels("3", {}), (Labels{{"port", "3"}}));
    const UnitIdentity known{"123456", "TYPE-1", "1.2.3", "1234-5678"};
    EXPECT_EQ(SeriesLabels("3", known),
              (Labels{{"port", "3"}, {"serial", "123456"}, {"unit_type", "TYPE-1"}}));
    EXPECT_EQ(InfoLabels("3", known), (Labels{{"port", "3"},
                                              {"serial", "123456"},
                                              {"unit_type", "TYPE-1"},
                                              {"firmware", "1.2.3"},
                                              {"article", "1234-5678"}}));
    // A serial alone: no empty unit_type label.
    EXPECT_EQ(SeriesLabels("3", {"9", "", "", ""}), (Labels{{"port", "3"}, {"serial", "9"}}));
}

// The invariants the receive fuzzer requires of every reply, shown to catch
// what they are meant to catch.
TEST(MonitorMetrics, OutputInvariantsCatchWhatTheyName) {
    // holds is true when BrokenExpositionInvariant returns nullptr, that is, when it names no
    // broken invariant.
    struct Row {
        const char* name;
        std::string exposition;
        bool holds;
    };
    // Rows: Inf inside a comment line is allowed, only sample values must be finite, and a control
    // byte inside a label value breaks the exposition.
    const Row rows[] = {
        {"plain", "# HELP vkr_up x\nvkr_up{port=\"p\"} 1\n", true},
        {"a comment may say Inf", "# HELP vkr_x +Inf\nvkr_x 0\n", true},
        {"infinity", "vkr_dsl_data_rate_bytes_per_second{port=\"p\"} +Inf\n", false},
        {"minus infinity", "vkr_x{port=\"p\"} -Inf\n", false},
        {"not a number", "vkr_x{port=\"p\"} NaN\n", false},
        {"an escape in a label", "vkr_up{serial=\"\x1b[2J\"} 1\n", false},
        {"a bell", "vkr_up{serial=\"a\x07\"} 1\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only whether some invariant is named is compared, not which one.
        EXPECT_EQ(BrokenExpositionInvariant(row.exposition) == nullptr, row.holds);
    }

    // The worked example's reading keeps every reading invariant; then only the margin is made
    // infinite, so the second check fails on that alone.
    UnitReading infinite = ReadUnit(WorkedExample());
    EXPECT_EQ(BrokenReadingInvariant(infinite), nullptr);
    infinite.dslNoiseMarginDb = -std::numeric_limits<double>::infinity();
    EXPECT_NE(BrokenReadingInvariant(infinite), nullptr);

    // What the monitor makes of a babbling unit keeps them all.
    UnitStatus babble = WorkedExample();
    babble.serialNumber = "\x1b]0;owned\x07";
    // The two-argument constructor keeps the NUL byte, where a plain literal would end the string
    // at it.
    babble.unit = std::string("\x9b\x00", 2);
    // The babbling record combines inputs that earlier rows show to be replaced or left out:
    // control bytes in text, a 1e308 rate, an infinite margin and a negative uptime.
    babble.dslDataRate = "1" + std::string(308, '0');
    babble.dslNoiseMargin = "-inf";
    babble.uptime = "-5";
    EXPECT_EQ(BrokenReadingInvariant(ReadUnit(babble)), nullptr);
    CMetricsExporter exporter;
    // Through the exporter too, so the whole exposition, help lines and port series included, is
    // checked and not only the record's samples.
    exporter.AddPort("p1").Record(babble);
    // On failure the whole exposition is printed to show the offending line.
    EXPECT_EQ(BrokenExpositionInvariant(exporter.Text()), nullptr) << exporter.Text();
}

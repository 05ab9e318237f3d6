// What the exporter shows of a port across records, failures, drops and a
// change of unit; read from its text exposition, without the network.
#include "MetricsExporter.h"
#include "Exposition.h"
#include "WorkedExample.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>

using namespace monitor;

namespace {

// Before any record names a unit, every series of the port carries only this one label.
const Labels kBare{{"port", "p1"}};
// The tests expect this label set once a record of the worked example arrives: the port plus the
// unit's serial and type.
const Labels kNamed{{"port", "p1"}, {"serial", "123456"}, {"unit_type", "TYPE-1"}};

// Each test gets a fresh exporter with one port "p1" and the parsed worked example. A test drives
// the port through its calls, then reads the text back with Scrape, At or Has.
class ExporterTest : public ::testing::Test {
  protected:
    // Reparses the whole text on every call, so each read sees the exporter's state after all
    // earlier calls in the test.
    std::map<std::string, double> Scrape() const { return ParseExposition(exporter.Text()); }
    // The value of one series; NaN when absent, so comparisons with it fail loudly.
    double At(const std::string& name, const Labels& labels) const {
        const auto scrape = Scrape();
        // The key is built from the name and the full label set, so it must match exactly: a
        // series that also carries a serial is not found under kBare.
        const auto it = scrape.find(Series(name, labels));
        return it == scrape.end() ? std::nan("") : it->second;
    }
    bool Has(const std::string& name, const Labels& labels) const {
        return Scrape().count(Series(name, labels)) == 1;
    }

    CMetricsExporter exporter;
    // Members initialise in declaration order, so exporter exists before this reference into it is
    // taken. Declaring port above exporter would bind it to an unconstructed object.
    CPortMetrics& port = exporter.AddPort("p1");
    // Tests copy this and alter single fields, so every other field keeps the worked example's
    // values.
    const UnitStatus example = ParseReply(WorkedExampleReply());
};

} // namespace

TEST_F(ExporterTest, APortBeforeAnyRecordIsDownWithZeroCounts) {
    const auto scrape = Scrape();
    // With no record, there are exactly seven series, all with only the port label: vkr_up at 0
    // and six counters at 0. There is no measurement, info or dip switch series.
    EXPECT_EQ(scrape, (std::map<std::string, double>{
                          {Series("vkr_up", kBare), 0},
                          {Series("vkr_polls_total", kBare), 0},
                          {Series("vkr_poll_failures_total", kBare), 0},
                          {Series("vkr_reconnects_total", kBare), 0},
                          {Series("vkr_dsl_drops_total", kBare), 0},
                          {Series("vkr_dsl_resyncs_total", kBare), 0},
                          {Series("vkr_malformed_replies_total", kBare), 0},
                      }));
}

// A reply with a number no unit can mean is counted; that value is left out,
// the rest of the reply is shown, and the next sound reply counts nothing.
TEST_F(ExporterTest, AMalformedReplyIsCountedAndItsValueLeftOut) {
    UnitStatus babble = example;
    // Two bad fields in one reply still count once: the expected total below is 1, not 2.
    babble.dslNoiseMargin = "-99999999999999999999";
    babble.dslDataRate = "1" + std::string(308, '0');
    port.Record(babble);
    EXPECT_EQ(At("vkr_malformed_replies_total", kNamed), 1);
    EXPECT_FALSE(Has("vkr_dsl_noise_margin_db", kNamed));
    EXPECT_FALSE(Has("vkr_dsl_data_rate_bytes_per_second", kNamed));
    // The sound fields of the same reply are still exported, here the negotiation count of 3.
    EXPECT_EQ(At("vkr_dsl_negotiations", kNamed), 3);
    const std::string text = exporter.Text();
    // No value may reach the text as an infinity.
    EXPECT_EQ(text.find("Inf"), std::string::npos) << text;
    port.Record(example);
    // A sound reply leaves the counter where it was; it is a running total.
    EXPECT_EQ(At("vkr_malformed_replies_total", kNamed), 1);
    EXPECT_EQ(At("vkr_dsl_noise_margin_db", kNamed), 12.5);
}

TEST_F(ExporterTest, ARecordNamesTheUnitAndCarriesTheCountsOver) {
    port.PollFailed();
    port.PollFailed();
    // Two failures and then a record give 3 polls and 2 failures. The counts move from the bare
    // labels to the named ones, and each name keeps a single series.
    port.Record(example);
    const auto scrape = Scrape();
    EXPECT_EQ(SeriesNamed(scrape, "vkr_up"),
              (std::map<std::string, double>{{Series("vkr_up", kNamed), 1}}));
    EXPECT_EQ(SeriesNamed(scrape, "vkr_polls_total"),
              (std::map<std::string, double>{{Series("vkr_polls_total", kNamed), 3}}));
    EXPECT_EQ(SeriesNamed(scrape, "vkr_poll_failures_total"),
              (std::map<std::string, double>{{Series("vkr_poll_failures_total", kNamed), 2}}));
    Labels info = kNamed;
    // The info series adds the firmware and the article to the unit's labels.
    info["firmware"] = "1.2.3";
    info["article"] = "1234-5678";
    EXPECT_EQ(SeriesNamed(scrape, "vkr_unit_info"),
              (std::map<std::string, double>{{Series("vkr_unit_info", info), 1}}));
    EXPECT_EQ(At("vkr_dsl_noise_margin_db", kNamed), 12.5);
    // The example yields one series per switch, 16 in all.
    EXPECT_EQ(SeriesNamed(scrape, "vkr_dip_switch").size(), 16u);
}

TEST_F(ExporterTest, AFailedPollWithdrawsTheValuesButNotTheUnit) {
    port.Record(example);
    // After a failed poll, up is 0, polls are 2 and the measurements and switches are gone. The
    // info series stays, so the unit is still named.
    port.PollFailed();
    EXPECT_EQ(At("vkr_up", kNamed), 0);
    EXPECT_EQ(At("vkr_polls_total", kNamed), 2);
    EXPECT_EQ(At("vkr_poll_failures_total", kNamed), 1);
    EXPECT_FALSE(Has("vkr_dsl_noise_margin_db", kNamed));
    EXPECT_TRUE(SeriesNamed(Scrape(), "vkr_dip_switch").empty());
    EXPECT_EQ(SeriesNamed(Scrape(), "vkr_unit_info").size(), 1u);

    // The next record brings the values back under the same labels.
    port.Record(example);
    EXPECT_EQ(At("vkr_up", kNamed), 1);
    EXPECT_EQ(At("vkr_dsl_noise_margin_db", kNamed), 12.5);
}

TEST_F(ExporterTest, AFieldTheNextRecordLacksLeavesTheScrape) {
    port.Record(example);
    UnitStatus lacking = example;
    // "?" stands for a field the unit did not send, and the Ethernet status is set to "0". The
    // test expects the margin and the speed to vanish while eth_link_up reads 0.
    lacking.dslNoiseMargin = "?";
    lacking.ethLinkStatus = "0";
    port.Record(lacking);
    EXPECT_FALSE(Has("vkr_dsl_noise_margin_db", kNamed));
    EXPECT_FALSE(Has("vkr_eth_speed_bytes_per_second", kNamed));
    EXPECT_EQ(At("vkr_eth_link_up", kNamed), 0);
    EXPECT_EQ(At("vkr_dsl_negotiations", kNamed), 3);
}

TEST_F(ExporterTest, ADropIsDownWithoutAFailedPoll) {
    port.Record(example);
    // LinkDown sets up to 0 without counting a poll or a failure, and withdraws the DSL link
    // state.
    port.LinkDown();
    EXPECT_EQ(At("vkr_up", kNamed), 0);
    EXPECT_EQ(At("vkr_polls_total", kNamed), 1);
    EXPECT_EQ(At("vkr_poll_failures_total", kNamed), 0);
    EXPECT_FALSE(Has("vkr_dsl_link_up", kNamed));
    port.Reconnected();
    EXPECT_EQ(At("vkr_reconnects_total", kNamed), 1);
}

TEST_F(ExporterTest, AnotherUnitOnThePortMovesItsSeries) {
    port.Record(example);
    // After the reconnect, a record with serial 777 relabels every series. The counts carry over:
    // 2 polls and 1 reconnect, with no series left under the old serial.
    port.Reconnected();
    UnitStatus other = example;
    other.serialNumber = "777";
    port.Record(other);
    const Labels moved{{"port", "p1"}, {"serial", "777"}, {"unit_type", "TYPE-1"}};
    const auto scrape = Scrape();
    for (const char* name : {"vkr_up", "vkr_polls_total", "vkr_reconnects_total",
                             "vkr_dsl_noise_margin_db", "vkr_unit_info"}) {
        SCOPED_TRACE(name);
        const auto series = SeriesNamed(scrape, name);
        ASSERT_EQ(series.size(), 1u);
        EXPECT_NE(series.begin()->first.find("serial=\"777\""), std::string::npos);
    }
    EXPECT_EQ(At("vkr_polls_total", moved), 2);
    EXPECT_EQ(At("vkr_reconnects_total", moved), 1);
    EXPECT_EQ(SeriesNamed(scrape, "vkr_dip_switch").size(), 16u);
}

TEST_F(ExporterTest, PortsKeepTheirOwnSeries) {
    // This port never records, so its series keep only the port label, and its counters stay apart
    // from p1's.
    CPortMetrics& second = exporter.AddPort("p2");
    port.Record(example);
    second.PollFailed();
    EXPECT_EQ(At("vkr_up", kNamed), 1);
    EXPECT_EQ(At("vkr_up", {{"port", "p2"}}), 0);
    EXPECT_EQ(At("vkr_poll_failures_total", {{"port", "p2"}}), 1);
    EXPECT_EQ(At("vkr_poll_failures_total", kNamed), 0);
}

TEST_F(ExporterTest, WhyAPortReachedNoUnitIsShownUntilARecordComes) {
    auto errors = [&] { return SeriesNamed(Scrape(), "vkr_port_error_info"); };
    // Builds the expected result: one series with the port and the reason, at value 1.
    auto reasonIs = [](const char* reason) {
        return std::map<std::string, double>{
            {Series("vkr_port_error_info", {{"port", "p1"}, {"reason", reason}}), 1}};
    };
    port.ConnectFailed("the port did not open: /dev/ttyUSB0: Permission denied");
    EXPECT_EQ(errors(), reasonIs("the port did not open: /dev/ttyUSB0: Permission denied"));
    // A new reason replaces the old one: one series per port.
    port.ConnectFailed("no VKR unit answered");
    EXPECT_EQ(errors(), reasonIs("no VKR unit answered"));
    // A failed poll leaves the reason in place; only a record or a reconnect removes it.
    port.PollFailed();
    EXPECT_EQ(errors(), reasonIs("no VKR unit answered"));
    port.Record(example);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ExporterTest, AUnitThatAnswersARetryTakesTheReasonAway) {
    port.ConnectFailed("no VKR unit answered");
    port.PollFailed();
    // --reconnect found a unit; its first reply is still to come, or it
    // answers with nothing the monitor can read.
    port.Reconnected();
    // Reconnected clears the reason, and a later failed poll does not bring it back.
    EXPECT_TRUE(SeriesNamed(Scrape(), "vkr_port_error_info").empty());
    port.PollFailed();
    EXPECT_TRUE(SeriesNamed(Scrape(), "vkr_port_error_info").empty());
    // No record has named the unit, so the reconnect count stays under the bare labels.
    EXPECT_EQ(At("vkr_reconnects_total", kBare), 1);
}

// A line that drops counts each drop once, whether seen in consecutive
// records or across polls without a reply, and its measurements leave the
// scrape while it is down; resyncs follow the unit's negotiation count. A
// restarted unit or another unit on the port is no resync.
TEST_F(ExporterTest, DslDropsAndResyncsAreCountedOnceEach) {
    // Reply records the example with the row's state and negotiation count. NoReply fails a poll.
    // OtherUnit records the same fields under serial 777.
    enum Step { Reply, NoReply, OtherUnit };
    struct Row {
        const char* name;
        Step step;
        const char* state;
        const char* negotiations;
        double drops, resyncs;
    };
    // Expected totals are cumulative after each row. A rise in negotiations of 3 to 4 adds one
    // resync, and 4 to 6 adds two (1 to 3). A fall of 6 to 1 adds none, and then 1 to 2 adds one.
    // For drops, Up before a failed poll and Down after it counts (2), as does Up, then "?", then
    // Down (3). The other unit's first Down at count 50 adds nothing, and its step to 51 adds one
    // resync.
    const Row rows[] = {
        {"up", Reply, "Up", "3", 0, 0},
        {"still up", Reply, "Up", "3", 0, 0},
        {"drops", Reply, "Down", "3", 1, 0},
        {"still down", Reply, "Down", "3", 1, 0},
        {"no reply", NoReply, "", "", 1, 0},
        {"back up, negotiated once", Reply, "Up", "4", 1, 1},
        {"no reply while it drops", NoReply, "", "", 1, 1},
        {"down after the gap", Reply, "Down", "4", 2, 1},
        {"up after two negotiations", Reply, "Up", "6", 2, 3},
        {"unit restarted", Reply, "Up", "1", 2, 3},
        {"after the restart", Reply, "Up", "2", 2, 4},
        {"state not sent", Reply, "?", "2", 2, 4},
        {"down after a state not sent", Reply, "Down", "2", 3, 4},
        {"another unit, down, other count", OtherUnit, "Down", "50", 3, 4},
        {"that unit negotiates", OtherUnit, "Up", "51", 3, 5},
    };
    // The port's one series of `name`, whichever unit labels it.
    auto only = [&](const char* name) -> std::optional<double> {
        const auto series = SeriesNamed(Scrape(), name);
        EXPECT_LE(series.size(), 1u) << name;
        if (series.empty())
            return std::nullopt;
        return series.begin()->second;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.step == NoReply) {
            port.PollFailed();
        } else {
            UnitStatus status = example;
            if (row.step == OtherUnit)
                status.serialNumber = "777";
            // Every state except "?" is sent with a trailing carriage return.
            status.dslLinkState = std::string(row.state) + "\r";
            if (std::string(row.state) == "?")
                status.dslLinkState = "?";
            status.dslNegotiations = row.negotiations;
            port.Record(status);
            // Only a Down state withdraws these three measurements; Up and "?" must keep them.
            const bool down = std::string(row.state) == "Down";
            for (const char* name :
                 {"vkr_dsl_noise_margin_db", "vkr_dsl_data_rate_bytes_per_second",
                  "vkr_dsl_link_uptime_seconds"})
                EXPECT_EQ(only(name).has_value(), !down) << name;
        }
        // An absent series makes the optional empty, so this comparison fails instead of reading
        // as zero.
        EXPECT_EQ(only("vkr_dsl_drops_total"), row.drops);
        EXPECT_EQ(only("vkr_dsl_resyncs_total"), row.resyncs);
    }
}

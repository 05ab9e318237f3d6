#pragma once

#include "UnitReading.h"
#include "UnitStatus.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the monitor makes of a unit's records: metric names, labels and values.
// Plain rules, no network and no link, so every mapping is tested on its own.
namespace monitor {

using Labels = std::map<std::string, std::string>;

enum class MetricKind { Gauge, Counter };

struct MetricDoc {
    const char* name;
    MetricKind kind;
    const char* help;
};

// Every metric the monitor exports, in the order --help lists them. A scrape
// writes exactly these families: the counters first, then the gauges, each
// in this order.
inline constexpr std::array<MetricDoc, 21> kMetricDocs{{
    {"vkr_up", MetricKind::Gauge,
     "1 while the unit on this port answers its polls; 0 while the port is closed, no unit "
     "is identified or the last poll got no complete reply."},
    {"vkr_dsl_link_up", MetricKind::Gauge, "DSL link state: 1 Up, 0 Down."},
    {"vkr_dsl_data_rate_bytes_per_second", MetricKind::Gauge,
     "DSL data rate in bytes per second (the unit reports kbit/s; 1 kbit/s is 125 bytes/s); "
     "absent while the DSL link is down."},
    {"vkr_dsl_noise_margin_db", MetricKind::Gauge,
     "DSL noise margin in dB; absent while the DSL link is down."},
    {"vkr_dsl_negotiations", MetricKind::Gauge, "DSL link negotiations the unit has counted."},
    {"vkr_dsl_link_uptime_seconds", MetricKind::Gauge,
     "Time since the DSL link came up, in seconds; absent while the DSL link is down."},
    {"vkr_unit_uptime_seconds", MetricKind::Gauge, "Time since the unit started, in seconds."},
    {"vkr_eth_link_up", MetricKind::Gauge, "Ethernet link: 1 up, 0 down."},
    {"vkr_eth_speed_bytes_per_second", MetricKind::Gauge,
     "Ethernet speed in bytes per second (10 or 100 Mbit/s: 1.25e6 or 12.5e6); absent while "
     "the Ethernet link is down."},
    {"vkr_eth_full_duplex", MetricKind::Gauge,
     "Ethernet duplex: 1 full, 0 half; absent while the Ethernet link is down."},
    {"vkr_lff_enabled", MetricKind::Gauge, "Link fault forwarding: 1 enabled, 0 disabled."},
    {"vkr_lff_state", MetricKind::Gauge,
     "Link fault forwarding state: 0 OK, 1 local link down, 2 remote link down; absent while "
     "forwarding is disabled."},
    {"vkr_dip_switch", MetricKind::Gauge,
     "DIP switch position, 1 on, 0 off; label switch is S1-1 ... S1-8, S2-1 ... S2-8."},
    {"vkr_polls_total", MetricKind::Counter, "Poll periods of this port, one per --interval."},
    {"vkr_poll_failures_total", MetricKind::Counter,
     "Poll periods without a complete reply, also while the port is closed or no unit is "
     "identified."},
    {"vkr_reconnects_total", MetricKind::Counter,
     "Times --reconnect brought the link back after a drop or a failed attempt."},
    {"vkr_dsl_drops_total", MetricKind::Counter,
     "Times the DSL link went from up to down between two records of the same unit, also "
     "across polls without a reply."},
    {"vkr_dsl_resyncs_total", MetricKind::Counter,
     "DSL link negotiations the unit counted between two of its records, so resyncs shorter "
     "than a poll period count too; a unit that restarts or another unit counts nothing."},
    {"vkr_malformed_replies_total", MetricKind::Counter,
     "Complete replies with a value no unit can mean (not a finite number, out of its range, "
     "a negative count or uptime); such a value is left out of the gauges."},
    {"vkr_unit_info", MetricKind::Gauge,
     "Always 1; the labels serial, unit_type, firmware and article name the unit."},
    {"vkr_port_error_info", MetricKind::Gauge,
     "1 while the last attempt on this port reached no unit; the label reason says why (the "
     "port did not open, with the device and the system's words, or no unit answered). Absent "
     "once a unit answers."},
}};

// A record field as a label value: "" when the unit did not send it ("?"),
// blanks and line ends around it removed, then as people read a unit's text
// (TextForPeople: UTF-8, control characters shown as '?').
std::string LabelText(const std::string& field);

// A record field as a number: the leading decimal number, which may be followed
// only by a blank and more text (a unit, say). nullopt when the unit did not
// send the field or it does not start with a number: never a made-up 0.
std::optional<double> FieldNumber(const std::string& field);

// What names the unit on a port. Empty texts are not known yet.
struct UnitIdentity {
    std::string serial, unitType, firmware, article;
    bool operator==(const UnitIdentity&) const = default;
};

// The identity after a record: each field the record sent replaces the one
// known before; a field it did not send keeps the old one.
UnitIdentity MergeIdentity(const UnitIdentity& known, const UnitStatus& status);

// The labels of every series of a port: port, then serial and unit_type once
// known.
Labels SeriesLabels(const std::string& port, const UnitIdentity& identity);
// The labels of vkr_unit_info: the series labels with firmware and article.
Labels InfoLabels(const std::string& port, const UnitIdentity& identity);

struct MetricSample {
    std::string name;
    Labels labels;
    double value = 0;
    bool operator==(const MetricSample&) const = default;
};

// A gauge the reading gives: its value, or nullopt when the reading lacks
// the field. In the order a scrape lists them.
struct ReadingGauge {
    const char* name;
    std::optional<double> (*value)(const UnitReading& reading);
};
extern const std::array<ReadingGauge, 11> kReadingGauges;

// The DIP switches a record's text sets, S1-1 ... S1-8, S2-1 ... S2-8: nullopt
// where it does not say, all of them when the unit did not send it.
using DipSwitches = std::array<std::optional<bool>, 16>;
DipSwitches ReadDipSwitches(const std::string& dipSettings);
// The switch label of one of them: "S1-1" ... "S2-8".
std::string SwitchName(std::size_t index);

// The gauges one record gives, each labelled with `labels` (and `switch` for
// the DIP switches). Fields the unit did not send, or sent as something that
// is no reading, give no sample. vkr_up, the counters and vkr_unit_info are
// the exporter's.
std::vector<MetricSample> RecordMetrics(const UnitStatus& status, const Labels& labels);
// The same from a reading already taken, with the DIP switch text it does not
// carry.
std::vector<MetricSample> ReadingMetrics(const UnitReading& reading, const std::string& dipSettings,
                                         const Labels& labels);

} // namespace monitor

/*
 * Turns a unit's status records into metric samples: label texts from record fields, an identity
 * merged across records, the label sets built from it, and the gauges read from a UnitReading
 * through the kReadingGauges table. A gauge whose field is missing gives no sample, and DIP
 * switches give one sample each for the switches the settings text sets. The exporter combines
 * these with its own counters; nothing here keeps state.
 */
#include "MonitorMetrics.h"

#include "DiagLogic.h"
#include "HomeLogic.h"
#include "UnitReading.h"

#include <string_view>

namespace monitor {

namespace {

constexpr std::string_view kNotSent = "?";

} // namespace

std::string LabelText(const std::string& field) {
    // The not-sent marker yields an empty text, which the callers below take as "not known".
    if (field == kNotSent)
        return {};
    return TextForPeople(Trimmed(field));
}

std::optional<double> FieldNumber(const std::string& field) {
    // Qualified with :: so that it calls the global parser rather than itself.
    return ::FieldNumber(field);
}

UnitIdentity MergeIdentity(const UnitIdentity& known, const UnitStatus& status) {
    UnitIdentity merged = known;
    // A field whose label text comes out empty keeps the earlier value, so a record without a
    // serial does not erase the serial an earlier record gave.
    for (auto [field, target] : {std::pair{&status.serialNumber, &merged.serial},
                                 std::pair{&status.unit, &merged.unitType},
                                 std::pair{&status.softwareVersion, &merged.firmware},
                                 std::pair{&status.articleNumber, &merged.article}}) {
        const std::string text = LabelText(*field);
        if (!text.empty())
            *target = text;
    }
    return merged;
}

Labels SeriesLabels(const std::string& port, const UnitIdentity& identity) {
    // Labels is an ordered map, so labels always come out sorted by key. Before the unit is
    // identified, a series carries only the port.
    Labels labels{{"port", port}};
    if (!identity.serial.empty())
        labels["serial"] = identity.serial;
    if (!identity.unitType.empty())
        labels["unit_type"] = identity.unitType;
    return labels;
}

Labels InfoLabels(const std::string& port, const UnitIdentity& identity) {
    Labels labels = SeriesLabels(port, identity);
    if (!identity.firmware.empty())
        labels["firmware"] = identity.firmware;
    if (!identity.article.empty())
        labels["article"] = identity.article;
    return labels;
}

std::vector<MetricSample> RecordMetrics(const UnitStatus& s, const Labels& labels) {
    // The DIP switch text is passed separately because the reading does not carry it.
    return ReadingMetrics(ReadUnit(s), s.dipSettings, labels);
}

std::vector<MetricSample> ReadingMetrics(const UnitReading& r, const std::string& dipSettings,
                                         const Labels& labels) {
    std::vector<MetricSample> out;
    for (const ReadingGauge& gauge : kReadingGauges)
        if (const std::optional<double> value = gauge.value(r))
            out.push_back({gauge.name, labels, *value});
    const DipSwitches switches = ReadDipSwitches(dipSettings);
    // Switches the text does not set are skipped. For example, index 9 set On gives switch="S2-2"
    // with the value 1.0.
    for (std::size_t i = 0; i < switches.size(); ++i) {
        if (!switches[i])
            continue;
        Labels withSwitch = labels;
        withSwitch["switch"] = SwitchName(i);
        out.push_back({"vkr_dip_switch", std::move(withSwitch), *switches[i] ? 1.0 : 0.0});
    }
    return out;
}

namespace {

// A field of the reading as a number, times Num / Den.
template <auto Member, int Num = 1, int Den = 1>
std::optional<double> Field(const UnitReading& reading) {
    // `Member` points to an optional field of the reading. Num/Den scales it: 2048 kbit/s × 1000/8
    // gives 256000 bytes/s, and 100 Mbit/s × 1000000/8 gives 12.5e6.
    const auto& value = reading.*Member;
    if (!value)
        return std::nullopt;
    return static_cast<double>(*value) * (static_cast<double>(Num) / Den);
}

// A DSL measurement, left out while the unit says the line is down: the
// unit then reports 0 for the margin, the rate and the link's uptime, which
// are no measurements, and a low-margin alert would fire for a line that is
// simply down. A line whose state the unit did not send keeps its values.
template <auto Member, int Num = 1, int Den = 1>
std::optional<double> WhileDslUp(const UnitReading& reading) {
    // True only when the state was sent and is down.
    if (reading.dslUp == false)
        return std::nullopt;
    return Field<Member, Num, Den>(reading);
}

} // namespace

// Base units: bytes per second, whatever the unit counts in.
const std::array<ReadingGauge, 11> kReadingGauges{{
    {"vkr_dsl_link_up", Field<&UnitReading::dslUp>},
    {"vkr_dsl_data_rate_bytes_per_second", WhileDslUp<&UnitReading::dslDataRateKbps, 1000, 8>},
    {"vkr_dsl_noise_margin_db", WhileDslUp<&UnitReading::dslNoiseMarginDb>},
    {"vkr_dsl_negotiations", Field<&UnitReading::dslNegotiations>},
    {"vkr_dsl_link_uptime_seconds", WhileDslUp<&UnitReading::dslLinkUptimeSeconds>},
    {"vkr_unit_uptime_seconds", Field<&UnitReading::uptimeSeconds>},
    {"vkr_eth_link_up", Field<&UnitReading::ethUp>},
    {"vkr_eth_speed_bytes_per_second", Field<&UnitReading::ethSpeedMbps, 1000000, 8>},
    {"vkr_eth_full_duplex", Field<&UnitReading::ethFullDuplex>},
    {"vkr_lff_enabled", Field<&UnitReading::lffEnabled>},
    {"vkr_lff_state", Field<&UnitReading::lffState>},
}};

DipSwitches ReadDipSwitches(const std::string& dipSettings) {
    DipSwitches out;
    SwitchBank bank;
    // Every switch starts as Unknown; the ones the text does not set stay that way and end as
    // nullopt.
    bank.fill(SwitchPosition::Unknown);
    // Settings that were not sent, or that ApplyDipSettings rejects, leave every switch nullopt.
    if (dipSettings == kNotSent || !ApplyDipSettings(dipSettings, bank))
        return out;
    // Keeps the two arrays the same size, so every index of the bank is valid in the result.
    static_assert(std::tuple_size_v<SwitchBank> == std::tuple_size_v<DipSwitches>);
    for (std::size_t i = 0; i < bank.size(); ++i)
        if (bank[i] != SwitchPosition::Unknown)
            out[i] = bank[i] == SwitchPosition::On;
    return out;
}

std::string SwitchName(std::size_t index) {
    // Indices 0 to 7 are bank S1 and 8 to 15 are bank S2: 0 gives "S1-1", 15 gives "S2-8".
    return "S" + std::to_string(index / 8 + 1) + "-" + std::to_string(index % 8 + 1);
}

} // namespace monitor

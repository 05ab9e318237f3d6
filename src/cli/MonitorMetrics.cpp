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
    if (field == kNotSent)
        return {};
    std::string out;
    for (const char c : Trimmed(field)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += '?';
        } else if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return out;
}

std::optional<double> FieldNumber(const std::string& field) {
    return ::FieldNumber(field);
}

UnitIdentity MergeIdentity(const UnitIdentity& known, const UnitStatus& status) {
    UnitIdentity merged = known;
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
    return ReadingMetrics(ReadUnit(s), s.dipSettings, labels);
}

std::vector<MetricSample> ReadingMetrics(const UnitReading& r, const std::string& dipSettings,
                                         const Labels& labels) {
    std::vector<MetricSample> out;
    auto add = [&](const char* name, auto value, double scale = 1) {
        if (value)
            out.push_back({name, labels, static_cast<double>(*value) * scale});
    };
    add("vkr_dsl_link_up", r.dslUp);
    // Base units: bytes per second, whatever the unit counts in.
    add("vkr_dsl_data_rate_bytes_per_second", r.dslDataRateKbps, 1000.0 / 8);
    add("vkr_dsl_noise_margin_db", r.dslNoiseMarginDb);
    add("vkr_dsl_negotiations", r.dslNegotiations);
    add("vkr_dsl_link_uptime_seconds", r.dslLinkUptimeSeconds);
    add("vkr_unit_uptime_seconds", r.uptimeSeconds);
    add("vkr_eth_link_up", r.ethUp);
    add("vkr_eth_speed_bytes_per_second", r.ethSpeedMbps, 1e6 / 8);
    add("vkr_eth_full_duplex", r.ethFullDuplex);
    add("vkr_lff_enabled", r.lffEnabled);
    add("vkr_lff_state", r.lffState);

    SwitchBank bank;
    bank.fill(SwitchPosition::Unknown);
    if (dipSettings != kNotSent && ApplyDipSettings(dipSettings, bank)) {
        for (std::size_t i = 0; i < bank.size(); ++i) {
            if (bank[i] == SwitchPosition::Unknown)
                continue;
            Labels withSwitch = labels;
            withSwitch["switch"] =
                "S" + std::to_string(i / 8 + 1) + "-" + std::to_string(i % 8 + 1);
            out.push_back({"vkr_dip_switch", std::move(withSwitch),
                           bank[i] == SwitchPosition::On ? 1.0 : 0.0});
        }
    }
    return out;
}

} // namespace monitor

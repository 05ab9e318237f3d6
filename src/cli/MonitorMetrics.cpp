#include "MonitorMetrics.h"

#include "DiagLogic.h"
#include "HomeLogic.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace monitor {

namespace {

constexpr std::string_view kNotSent = "?";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<double> DslLinkUp(const std::string& field) {
    const std::string_view text = Trimmed(field);
    if (EqualsNoCase(text, "up"))
        return 1;
    if (EqualsNoCase(text, "down"))
        return 0;
    return std::nullopt;
}

// The Ethernet page's words back to numbers: the same whole-text rules decide.
std::optional<double> WordValue(const std::string& word,
                                std::initializer_list<std::pair<const char*, double>> table) {
    for (const auto& [text, value] : table)
        if (word == text)
            return value;
    return std::nullopt;
}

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
    if (field == kNotSent)
        return std::nullopt;
    const std::string_view text = Trimmed(field);
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes no leading '+'; a unit never sends one either.
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (error != std::errc() || stop == begin || !std::isfinite(value))
        return std::nullopt;
    if (stop != end && *stop != ' ')
        return std::nullopt;
    return value;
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
    std::vector<MetricSample> out;
    auto add = [&](const char* name, std::optional<double> value, double scale = 1) {
        if (value)
            out.push_back({name, labels, *value * scale});
    };
    add("vkr_dsl_link_up", DslLinkUp(s.dslLinkState));
    // Base units: bytes per second, whatever the unit counts in.
    add("vkr_dsl_data_rate_bytes_per_second", FieldNumber(s.dslDataRate), 1000.0 / 8);
    add("vkr_dsl_noise_margin_db", FieldNumber(s.dslNoiseMargin));
    add("vkr_dsl_negotiations", FieldNumber(s.dslNegotiations));
    add("vkr_dsl_link_uptime_seconds", FieldNumber(s.dslLinkUptime));
    add("vkr_unit_uptime_seconds", FieldNumber(s.uptime));

    const EthWords eth = TranslateEth(s);
    add("vkr_eth_link_up", WordValue(eth.linkState, {{"Up", 1}, {"Down", 0}}));
    add("vkr_eth_speed_bytes_per_second",
        WordValue(eth.dataRate, {{"100", 100e6 / 8}, {"10", 10e6 / 8}}));
    add("vkr_eth_full_duplex", WordValue(eth.duplex, {{"Full", 1}, {"Half", 0}}));
    add("vkr_lff_enabled", WordValue(eth.lffEnabled, {{"Yes", 1}, {"No", 0}}));
    add("vkr_lff_state",
        WordValue(eth.lffStatus, {{"Ok", 0}, {"Local link down", 1}, {"Remote link down", 2}}));

    SwitchBank bank;
    bank.fill(SwitchPosition::Unknown);
    if (s.dipSettings != kNotSent && ApplyDipSettings(s.dipSettings, bank)) {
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

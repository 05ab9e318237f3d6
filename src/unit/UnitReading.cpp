/*
 * Turns the texts of a parsed unit reply into typed values. ReadUnit keeps a cleaned copy of each
 * field sent. It reads the numeric fields through Measured, which checks them against fixed bounds
 * and lists each one it rejects. It reads the flag fields through Code, which takes only the exact
 * texts "1" and "0". Clean and Shown then look up a cleaned field by its record name.
 */
#include "UnitReading.h"

#include "TextLimits.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr std::string_view kNotSent = "?";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}


// Folds only ASCII letters; other bytes must match exactly.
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

// The whole text must match: " 1" or "1\r" is absent.
std::optional<bool> Code(const std::string& field) {
    if (field == "1")
        return true;
    if (field == "0")
        return false;
    return std::nullopt;
}

} // namespace

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// A field's number as FieldNumber reads it; `beyond` is set when the text is
// a number too long for any double.
std::optional<double> ReadNumber(const std::string& field, bool* beyond) {
    if (field == kNotSent)
        return std::nullopt;
    const std::string_view text = Trimmed(field);
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes no leading '+'; a unit never sends one either.
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
    // After the digits only a blank may follow, so "12 dB" reads as 12 while "1e5" and "12x" are
    // absent.
    if (stop == begin || (stop != end && *stop != ' '))
        return std::nullopt;
    // A digit string too long for a double lands here and sets `beyond`; other parse errors fall
    // to the plain absent return below.
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && !std::isfinite(value))) {
        if (beyond)
            *beyond = true;
        return std::nullopt;
    }
    if (error != std::errc())
        return std::nullopt;
    return value;
}

// A number field within [low, high], or absent; a number outside it is
// recorded as rejected.
std::optional<double> Measured(const std::string& field, std::string_view name, double low,
                               double high, std::vector<RejectedField>& rejected) {
    // Digits cut at the text limit are no number the unit meant.
    if (WasCut(field)) {
        rejected.push_back({name, "longer than a unit sends"});
        return std::nullopt;
    }
    bool beyond = false;
    const std::optional<double> value = ReadNumber(field, &beyond);
    if (beyond)
        rejected.push_back({name, "not a finite number"});
    if (!value)
        return std::nullopt;
    if (*value < low || *value > high) {
        // "negative" is given only for fields bounded below by zero: a noise margin of -61 dB is
        // "out of range".
        rejected.push_back({name, *value < 0 && low == 0 ? "negative" : "out of range"});
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<double> FieldNumber(const std::string& field) {
    return ReadNumber(field, nullptr);
}

// clean[i] belongs to kUnitStatusFields[i], so a name's index in that table finds its text.
const std::optional<std::string>* UnitReading::Clean(std::string_view name) const {
    for (std::size_t i = 0; i < kUnitStatusFields.size(); ++i)
        if (name == kUnitStatusFields[i].name)
            return &clean[i];
    return nullptr;
}

std::string UnitReading::Shown(std::string_view name) const {
    const std::optional<std::string>* value = Clean(name);
    // An unknown name and a field not sent both show as "?".
    return value && *value ? TextForPeople(**value) : std::string(kNotSent);
}

UnitReading ReadUnit(const UnitStatus& s) {
    UnitReading r;
    for (std::size_t i = 0; i < kUnitStatusFields.size(); ++i) {
        const std::string& text = s.*kUnitStatusFields[i].member;
        if (text == kNotSent)
            continue;
        std::string value = text;
        // Only one trailing carriage return goes; other blanks stay.
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        r.clean[i] = std::move(value);
    }

    r.uptimeSeconds = Measured(s.uptime, "uptime", 0, kMaxCount, r.rejected);
    const std::string_view link = Trimmed(s.dslLinkState);
    // Any other word leaves dslUp absent.
    if (EqualsNoCase(link, "up"))
        r.dslUp = true;
    else if (EqualsNoCase(link, "down"))
        r.dslUp = false;
    r.dslDataRateKbps = Measured(s.dslDataRate, "dslDataRate", 0, kMaxDataRateKbps, r.rejected);
    r.dslNoiseMarginDb = Measured(s.dslNoiseMargin, "dslNoiseMargin", -kMaxNoiseMarginDb,
                                  kMaxNoiseMarginDb, r.rejected);
    r.dslNegotiations = Measured(s.dslNegotiations, "dslNegotiations", 0, kMaxCount, r.rejected);
    r.dslLinkUptimeSeconds = Measured(s.dslLinkUptime, "dslLinkUptime", 0, kMaxCount, r.rejected);

    r.ethUp = Code(s.ethLinkStatus);
    // An absent Ethernet state counts as up here: only an exact "0" skips speed and duplex.
    if (r.ethUp.value_or(true)) {
        if (const auto fast = Code(s.ethSpeed))
            r.ethSpeedMbps = *fast ? 100 : 10;
        r.ethFullDuplex = Code(s.ethDuplex);
    }
    r.lffEnabled = Code(s.lffEnabled);
    // lffActive is read only when LFF is enabled by an exact "1", and any text other than "0", "1"
    // or "2" leaves the state absent.
    if (r.lffEnabled.value_or(false)) {
        if (s.lffActive == "0")
            r.lffState = LffState::Ok;
        else if (s.lffActive == "1")
            r.lffState = LffState::LocalDown;
        else if (s.lffActive == "2")
            r.lffState = LffState::RemoteDown;
    }
    return r;
}

#pragma once

#include "UnitStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The unit's record read once into typed values. `UnitStatus` keeps the texts
// the pages show; everything that computes with the unit's answer (JSON, the
// monitor, the line check, the recorder) reads this instead of re-reading
// texts. Absent (std::nullopt) means the reply had no such line ("?"), the
// text is not a value of that kind, or it is a number no unit can mean (then
// `rejected` names the field and why).
enum class LffState { Ok = 0, LocalDown = 1, RemoteDown = 2 };

// What a unit can report: a margin within a few tens of dB, a rate below what
// any line of this family carries (well above the cable model's top rate, so
// the line check still sees rates beyond the model), counts and uptimes not
// negative and within the unit's 32-bit seconds.
inline constexpr double kMaxNoiseMarginDb = 60;
inline constexpr double kMaxDataRateKbps = 100000;
inline constexpr double kMaxCount = 2147483647;

// A field whose number no unit can mean; its typed value is left absent.
struct RejectedField {
    std::string_view field;  // the record name, "dslNoiseMargin"
    std::string_view reason; // "out of range", ...
    bool operator==(const RejectedField&) const = default;
};

struct UnitReading {
    // Each of the seventeen fields as `diag --json` prints it: the text without
    // the one carriage return a line may leave at its end; nullopt for "?".
    std::array<std::optional<std::string>, kUnitStatusFields.size()> clean;

    std::optional<double> uptimeSeconds;
    std::optional<bool> dslUp; // "Up" / "Down", any case, blanks around allowed
    std::optional<double> dslDataRateKbps;
    std::optional<double> dslNoiseMarginDb;
    std::optional<double> dslNegotiations;
    std::optional<double> dslLinkUptimeSeconds;

    // The Ethernet page's whole-text rules: "1"/"0" and nothing else.
    std::optional<bool> ethUp;
    std::optional<int> ethSpeedMbps;     // 100 or 10; absent while Ethernet is down
    std::optional<bool> ethFullDuplex;   // absent while Ethernet is down
    std::optional<bool> lffEnabled;
    std::optional<LffState> lffState;    // absent unless LFF is enabled

    // The numeric fields the unit sent as numbers beyond any real unit's:
    // a reply holding one is malformed.
    std::vector<RejectedField> rejected;

    bool operator==(const UnitReading&) const = default;

    // The clean text of one field by its record name ("unit", ...), or nullptr.
    const std::optional<std::string>* Clean(std::string_view name) const;
    // The clean text of one field for people (TextForPeople): UTF-8, no
    // control characters; "?" when the unit did not send it.
    std::string Shown(std::string_view name) const;
};

UnitReading ReadUnit(const UnitStatus& status);

// A field's text without the blanks, tabs, carriage returns and line feeds
// around it.
std::string_view Trimmed(std::string_view text);

// A number as the unit writes one: decimal, fixed notation, blanks around it
// allowed; nothing else.
std::optional<double> FieldNumber(const std::string& field);

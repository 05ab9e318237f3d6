#pragma once

#include "UnitStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The unit's record read once into typed values. `UnitStatus` keeps the texts
// the pages show; everything that computes with the unit's answer (JSON, the
// monitor, the line check, the recorder) reads this instead of re-reading
// texts. Absent (std::nullopt) means the reply had no such line ("?") or the
// text is not a value of that kind.
enum class LffState { Ok = 0, LocalDown = 1, RemoteDown = 2 };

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

    bool operator==(const UnitReading&) const = default;

    // The clean text of one field by its record name ("unit", ...), or nullptr.
    const std::optional<std::string>* Clean(std::string_view name) const;
};

UnitReading ReadUnit(const UnitStatus& status);

// A field's text without the blanks, tabs, carriage returns and line feeds
// around it.
std::string_view Trimmed(std::string_view text);

// A number as the unit writes one: decimal, fixed notation, blanks around it
// allowed; nothing else.
std::optional<double> FieldNumber(const std::string& field);

#pragma once

#include <array>
#include <string>
#include <string_view>

// The last parsed DIAG reply. Fields hold exactly what the cut rules leave,
// untrimmed (some keep the line's carriage return), up to kUnitTextLimit
// characters (a longer value is cut and marked); "?" means not parsed.
struct UnitStatus {
    std::string unit = "?";
    std::string serialNumber = "?";
    std::string softwareVersion = "?";
    std::string articleNumber = "?";
    std::string uptime = "?";
    std::string dipSettings = "?";
    std::string coCpe = "?";
    std::string dslLinkState = "?";
    std::string dslDataRate = "?";
    std::string dslNoiseMargin = "?";
    std::string dslNegotiations = "?";
    std::string dslLinkUptime = "?";
    std::string ethLinkStatus = "?";
    std::string ethSpeed = "?";
    std::string ethDuplex = "?";
    std::string lffEnabled = "?";
    std::string lffActive = "?";

    void Reset() { *this = UnitStatus{}; }
    bool operator==(const UnitStatus&) const = default;
};

struct UnitStatusField {
    const char* name; // the member's name, used by the command line's JSON output
    std::string UnitStatus::*member;
};

// The seventeen fields in record order.
inline constexpr std::array<UnitStatusField, 17> kUnitStatusFields{{
    {"unit", &UnitStatus::unit},
    {"serialNumber", &UnitStatus::serialNumber},
    {"softwareVersion", &UnitStatus::softwareVersion},
    {"articleNumber", &UnitStatus::articleNumber},
    {"uptime", &UnitStatus::uptime},
    {"dipSettings", &UnitStatus::dipSettings},
    {"coCpe", &UnitStatus::coCpe},
    {"dslLinkState", &UnitStatus::dslLinkState},
    {"dslDataRate", &UnitStatus::dslDataRate},
    {"dslNoiseMargin", &UnitStatus::dslNoiseMargin},
    {"dslNegotiations", &UnitStatus::dslNegotiations},
    {"dslLinkUptime", &UnitStatus::dslLinkUptime},
    {"ethLinkStatus", &UnitStatus::ethLinkStatus},
    {"ethSpeed", &UnitStatus::ethSpeed},
    {"ethDuplex", &UnitStatus::ethDuplex},
    {"lffEnabled", &UnitStatus::lffEnabled},
    {"lffActive", &UnitStatus::lffActive},
}};

// Cuts the seventeen fields out of one reply (the text before the prompt).
// Never fails: any text, also an empty one, yields a record.
UnitStatus ParseReply(std::string_view reply);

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

// A unit's text as people read it: each byte a Latin-1 character written as
// UTF-8, every control character (C0, DEL, C1) shown as '?'. Whatever a unit
// sends, it cannot clear a screen, retitle a terminal, ring a bell or break a
// line of a log, an event or a label. The one conversion of unit texts for
// people. Output for programs converts without cleaning: the recording's
// export (RecordingReader's AppendCsvLatin1) and the JSON lines (CliRecord).
// Appends the unit's Latin-1 bytes to `out` (a std::string or QByteArray)
// as UTF-8. With `markControls`, control characters (C0, DEL, C1) show as
// '?', as people read them; without, they stay as sent, for programs.
template <class Out>
void AppendLatin1AsUtf8(Out& out, std::string_view bytes, bool markControls) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (markControls && (byte < 0x20 || (byte >= 0x7f && byte < 0xa0))) {
            out += '?';
        } else if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
}
std::string TextForPeople(std::string_view unitText);

// Cuts the seventeen fields out of one reply (the text before the prompt).
// Never fails: any text, also an empty one, yields a record.
UnitStatus ParseReply(std::string_view reply);

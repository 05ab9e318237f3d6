#pragma once

#include "OsServices.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// Seconds as "%d days %02d hours %02d minutes %02d seconds".
std::string FormatUptime(const std::string& text);

// The Home page's port list: entry texts in ascending port order and the
// entry to select (-1 when the list is empty).
struct PortChoice {
    PortList ports; // ascending; entries[i] offers ports[i]
    std::vector<std::string> entries;
    int selected = -1;
};
PortChoice BuildPortChoice(PortList ports, const PortList& usb);

// The port text Connect takes from an entry: what follows the first blank.
std::string PortTextOf(const std::string& entry);

// The two DIP switch banks as shown: S1-1 ... S1-8, S2-1 ... S2-8.
enum class SwitchPosition { Off = 0, On = 1, Unknown = 2 };
using SwitchBank = std::array<SwitchPosition, 16>;

// Applies a "DIP-Settings" text to what the switches show. Returns false
// when the text (without blanks) is empty: nothing changes then.
bool ApplyDipSettings(const std::string& dipSettings, SwitchBank& switches);

// The DSL rate in kbit/s the switches fix: S1-2 and S1-3 OFF (manual speed
// mode), S2-4 ... S2-8 a valid speed, S1-1 choosing the turbo table. None
// when the unit picks its own rate (auto), the setting is invalid or a
// switch's position is unknown.
std::optional<int> SwitchFixedRate(const SwitchBank& switches);
// The same from a "DIP-Settings" text.
std::optional<int> SwitchFixedRate(const std::string& dipSettings);

// The tip of the five speed selection switches.
std::string SpeedTooltip(bool replyComplete, const SwitchBank& switches);

// The fixed tips of S1-1 ... S2-3; S2-4 ... S2-8 start with "DSL speed selection".
const char* SwitchTooltip(int index);

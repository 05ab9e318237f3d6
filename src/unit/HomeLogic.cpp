/*
 * Home-page logic: formats an uptime, builds the port list and picks its default entry, reads DIP
 * text into a switch bank, and derives the fixed DSL rate and tooltips from that bank.
 * ApplyDipSettings fills the bank that SwitchFixedRate and SpeedTooltip read; switches beyond the
 * text keep the position they had.
 */
#include "HomeLogic.h"

#include "LeadingInt.h"

#include <algorithm>
#include <cstdio>

std::string FormatUptime(const std::string& text) {
    // For example, 90061 seconds gives "1 days 01 hours 01 minutes 01 seconds".
    const std::int32_t n = LeadingInt(text);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%d days %02d hours %02d minutes %02d seconds", n / 86400,
                  (n % 86400) / 3600, (n % 3600) / 60, n % 60);
    return buffer;
}

PortChoice BuildPortChoice(PortList ports, const PortList& usb) {
    // Sorted ascending; choice.ports and choice.entries stay in the same order, index for index.
    std::sort(ports.begin(), ports.end());
    PortChoice choice;
    choice.ports = ports;
    for (unsigned n : ports) {
        const bool isUsb = std::find(usb.begin(), usb.end(), n) != usb.end();
        choice.entries.push_back((isUsb ? "USB:COM " : "COM ") + std::to_string(n));
    }
    if (choice.entries.empty())
        return choice;
    // The first entry is the default unless a later entry is USB; the loop starts at 1 because
    // entry 0 is already selected. With ports {3, 1} and USB {3}, the entries are "COM 1" and
    // "USB:COM 3", and entry 1 is selected.
    choice.selected = 0;
    auto isUsbEntry = [](const std::string& e) {
        // Compared without regard to case against the "USB:COM " prefix built above.
        static const std::string prefix = "usb:com";
        if (e.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(e[i])) != prefix[i])
                return false;
        return true;
    };
    for (std::size_t i = 1; i < choice.entries.size(); ++i) {
        if (isUsbEntry(choice.entries[i])) {
            choice.selected = static_cast<int>(i);
            break;
        }
    }
    return choice;
}

std::string PortTextOf(const std::string& entry) {
    const std::size_t blank = entry.find(' ');
    // Returns what follows the first blank: "USB:COM 3" gives "3", and "COM 1" gives "1".
    return blank == std::string::npos ? entry : entry.substr(blank + 1);
}

bool ApplyDipSettings(const std::string& dipSettings, SwitchBank& switches) {
    std::string t;
    for (char c : dipSettings)
        if (c != ' ')
            t += c;
    if (t.empty())
        return false;
    for (std::size_t i = 0; i < switches.size() && i < t.size(); ++i) {
        // The byte as a signed 8-bit number; the remainder keeps the sign of
        // the dividend, so odd distances below '0' give -1 and change nothing.
        const int code = static_cast<signed char>(t[i]);
        // For example, '0' gives Off, '1' gives On, '2' gives Off and 'a' (49 above '0') gives On.
        const int v = (code - '0') % 2;
        if (v == 0)
            switches[i] = SwitchPosition::Off;
        else if (v == 1)
            switches[i] = SwitchPosition::On;
    }
    // Returns true even when the text is shorter than the bank; the remaining switches stay
    // unchanged.
    return true;
}

namespace {

const char* const kNormalRates[17] = {"192",  "384",  "512",  "768",  "1024", "1280",
                                      "2048", "2304", "2688", "3072", "3456", "3840",
                                      "4224", "4608", "4992", "5376", "5760"};
const char* const kTurboRates[17] = {"6200",  "6712",  "7224",  "7736",  "8248",  "8760",
                                     "9272",  "9784",  "10296", "10808", "11320", "11832",
                                     "12344", "13112", "13880", "14648", "15304"};

} // namespace

namespace {

// S2-4 has weight 1 ... S2-8 weight 16.
int SpeedIndex(const SwitchBank& s) {
    int speedIndex = 0;
    // Reads switches 11 to 15 as a 5-bit number, 0 to 31.
    for (int bit = 0; bit < 5; ++bit)
        if (s[11 + bit] == SwitchPosition::On)
            speedIndex |= 1 << bit;
    return speedIndex;
}

} // namespace

std::optional<int> SwitchFixedRate(const SwitchBank& s) {
    // If any switch the rate depends on is unknown, there is no rate.
    for (const int i : {0, 1, 2, 11, 12, 13, 14, 15})
        if (s[std::size_t(i)] == SwitchPosition::Unknown)
            return std::nullopt;
    // Both mode switches must be Off (manual); any other combination is auto, which has no fixed
    // rate.
    if (s[1] != SwitchPosition::Off || s[2] != SwitchPosition::Off)
        return std::nullopt;
    const int speedIndex = SpeedIndex(s);
    // Indexes 17 to 31 have no table entry.
    if (speedIndex > 16)
        return std::nullopt;
    const bool turbo = s[0] == SwitchPosition::On;
    // For example, index 5 gives 1280 from the normal table, or 8760 when switch 0 is On.
    return std::stoi((turbo ? kTurboRates : kNormalRates)[speedIndex]);
}

std::optional<int> SwitchFixedRate(const std::string& dipSettings) {
    SwitchBank switches;
    // Switches the text does not reach stay Unknown, so short text yields no rate.
    switches.fill(SwitchPosition::Unknown);
    if (!ApplyDipSettings(dipSettings, switches))
        return std::nullopt;
    return SwitchFixedRate(switches);
}

std::string SpeedTooltip(bool replyComplete, const SwitchBank& s) {
    const std::string base = "DSL speed selection";
    if (!replyComplete)
        return base;
    const int speedIndex = SpeedIndex(s);
    const bool turbo = s[0] == SwitchPosition::On;
    // Auto is reported before an invalid index, just as SwitchFixedRate checks them.
    if (s[1] != SwitchPosition::Off || s[2] != SwitchPosition::Off)
        return base + "\r\nCurrently set to auto!";
    if (speedIndex > 16)
        return base + "\r\nCurrent setting is invalid!";
    return base + "\r\nCurrently set to " + (turbo ? kTurboRates : kNormalRates)[speedIndex] +
           "kbit/s";
}

const char* SwitchTooltip(int index) {
    static const char* const tips[16] = {
        "Turbo speed mode, Enable/Disable",
        "DSL speed mode, Manual/Auto",
        "DSL speed mode, Manual/Auto",
        "ON: CO\r\nOFF: CPE",
        "ON: LFF enabled\r\nOFF: LFF disabled  ",
        "N/A",
        "N/A",
        "N/A",
        "ON: Ethernet auto-negotiation enabled\r\nOFF: Ethernet auto-negotiation disabled",
        "ON: Ethernet speed 100 Mbit/s (if auto-neg. enabled)\r\nOFF: Ethernet speed 10 Mbit/s "
        "(if auto-neg. disabled)",
        "ON: Ethernet full duplex (if auto-neg. disabled)\r\nOFF: Ethernet half duplex (if "
        "auto-neg. disabled)",
        "DSL speed selection",
        "DSL speed selection",
        "DSL speed selection",
        "DSL speed selection",
        "DSL speed selection",
    };
    // An index outside 0 to 15 gets an empty tooltip.
    return index >= 0 && index < 16 ? tips[index] : "";
}

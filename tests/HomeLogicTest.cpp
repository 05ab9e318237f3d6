/*
 * Table-driven tests pin down the pure helpers behind the home view: uptime text formatting,
 * building the serial-port list with its preselected entry, reading DIP switch text into a
 * 16-position bank, and the speed tooltip derived from that bank. Each test loops over cases under
 * SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "HomeLogic.h"

#include <gtest/gtest.h>

TEST(FormatUptime, Cases) {
    // Seconds split into days, hours, minutes and seconds. For example, 90061 = 86400 + 3600 + 60
    // + 1 gives 1 day, 1 hour, 1 minute and 1 second, and 2147483647 gives 24855 days with 11647
    // seconds left over, which is 03:14:07. Unreadable text reads as zero, and a trailing carriage
    // return is ignored. A negative count gives negative parts without zero padding.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0 days 00 hours 00 minutes 00 seconds"},
        {"90061", "1 days 01 hours 01 minutes 01 seconds"},
        {"3599", "0 days 00 hours 59 minutes 59 seconds"},
        {"3661", "0 days 01 hours 01 minutes 01 seconds"},
        {"?", "0 days 00 hours 00 minutes 00 seconds"},
        {"", "0 days 00 hours 00 minutes 00 seconds"},
        {"86400\r", "1 days 00 hours 00 minutes 00 seconds"},
        {"-90061", "-1 days -1 hours -1 minutes -1 seconds"},
        {"2147483647", "24855 days 03 hours 14 minutes 07 seconds"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatUptime(text), shown);
    }
}

TEST(PortChoice, OrderTextsAndPreselection) {
    struct Case {
        const char* name;
        PortList ports, usb;
        std::vector<std::string> entries;
        int selected;
    };
    // Expected lists are sorted by port number, and USB ports carry a "USB:COM" prefix. The
    // preselection is the last USB entry, or the first entry if no USB port is present. A USB
    // number absent from the port list is ignored, and an empty list selects -1.
    const Case cases[] = {
        {"a USB port among serial ports", {12, 3, 1}, {12}, {"COM 1", "COM 3", "USB:COM 12"}, 2},
        {"two USB ports: the second is taken", {2, 5}, {2, 5}, {"USB:COM 2", "USB:COM 5"}, 1},
        {"the only USB port is the first entry", {2, 5}, {2}, {"USB:COM 2", "COM 5"}, 0},
        {"no USB port: the lowest number", {9, 4}, {7}, {"COM 4", "COM 9"}, 0},
        {"no port at all", {}, {3}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortChoice choice = BuildPortChoice(c.ports, c.usb);
        EXPECT_EQ(choice.entries, c.entries);
        EXPECT_EQ(choice.selected, c.selected);
    }
    // PortTextOf keeps what follows the last space. Text without a space, such as "COM7", comes
    // back unchanged.
    EXPECT_EQ(PortTextOf("USB:COM 12"), "12");
    EXPECT_EQ(PortTextOf("COM 3"), "3");
    EXPECT_EQ(PortTextOf("COM7"), "COM7");
}

namespace {

// Starts from an all-Unknown bank, so switches past the end of the text stay Unknown.
SwitchBank Bank(const std::string& bits) {
    SwitchBank bank;
    bank.fill(SwitchPosition::Unknown);
    ApplyDipSettings(bits, bank);
    return bank;
}

// Indexes "01?" by the enumerator's value, so the letters follow the values Off, On and Unknown
// hold; the expected strings read them as 0, 1 and ?.
std::string Positions(const SwitchBank& bank) {
    std::string s;
    for (SwitchPosition p : bank)
        s += "01?"[static_cast<int>(p)];
    return s;
}

} // namespace

TEST(DipSwitches, TextToPositions) {
    struct Case {
        const char* text;
        const char* before;
        const char* after;
        bool changed;
    };
    // Spaces consume no switch, so two groups of eight fill all 16 switches, and text beyond 16
    // switches is dropped. Switches past the text keep their former position. The result is false
    // only when the text sets no switch, as with empty or blank text. The '/' case leaves its
    // switch Unknown.
    const Case cases[] = {
        {"00000000 00000000", "????????????????", "0000000000000000", true},
        {"10", "????????????????", "10??????????????", true},
        {"10", "1111111111111111", "1011111111111111", true},
        {"2345/789", "????????????????", "0101?101????????", true},
        {"11111111 11111111 0101", "????????????????", "1111111111111111", true},
        {"", "1111111111111111", "1111111111111111", false},
        {"   ", "????????????????", "????????????????", false},
        {"\xB1\xB0", "????????????????", "?0??????????????", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SwitchBank bank;
        // Builds the starting bank from the case's letter string, one letter for each of the 16
        // switches.
        for (int i = 0; i < 16; ++i)
            bank[std::size_t(i)] = c.before[i] == '0'   ? SwitchPosition::Off
                                   : c.before[i] == '1' ? SwitchPosition::On
                                                        : SwitchPosition::Unknown;
        EXPECT_EQ(ApplyDipSettings(c.text, bank), c.changed);
        EXPECT_EQ(Positions(bank), c.after);
    }
}

TEST(DipSwitches, SpeedTooltip) {
    const std::string base = "DSL speed selection";
    struct Case {
        const char* bits;
        std::string tip;
    };
    // The selection line is appended after "\r\n". An all-Unknown bank reads as auto.
    const Case cases[] = {
        {"0000000000000000", base + "\r\nCurrently set to 192kbit/s"},
        {"1000000000000001", base + "\r\nCurrently set to 15304kbit/s"},
        {"1000000000011111", base + "\r\nCurrent setting is invalid!"},
        {"0100000000000000", base + "\r\nCurrently set to auto!"},
        {"0010000000011111", base + "\r\nCurrently set to auto!"},
        {"0000000000010000", base + "\r\nCurrently set to 384kbit/s"},
        {"1000000000000010", base + "\r\nCurrently set to 10296kbit/s"},
        {"", base + "\r\nCurrently set to auto!"}, // all unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(SpeedTooltip(true, Bank(c.bits)), c.tip);
    }
    // With the first argument false, only the base text is returned, whatever the switches say.
    EXPECT_EQ(SpeedTooltip(false, Bank("0000000000000000")), base);
}

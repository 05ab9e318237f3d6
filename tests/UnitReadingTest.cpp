// The record read once into typed values: what every consumer that computes
// with the unit's answer relies on.
#include "UnitReading.h"
#include "UnitStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

// Each expectation starts from a default UnitReading, which must equal the reading of a default
// record. The clean indexes used are: 4 uptime, 7 DSL link state, 8 data rate, 9 noise margin, 10
// negotiations, 11 link uptime, 12 to 16 Ethernet status, speed, duplex, LFF enabled and LFF
// active.
TEST(UnitReading, ReadsEachFieldByItsRule) {
    struct Case {
        const char* name;
        std::function<void(UnitStatus&)> record;
        std::function<void(UnitReading&)> expected; // applied to the reading of a record of "?"
    };
    const Case cases[] = {
        {"nothing sent reads as nothing", [](UnitStatus&) {}, [](UnitReading&) {}},
        {"numbers with their unit after a blank, a line end kept by the cut",
         [](UnitStatus& s) {
             s.uptime = "273600";
             s.dslDataRate = "5696 kbit/s\r";
             s.dslNoiseMargin = " 12.5 dB";
             s.dslNegotiations = "3";
             s.dslLinkUptime = "5400\r";
         },
         [](UnitReading& r) {
             // The clean text drops only a trailing carriage return and keeps other blanks, as "
             // 12.5 dB" shows. The number is still read when a unit follows after a blank.
             r.clean[4] = "273600";
             r.clean[8] = "5696 kbit/s";
             r.clean[9] = " 12.5 dB";
             r.clean[10] = "3";
             r.clean[11] = "5400";
             r.uptimeSeconds = 273600;
             r.dslDataRateKbps = 5696;
             r.dslNoiseMarginDb = 12.5;
             r.dslNegotiations = 3;
             r.dslLinkUptimeSeconds = 5400;
         }},
        {"a noise margin below zero keeps its sign",
         [](UnitStatus& s) { s.dslNoiseMargin = "-3.5 dB"; },
         [](UnitReading& r) {
             // The sign is part of the number: "-3.5 dB" reads as -3.5, not 3.5.
             r.clean[9] = "-3.5 dB";
             r.dslNoiseMarginDb = -3.5;
         }},
        {"no number: glued unit, words, an empty field",
         [](UnitStatus& s) {
             s.dslDataRate = "5696kbit/s";
             s.dslNoiseMargin = "n/a";
             s.uptime = "";
         },
         [](UnitReading& r) {
             // Without a blank between them, "5696kbit/s" yields no number. An empty uptime keeps
             // its empty clean text and gets no value.
             r.clean[8] = "5696kbit/s";
             r.clean[9] = "n/a";
             r.clean[4] = "";
         }},
        {"DSL link words in any case, blanks around",
         [](UnitStatus& s) { s.dslLinkState = " up \r"; },
         [](UnitReading& r) {
             // The word is compared in any case with blanks trimmed, so " up \r" reads as up.
             r.clean[7] = " up ";
             r.dslUp = true;
         }},
        {"a DSL link word that is neither", [](UnitStatus& s) { s.dslLinkState = "Upward"; },
         [](UnitReading& r) { r.clean[7] = "Upward"; }},
        {"Ethernet up, 100 Mbit/s full duplex, LFF on and the remote link down",
         [](UnitStatus& s) {
             // Code 1 means up, 100 Mbit/s, full duplex and enabled, and LFF active code 2 maps to
             // RemoteDown.
             s.ethLinkStatus = "1";
             s.ethSpeed = "1";
             s.ethDuplex = "1";
             s.lffEnabled = "1";
             s.lffActive = "2";
         },
         [](UnitReading& r) {
             r.clean[12] = r.clean[13] = r.clean[14] = r.clean[15] = "1";
             r.clean[16] = "2";
             r.ethUp = true;
             r.ethSpeedMbps = 100;
             r.ethFullDuplex = true;
             r.lffEnabled = true;
             r.lffState = LffState::RemoteDown;
         }},
        {"Ethernet down: no speed or duplex; LFF off: no state",
         [](UnitStatus& s) {
             s.ethLinkStatus = "0";
             s.ethSpeed = "0";
             s.ethDuplex = "0";
             s.lffEnabled = "0";
             s.lffActive = "1";
         },
         [](UnitReading& r) {
             // With Ethernet down, no speed or duplex is read, and with LFF off, no LFF state is
             // read, although codes were sent for both.
             r.clean[12] = r.clean[13] = r.clean[14] = r.clean[15] = "0";
             r.clean[16] = "1";
             r.ethUp = false;
             r.lffEnabled = false;
         }},
        {"Ethernet codes are whole texts: a line end is no code",
         [](UnitStatus& s) {
             s.ethLinkStatus = "1\r";
             s.ethSpeed = "0";
             s.ethDuplex = "1 ";
             s.lffEnabled = "1";
             s.lffActive = "3";
         },
         [](UnitReading& r) {
             // The clean text of "1\r" is "1", yet ethUp stays unset: the code is matched on the
             // whole sent text. Speed "0" still reads as 10 Mbit/s, while "1 " with a blank and
             // the LFF code "3" map to nothing.
             r.clean[12] = "1";
             r.clean[13] = "0";
             r.clean[14] = "1 ";
             r.clean[15] = "1";
             r.clean[16] = "3";
             r.ethSpeedMbps = 10; // the link state is unknown, not down
             r.lffEnabled = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitStatus status;
        c.record(status);
        UnitReading expected;
        c.expected(expected);
        // The whole reading is compared, so any field set beyond the expectation also fails the
        // case.
        EXPECT_EQ(ReadUnit(status), expected);
    }
}

TEST(UnitReading, CleanTextsByName) {
    UnitStatus status;
    status.serialNumber = "SN-1\r";
    const UnitReading reading = ReadUnit(status);
    // Clean returns null for a name not in the field table. For a known field left as "?" it
    // returns an empty optional. "SN-1\r" comes back without its carriage return.
    ASSERT_NE(reading.Clean("serialNumber"), nullptr);
    EXPECT_EQ(*reading.Clean("serialNumber"), "SN-1");
    ASSERT_NE(reading.Clean("unit"), nullptr);
    EXPECT_FALSE(reading.Clean("unit")->has_value());
    EXPECT_EQ(reading.Clean("nonsense"), nullptr);
}

// The one trim of the unit's texts, shared by the reading, the line check and
// the check's JSON.
TEST(UnitReading, TrimsBlanksTabsAndLineEndsAroundAText) {
    struct Case {
        const char* name;
        const char* text;
        const char* trimmed;
    };
    // Only blanks, tabs, carriage returns and line feeds are trimmed; a vertical tab and a form
    // feed stay.
    const Case cases[] = {
        {"nothing to trim", "5760", "5760"},
        {"blanks, a tab and a line end", " \t5760\r\n", "5760"},
        {"the carriage return a cut leaves", "Up\r", "Up"},
        {"blanks inside stay", "12.5 dB ", "12.5 dB"},
        {"only blanks", " \r\n\t ", ""},
        {"empty", "", ""},
        {"no blank the unit sends", "\v5760\f", "\v5760\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trimmed(c.text), c.trimmed);
    }
}

// A number no unit can mean is absent with a reason; the edges of what a
// unit can report are still readings.
TEST(UnitReading, NumbersNoUnitCanMeanAreAbsentWithAReason) {
    struct Case {
        const char* name;
        // Member pointers pick the record's text and the reading's matching value, so one loop can
        // cover every field.
        std::string UnitStatus::*field;
        std::string text;
        std::optional<double> UnitReading::*value;
        std::optional<double> expected;
        const char* reason; // nullptr: nothing rejected
    };
    // huge is 1 followed by 308 zeros: it fits a double but is out of range. beyond is 400 nines,
    // too large for a double, so it is not a finite number.
    const std::string huge = "1" + std::string(308, '0');
    const std::string beyond = std::string(400, '9');
    using S = UnitStatus;
    using R = UnitReading;
    // The bounds, both ends included, are a margin of -60 to 60, a rate of up to 100000 and an
    // uptime of up to 2147483647. A negative value is reported as negative before any range check,
    // so "-" + huge gives "negative". A word such as "low" gives no value and no rejection.
    const Case cases[] = {
        {"margin at the top", &S::dslNoiseMargin, "60", &R::dslNoiseMarginDb, 60, nullptr},
        {"margin at the bottom", &S::dslNoiseMargin, "-60", &R::dslNoiseMarginDb, -60, nullptr},
        {"margin above", &S::dslNoiseMargin, "60.5", &R::dslNoiseMarginDb, {}, "out of range"},
        {"margin of 1e20",
         &S::dslNoiseMargin,
         "-99999999999999999999",
         &R::dslNoiseMarginDb,
         {},
         "out of range"},
        {"margin of 1e308", &S::dslNoiseMargin, huge, &R::dslNoiseMarginDb, {}, "out of range"},
        {"margin beyond a double",
         &S::dslNoiseMargin,
         beyond,
         &R::dslNoiseMarginDb,
         {},
         "not a finite number"},
        {"margin written as infinity",
         &S::dslNoiseMargin,
         "-inf",
         &R::dslNoiseMarginDb,
         {},
         "not a finite number"},
        {"margin as a word", &S::dslNoiseMargin, "low", &R::dslNoiseMarginDb, {}, nullptr},
        {"rate at the top", &S::dslDataRate, "100000\r", &R::dslDataRateKbps, 100000, nullptr},
        {"rate above", &S::dslDataRate, "100001\r", &R::dslDataRateKbps, {}, "out of range"},
        {"rate negative", &S::dslDataRate, "-1", &R::dslDataRateKbps, {}, "negative"},
        {"rate of 1e308", &S::dslDataRate, "-" + huge, &R::dslDataRateKbps, {}, "negative"},
        {"uptime zero", &S::uptime, "0", &R::uptimeSeconds, 0, nullptr},
        {"uptime at 32 bits", &S::uptime, "2147483647", &R::uptimeSeconds, 2147483647, nullptr},
        {"uptime past 32 bits", &S::uptime, "2147483648", &R::uptimeSeconds, {}, "out of range"},
        {"uptime negative", &S::uptime, "-5", &R::uptimeSeconds, {}, "negative"},
        {"negotiations negative", &S::dslNegotiations, "-1", &R::dslNegotiations, {}, "negative"},
        {"link uptime negative",
         &S::dslLinkUptime,
         "-0.5",
         &R::dslLinkUptimeSeconds,
         {},
         "negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitStatus status;
        status.*c.field = c.text;
        const UnitReading reading = ReadUnit(status);
        EXPECT_EQ(reading.*c.value, c.expected);
        if (!c.reason) {
            EXPECT_TRUE(reading.rejected.empty());
            continue;
        }
        // There is exactly one rejection, and it names the field as kUnitStatusFields does, found
        // through the same member pointer.
        ASSERT_EQ(reading.rejected.size(), 1u);
        EXPECT_EQ(reading.rejected[0].reason, c.reason);
        const auto named =
            std::find_if(kUnitStatusFields.begin(), kUnitStatusFields.end(),
                         [&](const UnitStatusField& f) { return f.member == c.field; });
        EXPECT_EQ(reading.rejected[0].field, named->name);
    }
}

// The one conversion of a unit's texts for people: Latin-1 bytes as UTF-8,
// every control character (C0, DEL, C1) as '?'.
TEST(UnitReading, TextsForPeopleCarryNoControlCharacters) {
    struct Case {
        const char* name;
        std::string text, shown;
    };
    // Bytes 0x00 to 0x1F, 0x7F and 0x80 to 0x9F each become '?'. Other bytes are read as Latin-1
    // and written as UTF-8, so 0xC4 becomes the bytes C3 84.
    const Case cases[] = {
        {"plain", "VKR-1 A", "VKR-1 A"},
        {"clear screen and retitle",
         "\x1b[2J\x1b]0;owned\x07"
         "A",
         "?[2J?]0;owned?A"},
        {"line ends and a tab", "a\r\nb\tc", "a??b?c"},
        {"DEL and the C1 range", std::string("\x7f\x80\x9b\x9f", 4), "????"},
        {"Latin-1 letters", "\xa0\xc4\xff", "\xc2\xa0\xc3\x84\xc3\xbf"},
        {"a NUL inside", std::string("a\0b", 3), "a?b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextForPeople(c.text), c.shown);
        UnitStatus status;
        // Shown drops the carriage return before converting, so the result matches c.shown with no
        // trailing '?'.
        status.unit = c.text + "\r";
        EXPECT_EQ(ReadUnit(status).Shown("unit"), c.shown);
    }
    // A unit field left as "?" is shown as "?".
    EXPECT_EQ(ReadUnit(UnitStatus{}).Shown("unit"), "?");
}

/*
 * Checks the simulated unit's parts one by one: the diagnostic reply it builds parses back to the
 * values it was given, and the data rate follows from the DIP switch text. It also checks that
 * scenario names parse exactly, and that an unplugged unit still holds its pseudo-terminal's
 * number.
 */
#include "SimUnit.h"
#include "UnitStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

TEST(SimUnit, DiagReplyParsesToItsValues) {
    SimLine line;
    line.dip = "10010000 00000011";
    line.uptime = 86400;
    line.dataRate = 6712;
    line.noiseMargin = 9.96;
    line.linkUptime = 3600;
    const std::string reply = BuildDiagReply(line);
    ASSERT_TRUE(reply.ends_with("\r\n\r\n\r\nVKR>"));
    // The 6 characters cut are the last "\r\n" and the four-character prompt, so the parser gets
    // the reply ending in its blank lines.
    const UnitStatus s = ParseReply(reply.substr(0, reply.size() - 6));
    EXPECT_EQ(s.uptime, "86400");
    EXPECT_EQ(s.dipSettings, "10010000 00000011");
    EXPECT_EQ(s.coCpe, "CO");
    EXPECT_EQ(s.dslDataRate, "6712\r");
    // A margin of 9.96 comes back as "10.0", since the reply carries it to one decimal.
    EXPECT_EQ(s.dslNoiseMargin, "10.0");
    EXPECT_EQ(s.dslLinkUptime, "3600");
    EXPECT_EQ(s.ethLinkStatus, "1");
    EXPECT_EQ(s.lffActive, "0");
    // With false the reply is built without the trailing prompt.
    EXPECT_FALSE(BuildDiagReply(line, false).ends_with("VKR>"));
}

TEST(SimUnit, DataRateFollowsTheSwitches) {
    const std::pair<const char*, int> cases[] = {
        {"00000000 00000000", 192},  {"10000000 00000001", 15304}, {"00000000 00011111", 0},
        {"00000000 00010000", 384},  {"01000000 00000000", 5760},  {"10100000 00000000", 15304},
        {"00011000 11000001", 5760},
    };
    for (const auto& [dip, rate] : cases) {
        SCOPED_TRACE(dip);
        EXPECT_EQ(DipDataRate(dip), rate);
    }
}

TEST(SimUnit, ScenarioNames) {
    SimScenario s{};
    EXPECT_TRUE(ParseScenario("flapping", s));
    EXPECT_EQ(s, SimScenario::Flapping);
    // Names match case-sensitively, and an empty name is refused.
    EXPECT_FALSE(ParseScenario("Flapping", s));
    EXPECT_FALSE(ParseScenario("", s));
}

// A pulled cable leaves the device's number with the test that made it: the
// next terminal opened on the system gets another one, so a client retrying
// the path can never reach another program's terminal.
TEST(SimUnit, AnUnpluggedUnitKeepsItsDeviceNumberUntilStopped) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const std::string path = sim.DevicePath();
    sim.Unplug();
    // A pseudo-terminal opened while the unplugged one still exists must be given a different
    // /dev/pts name.
    const int next = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    char name[128] = {};
    EXPECT_EQ(ptsname_r(next, name, sizeof name), 0);
    EXPECT_NE(std::string(name), path);
    ::close(next);
}

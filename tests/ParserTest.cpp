/*
 * Tests ParseReply, which cuts a unit's keyword-and-value text into a UnitStatus, and LeadingInt.
 * It also tests the receive path inside CCom. Bytes handed to the fake host's Deliver go into
 * CReceivePath's buffer, which is capped at kMaxBuffer. Each whole reply, closed by the "VKR>"
 * prompt, is parsed and sent out as replyCompleted. The fixture tests count those signals and keep
 * each reply's unit. The stand-alone tests build a fresh CFakeHost and CCom for each case, so no
 * buffer state carries from one case to the next.
 */
#include "CCom.h"
#include "EventLoop.h"
#include "FakeHost.h"
#include "LeadingInt.h"
#include "ReceivePath.h"
#include "SimulatedClock.h"
#include "TextLimits.h"
#include "UnitStatus.h"
#include "WorkedExample.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The record the worked example must parse to. A trailing "\r" is kept on some fields and not on
// others, so every value is compared exactly as the parser cuts it.
UnitStatus WorkedExampleRecord() {
    UnitStatus s;
    s.unit = "TYPE-1\r";
    s.serialNumber = "123456";
    s.softwareVersion = "1.2.3\r";
    s.articleNumber = "1234-5678\r";
    s.uptime = "86400";
    s.dipSettings = "10010000 00000011";
    s.coCpe = "CPE";
    s.dslLinkState = "Up\r";
    s.dslDataRate = "5760\r";
    s.dslNoiseMargin = "12.5";
    s.dslNegotiations = "3";
    s.dslLinkUptime = "3600";
    s.ethLinkStatus = "1";
    s.ethSpeed = "1";
    s.ethDuplex = "1";
    s.lffEnabled = "1";
    s.lffActive = "0";
    return s;
}

// Pads the keyword to 20 characters so the value starts at column 20, as in a real reply.
// Line("Unit", "A") gives "Unit", 16 spaces, then "A\r\n".
std::string Line(std::string keyword, const std::string& value) {
    keyword.resize(20, ' ');
    return keyword + value + "\r\n";
}

// A session's receive side on a fake control: notifications, reads, replies.
class ReceivePathTest : public ::testing::Test {
  protected:
    CFakeHost host;
    CSimulatedClock time;
    CCom com{host, time};
    // A reference into com, so it must be declared after com; members are built in declaration
    // order.
    CReceivePath& path = com.Receiver();
    int parses = 0;
    // Filled by the replyCompleted connection made in SetUp, one entry for each reply handed out.
    std::vector<std::string> units; // the record's unit at each handed-out reply

    void SetUp() override {
        QObject::connect(&com, &CCom::replyCompleted, [this](const UnitStatus& reply) {
            ++parses;
            units.push_back(reply.unit);
        });
    }
};

} // namespace

TEST(ParseReply, WorkedExampleGivesEveryField) {
    const UnitStatus parsed = ParseReply(WorkedExampleReply());
    const UnitStatus expected = WorkedExampleRecord();
    // Walks the pointer-to-member table, so every field is compared, and the trace names the one
    // that differs.
    for (const UnitStatusField& f : kUnitStatusFields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(parsed.*f.member, expected.*f.member);
    }
}

TEST(ParseReply, CutRulesAtTheirEdges) {
    struct Case {
        const char* name;
        std::string reply;
        std::string UnitStatus::*field;
        const char* expected;
    };
    // A keyword that is never found leaves "?", while a keyword found with no value after it gives
    // "". The search is a plain substring search that starts where the previous field left off. So
    // "Uptime" matches inside "DSL Link Uptime" at offset 9, and its value starts 9 characters
    // into the padded value, giving "9ABCDEF". For "SubUnit", "Unit" sits at offset 3, so the
    // value starts after 4 of the 20 spaces.
    const Case cases[] = {
        {"no keyword at all", "hello\r\nworld\r\n", &UnitStatus::lffActive, "?"},
        {"empty reply", "", &UnitStatus::unit, "?"},
        {"value start beyond the end", "Unit", &UnitStatus::unit, ""},
        {"value start exactly at the end", std::string("Unit") + std::string(16, ' '),
         &UnitStatus::unit, ""},
        {"later keyword after a short end", "Uptime   \r\nUnit", &UnitStatus::unit, ""},
        {"no end mark after the value", "Serial Number       123456", &UnitStatus::serialNumber,
         ""},
        {"trim larger than the value", "DSL Noise Margin    1\r\n", &UnitStatus::dslNoiseMargin,
         ""},
        {"missing Uptime found inside DSL Link Uptime", Line("DSL Link Uptime", "0123456789ABCDEF"),
         &UnitStatus::uptime, "9ABCDEF"},
        {"DSL Link Uptime then lies before the search start",
         Line("DSL Link Uptime", "0123456789ABCDEF"), &UnitStatus::dslLinkUptime, "?"},
        {"ETH Link Status before ETH Duplex is not found",
         Line("ETH Speed", "1") + Line("ETH Link Status", "1 ") + Line("ETH Duplex", "0"),
         &UnitStatus::ethLinkStatus, "?"},
        {"keyword inside a longer word matches", "SubUnit" + std::string(20, ' ') + "X\r\n",
         &UnitStatus::unit, "    X\r"},
        {"high bytes pass unchanged", Line("Serial Number", "\x80\xA9\xFF"),
         &UnitStatus::serialNumber, "\x80\xA9\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseReply(c.reply).*c.field, c.expected);
    }
}

// A field is tens of characters; a 61,440-character value kept whole went
// into every tick, every log line and the pages.
TEST(ParseReply, ALongValueIsCutToTheLimitAndMarked) {
    const std::size_t limit = kUnitTextLimit;
    // Lengths on either side of the limit. Longer values come back exactly limit characters long
    // and end in kCutMarkLatin1. The leading 'A' makes sure the kept head is the value's start.
    const std::size_t lengths[] = {limit - 1, limit, limit + 1, 61440};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        std::string value(length, '9');
        value.front() = 'A';
        const UnitStatus s =
            ParseReply(Line("Serial Number", value) + Line("Uptime", "86400") + "\r\n");
        if (length <= limit) {
            EXPECT_EQ(s.serialNumber, value);
        } else {
            ASSERT_EQ(s.serialNumber.size(), limit);
            EXPECT_EQ(s.serialNumber.substr(0, limit - kCutMarkLatin1.size()),
                      value.substr(0, limit - kCutMarkLatin1.size()));
            EXPECT_EQ(std::string_view(s.serialNumber).substr(limit - kCutMarkLatin1.size()), kCutMarkLatin1);
        }
        // The cut takes nothing from the fields after it.
        EXPECT_EQ(s.uptime, "86400");
    }
}

TEST(ParseReply, AShortValueStartEmptiesEveryLaterField) {
    // The Serial Number keyword is found, but its value start lies past the end, so its value is
    // "". The fields searched after it keep "?".
    const UnitStatus s = ParseReply(Line("Unit", "A") + "Serial Number");
    EXPECT_EQ(s.unit, "A\r");
    EXPECT_EQ(s.serialNumber, "");
    EXPECT_EQ(s.softwareVersion, "?");
    EXPECT_EQ(s.lffActive, "?");
}

TEST(LeadingInt, ReadsLikeTheUnitsNumbers) {
    // Leading blanks are skipped and one sign is taken. Digits are read up to the first non-digit,
    // so "- 5" gives 0. Text with no digits gives 0. Values out of int range come back as INT_MAX
    // or INT_MIN.
    const std::pair<const char*, int> cases[] = {
        {"?", 0},
        {"", 0},
        {"12.5", 12},
        {"-3.5", -3},
        {"  \t42abc", 42},
        {"+7", 7},
        {"COM", 0},
        {"0012", 12},
        {"- 5", 0},
        {"1 ", 1},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LeadingInt(text), value);
    }
}

TEST_F(ReceivePathTest, WorkedExampleInOneNotification) {
    host.comm.Deliver(WorkedExampleWithPrompt());
    EXPECT_EQ(parses, 1);
    EXPECT_TRUE(com.ReplyComplete());
    EXPECT_EQ(com.Status(), WorkedExampleRecord());
    // After a reply the buffer keeps its closing "\nVKR>", which the next reply is then found
    // after.
    EXPECT_EQ(path.receiveBuffer, "\nVKR>");
}

TEST(ReceivePath, SplitAtEveryOffsetParsesOnceWithTheSameRecord) {
    const std::string full = WorkedExampleWithPrompt();
    // Every split point from 1 to size-1. The first part never completes a reply, and the second
    // part completes exactly one.
    for (std::size_t cut = 1; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        CFakeHost host;
        CCom com(host);
        int parses = 0;
        QObject::connect(&com, &CCom::replyCompleted, [&](const UnitStatus&) { ++parses; });
        host.comm.Deliver(full.substr(0, cut));
        EXPECT_EQ(parses, 0);
        EXPECT_FALSE(com.ReplyComplete());
        host.comm.Deliver(full.substr(cut));
        EXPECT_EQ(parses, 1);
        EXPECT_EQ(com.Status(), WorkedExampleRecord());
    }
}

TEST_F(ReceivePathTest, ByteByByteDeliveryParsesOnce) {
    for (char c : WorkedExampleWithPrompt())
        host.comm.Deliver(std::string(1, c));
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(com.Status(), WorkedExampleRecord());
}

TEST_F(ReceivePathTest, EveryReplyInOneReadIsHandedOut) {
    // Two whole replies and the start of a third arrive in one read. Both whole replies are handed
    // out in order, and Status holds the last one. The partial "PART" stays behind the kept
    // prompt.
    const std::string second = Line("Unit", "TYPE-2") + "\r\n\r\nVKR>";
    host.comm.Deliver(WorkedExampleWithPrompt() + second + Line("Unit", "PART"));
    EXPECT_EQ(units, (std::vector<std::string>{"TYPE-1\r", "TYPE-2\r"}));
    EXPECT_EQ(com.Status().unit, "TYPE-2\r");
    EXPECT_EQ(com.Status().serialNumber, "?");
    EXPECT_EQ(path.receiveBuffer, "\nVKR>" + Line("Unit", "PART"));

    // An empty delivery finds nothing new to complete.
    host.comm.Deliver("");
    EXPECT_EQ(parses, 2);
}

TEST_F(ReceivePathTest, ReadsLargerThanTheCapLoseNoCompleteReply) {
    // One read of many replies, well over the cap: none may be cut away.
    std::string many;
    const int count = 300;
    // Each reply carries 300 dots, so 300 replies go well past the cap in a single read. Every
    // complete reply is still expected to be handed out.
    for (int i = 0; i < count; ++i)
        many += Line("Unit", "U" + std::to_string(i)) + std::string(300, '.') + "\r\n\r\nVKR>";
    ASSERT_GT(many.size(), CReceivePath::kMaxBuffer);
    host.comm.Deliver(many);
    ASSERT_EQ(units.size(), std::size_t(count));
    EXPECT_EQ(units.front(), "U0\r");
    EXPECT_EQ(units.back(), "U" + std::to_string(count - 1) + "\r");
    EXPECT_EQ(path.receiveBuffer, "\nVKR>");
}

// Only a whole reply completes: not the rest of one whose front the receive
// cap dropped (its lines would lend their values to the wrong fields), nor a
// prompt with nothing but blank lines before it.
TEST(ReceivePath, TextThatIsNoWholeReplyDoesNotComplete) {
    std::string huge = WorkedExampleWithPrompt();
    // Puts 1 MiB of '9' into the DSL Data Rate value, so the reply's front is lost to the cap
    // before its prompt arrives. No reply may complete from the tail that is left.
    huge.insert(huge.find("DSL Data Rate") + 20, std::string(1 << 20, '9'));
    std::vector<std::string> hugeInReads;
    for (std::size_t at = 0; at < huge.size(); at += 4096)
        hugeInReads.push_back(huge.substr(at, 4096));
    // Noise 100 bytes longer than the cap, followed by a whole reply. Only that reply completes.
    std::string noiseThenReply(CReceivePath::kMaxBuffer + 100, 'x');
    noiseThenReply += WorkedExampleWithPrompt();
    std::vector<std::string> noiseThenReplyInReads;
    for (std::size_t at = 0; at < noiseThenReply.size(); at += 4096)
        noiseThenReplyInReads.push_back(noiseThenReply.substr(at, 4096));

    struct Case {
        const char* name;
        std::vector<std::string> reads;
        int replies;
    };
    const Case cases[] = {
        {"a 1 MiB value in 4 KiB reads", hugeInReads, 0},
        {"bare prompts after a reply",
         {WorkedExampleWithPrompt(), "\r\nVKR>", "\r\n\r\nVKR>\r\nVKR>", "\r\n \r\nVKR>"},
         1},
        {"bare prompts on their own", {"\r\n\r\nVKR>\r\n\r\nVKR>", "\r\nVKR>"}, 0},
        {"noise over the cap before a whole reply", noiseThenReplyInReads, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost host;
        CCom com(host);
        std::vector<UnitStatus> replies;
        QObject::connect(&com, &CCom::replyCompleted,
                         [&](const UnitStatus& s) { replies.push_back(s); });
        for (const std::string& read : c.reads)
            host.comm.Deliver(read);
        EXPECT_EQ(static_cast<int>(replies.size()), c.replies);
        for (const UnitStatus& reply : replies)
            EXPECT_EQ(reply, WorkedExampleRecord());
        // The next whole reply completes as it is.
        const std::size_t before = replies.size();
        // Whatever the case left in the buffer, one more whole reply still completes unchanged.
        host.comm.Deliver(WorkedExampleWithPrompt());
        EXPECT_EQ(replies.size(), before + 1);
        EXPECT_EQ(replies.back(), WorkedExampleRecord());
    }
}

TEST_F(ReceivePathTest, NextReplyIsFoundAfterTheOldPrompt) {
    host.comm.Deliver(WorkedExampleWithPrompt());
    host.comm.Deliver(Line("Unit", "NEXT") + "\r\n\r\nVKR>");
    EXPECT_EQ(parses, 2);
    EXPECT_EQ(com.Status().unit, "NEXT\r");
}

TEST_F(ReceivePathTest, LastLineNeedsTheEmptyLineBeforeThePrompt) {
    // With no empty line between the last line and the prompt, LFF Active parses to "", while LFF
    // Enabled keeps "1".
    host.comm.Deliver(Line("LFF Enabled", "1") + Line("LFF Active", "0") + "VKR>");
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(com.Status().lffEnabled, "1");
    EXPECT_EQ(com.Status().lffActive, "");
}

TEST_F(ReceivePathTest, OtherEventsReadNothing) {
    // Any event code other than the receive notification makes no read at all: the buffer stays
    // empty and no call reaches the fake control.
    host.comm.commEvent = 1001;
    host.comm.Deliver(WorkedExampleWithPrompt());
    EXPECT_EQ(parses, 0);
    EXPECT_TRUE(path.receiveBuffer.empty());
    EXPECT_EQ(host.comm.calls.size(), 0u);
    EXPECT_FALSE(com.ReplyComplete());
}

TEST_F(ReceivePathTest, ReplyWithoutKeywordsStillCompletes) {
    host.comm.Deliver("nothing useful\r\n\r\nVKR>");
    EXPECT_EQ(parses, 1);
    EXPECT_TRUE(com.ReplyComplete());
    // A reply with no known keywords still completes, and every field keeps its default value.
    EXPECT_EQ(com.Status(), UnitStatus{});
}

TEST_F(ReceivePathTest, LeadingPromptIsClearedWithoutAParse) {
    // A prompt with nothing before it is dropped and counts as no reply.
    host.comm.Deliver("\r\nVKR>");
    EXPECT_EQ(parses, 0);
    EXPECT_FALSE(com.ReplyComplete());

    host.comm.Deliver(WorkedExampleWithPrompt());
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(com.Status().dslNoiseMargin, "12.5");

    // A leading prompt and a reply in the same read: only the reply parses.
    path.receiveBuffer.clear();
    host.comm.Deliver("\r\nVKR>" + Line("Unit", "X") + "\r\n\r\nVKR>");
    EXPECT_EQ(parses, 2);
    EXPECT_EQ(com.Status().unit, "X\r");
}

TEST_F(ReceivePathTest, BufferStaysBoundedAndAReplyStillCompletes) {
    const std::string noise(10000, 'x');
    // 20 reads of 10,000 bytes, 200,000 in all, leave the buffer at exactly kMaxBuffer bytes.
    for (int i = 0; i < 20; ++i)
        host.comm.Deliver(noise);
    EXPECT_LE(path.receiveBuffer.size(), CReceivePath::kMaxBuffer);
    EXPECT_EQ(path.receiveBuffer.size(), CReceivePath::kMaxBuffer);
    EXPECT_EQ(parses, 0);

    host.comm.Deliver(WorkedExampleWithPrompt());
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(com.Status().lffActive, "0");
}

TEST_F(ReceivePathTest, TheCutKeepsTheNewestBytesSoAReplyAcrossItSurvives) {
    // 70 KiB of noise fills the buffer to the cap; the reply then arrives in
    // pieces, each of which pushes the buffer over the cap again.
    for (int i = 0; i < 7; ++i)
        host.comm.Deliver(std::string(10 * 1024, 'x'));
    ASSERT_EQ(path.receiveBuffer.size(), CReceivePath::kMaxBuffer);
    const std::string reply = WorkedExampleWithPrompt();
    // Cuts the reply into at most five pieces. Each piece pushes the buffer over the cap, so the
    // trim must drop the oldest noise and not the newest reply bytes.
    const std::size_t piece = reply.size() / 5 + 1;
    for (std::size_t at = 0; at < reply.size(); at += piece)
        host.comm.Deliver(reply.substr(at, piece));
    ASSERT_EQ(parses, 1);
    const UnitStatus expected = WorkedExampleRecord();
    for (const UnitStatusField& f : kUnitStatusFields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(com.Status().*f.member, expected.*f.member);
    }
}

TEST_F(ReceivePathTest, FailedReadDropsTheLinkAndAddsNothing) {
    // The fake device answers with an identification string, so Connect can go online on the
    // simulated clock.
    host.comm.device = [](const std::string&) { return std::string("VKR_TOOL_1.0"); };
    com.Connect("1");
    ASSERT_TRUE(time.RunUntil([&] { return com.Online(); }));
    int drops = 0;
    QObject::connect(&com, &CCom::linkDropped, [&] { ++drops; });
    path.receiveBuffer = "partial";
    // The read now fails. The link drops exactly once, and the buffer's "partial" is left as it
    // was.
    host.comm.inputFails = true;
    host.comm.Deliver(WorkedExampleWithPrompt());
    EXPECT_EQ(path.receiveBuffer, "partial");
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_EQ(parses, 0);
    EXPECT_EQ(drops, 1);
}

TEST_F(ReceivePathTest, NulEndsTheRead) {
    // The explicit length keeps the NUL and "def" in the delivered text, so it is the read itself
    // that stops at the NUL.
    host.comm.Deliver(std::string("abc\0def", 7));
    EXPECT_EQ(path.receiveBuffer, "abc");
}

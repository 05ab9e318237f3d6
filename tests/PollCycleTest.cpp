#include "PollCycle.h"
#include "CCom.h"
#include "FakeHost.h"
#include "ReceivePath.h"
#include "WorkedExample.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const CLocalTime kTick{2024, 3, 5, 14, 7, 9};

class PollCycleTest : public ::testing::Test {
  protected:
    CFakeHost host;
    CCom com{host};
    CReceivePath path;
    QTemporaryDir dir;

    void SetUp() override {
        com.sleepMs = [](int) {};
        host.comm.device = [](const std::string& sent) {
            return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
        };
        host.comm.onComm = [this] { path.OnCommEvent(com); };
        com.homePageActive = true;
        ASSERT_TRUE(com.Connect());
        com.ResetStatus();
        host.events.clear();
        host.comm.sent.clear();
    }

    void ReplyArrives(const std::string& reply = WorkedExampleWithPrompt()) {
        host.comm.Deliver(reply);
    }
    void ReplyWith(const std::string& keyword, const std::string& value) {
        std::string k = keyword;
        k.resize(20, ' ');
        host.comm.Deliver(k + value + "\r\n\r\n\r\nVKR>");
    }
    PollOutcome Tick(unsigned id = kPollTimerId) { return RunPollTick(com, id, kTick); }

    QString LogPath(const char* name) const { return dir.filePath(name); }
    static QByteArray Contents(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

} // namespace

TEST_F(PollCycleTest, SequenceAfterAConnect) {
    Tick();
    EXPECT_EQ(host.comm.sent, (std::vector<std::string>{"DIAG\r"}));
    EXPECT_EQ(com.linkState, LINK_STATE_CONNECTING);
    EXPECT_EQ(host.events, (std::vector<std::string>{"status", "refresh:Home"}));
    EXPECT_TRUE(com.snmHistory.empty());

    ReplyArrives();
    EXPECT_TRUE(com.replyComplete);
    host.events.clear();
    Tick();
    EXPECT_EQ(host.comm.sent.size(), 2u);
    EXPECT_EQ(com.linkState, LINK_STATE_ONLINE);
    EXPECT_EQ(com.snmHistory, (std::vector<std::int32_t>{12}));
    EXPECT_EQ(com.ethHistory, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(com.lffHistory, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(com.snmCounter, 1u);
    EXPECT_EQ(com.ethCounter, 1u);
    EXPECT_FALSE(com.replyComplete);
    EXPECT_EQ(com.unitStatus, UnitStatus{});

    Tick(); // the unit stopped answering
    EXPECT_EQ(com.linkState, LINK_STATE_ERROR);
    EXPECT_EQ(com.snmHistory.size(), 1u);
    EXPECT_EQ(com.snmCounter, 1u);

    Tick(); // Error stays Error
    EXPECT_EQ(com.linkState, LINK_STATE_ERROR);

    ReplyArrives();
    Tick();
    EXPECT_EQ(com.linkState, LINK_STATE_ONLINE);
}

TEST_F(PollCycleTest, RefreshSeesTheRecordBeforeTheReset) {
    std::string seenByStatus, seenByPage;
    host.onStatus = [&] { seenByStatus = com.unitStatus.dslNoiseMargin; };
    host.onRefresh = [&] { seenByPage = com.unitStatus.dslNoiseMargin; };
    ReplyArrives();
    host.events.clear();
    Tick();
    EXPECT_EQ(seenByStatus, "12.5");
    EXPECT_EQ(seenByPage, "12.5");
    EXPECT_EQ(host.events, (std::vector<std::string>{"status", "refresh:Home"}));
    EXPECT_EQ(com.unitStatus.dslNoiseMargin, "?");
}

TEST_F(PollCycleTest, OtherTimerIdsAndOfflineTicksDoNothing) {
    ReplyArrives();
    Tick(2);
    EXPECT_TRUE(host.comm.sent.empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(com.replyComplete);

    com.Disconnect();
    host.events.clear();
    host.comm.calls.clear();
    Tick();
    EXPECT_TRUE(host.comm.calls.empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(com.replyComplete);
    EXPECT_TRUE(com.snmHistory.empty());
}

TEST_F(PollCycleTest, BusySendsButSamplesNothing) {
    ReplyArrives();
    com.busy = true;
    Tick();
    EXPECT_EQ(host.comm.sent.size(), 1u);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(com.replyComplete);
    EXPECT_TRUE(com.snmHistory.empty());
}

TEST_F(PollCycleTest, HistoriesKeep299Samples) {
    for (int i = 0; i < 300; ++i) {
        ReplyWith("DSL Noise Margin", std::to_string(i) + ".0 dB");
        Tick();
    }
    ASSERT_EQ(com.snmHistory.size(), CCom::kMaxHistory);
    EXPECT_EQ(com.snmHistory.front(), 1);
    EXPECT_EQ(com.snmHistory.back(), 299);
    EXPECT_EQ(com.ethHistory.size(), CCom::kMaxHistory);
    EXPECT_EQ(com.lffHistory.size(), CCom::kMaxHistory);
}

TEST_F(PollCycleTest, DivisorsPickEveryNthCompleteReply) {
    struct Case {
        std::uint32_t divisor;
        std::uint32_t startCounter;
        std::vector<std::uint32_t> sampledAt; // counter values that sampled
    };
    const Case cases[] = {
        {1, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {5, 0, {0, 5}},
        {5, 17, {20}},
        {10, 3, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor * 100 + c.startCounter);
        com.snmHistory.clear();
        com.ethHistory.clear();
        com.lffHistory.clear();
        com.snmDivisor = com.ethDivisor = c.divisor;
        com.snmCounter = com.ethCounter = c.startCounter;
        std::vector<std::uint32_t> sampledAt;
        for (std::uint32_t counter = c.startCounter; counter < c.startCounter + 8; ++counter) {
            const std::size_t before = com.snmHistory.size();
            ReplyWith("DSL Noise Margin", "5.0 dB");
            Tick();
            if (com.snmHistory.size() > before)
                sampledAt.push_back(counter);
            EXPECT_EQ(com.snmHistory.size(), com.ethHistory.size());
        }
        EXPECT_EQ(sampledAt, c.sampledAt);
        EXPECT_EQ(com.snmCounter, c.startCounter + 8);
    }
}

TEST_F(PollCycleTest, SamplesAreLeadingIntegers) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"?", 0}, {"-3.5 dB", -3}, {"", 0}, {"7", 0}};
    for (const auto& [value, sample] : cases) {
        SCOPED_TRACE(value);
        if (std::string(value) == "?")
            ReplyArrives("no fields\r\n\r\nVKR>");
        else
            ReplyWith("DSL Noise Margin", value);
        Tick();
        EXPECT_EQ(com.snmHistory.back(), sample);
    }
}

TEST(LogLines, AreByteExact) {
    UnitStatus s;
    s.dslLinkState = "Up\r";
    s.dslDataRate = "5760\r";
    s.dslNoiseMargin = "12.5";
    s.ethLinkStatus = "1";
    s.lffActive = "0";
    EXPECT_EQ(FormatSnmLogLine(kTick, s), "2024-03-05 14:07:09, Up\r, 5760\r , 12.5\r\n");
    EXPECT_EQ(FormatEthLogLine(kTick, s), "2024-03-05 14:07:09, UP, OK\r\n");
    EXPECT_EQ(FormatEthLogLine(CLocalTime{}, s), "0000-00-00 -1:-1:-1, UP, OK\r\n");
}

TEST(LogLines, EthernetAndLffWords) {
    struct Case {
        const char* eth;
        const char* lff;
        const char* line;
    };
    const Case cases[] = {
        {"1", "1", "UP, Lokal down"},   {"0", "7", "DOWN, Lokal down"},
        {"", "2", "DOWN, Remote down"}, {"?", "?", "DOWN, OK"},
        {"3", "-1", "UP, Lokal down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UnitStatus s;
        s.ethLinkStatus = c.eth;
        s.lffActive = c.lff;
        EXPECT_EQ(FormatEthLogLine(kTick, s),
                  std::string("2024-03-05 14:07:09, ") + c.line + "\r\n");
    }
}

TEST_F(PollCycleTest, LogsOnlyWhatIsSwitchedOnAndSampled) {
    ASSERT_TRUE(com.snmLogFile.Open(LogPath("snm.txt")));
    com.snmLogging = true;
    ASSERT_TRUE(com.ethLogFile.Open(LogPath("eth.txt")));
    com.ethLogging = false; // open but switched off
    com.ethDivisor = 2;

    for (int i = 0; i < 3; ++i) {
        ReplyArrives();
        Tick();
    }
    Tick(); // no reply: nothing logged
    const QByteArray snmLine = "2024-03-05 14:07:09, Up\r, 5760\r , 12.5\r\n";
    EXPECT_EQ(Contents(LogPath("snm.txt")), snmLine + snmLine + snmLine);
    EXPECT_EQ(Contents(LogPath("eth.txt")), QByteArray());

    com.ethLogging = true;
    com.snmLogging = false;
    for (int i = 0; i < 3; ++i) {
        ReplyArrives();
        Tick();
    }
    // Counter 3, 4, 5 with divisor 2: only 4 samples.
    EXPECT_EQ(Contents(LogPath("eth.txt")), QByteArray("2024-03-05 14:07:09, UP, OK\r\n"));
    EXPECT_EQ(Contents(LogPath("snm.txt")), snmLine + snmLine + snmLine);
}

TEST_F(PollCycleTest, FailedLogWriteIsReportedAndTheCycleGoesOn) {
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    ASSERT_TRUE(com.ethLogFile.Open("/dev/full"));
    com.ethLogging = true;
    ReplyArrives();
    const PollOutcome outcome = Tick();
    EXPECT_TRUE(outcome.ethLogWriteFailed);
    EXPECT_FALSE(outcome.snmLogWriteFailed);
    EXPECT_EQ(com.linkState, LINK_STATE_ONLINE);
    EXPECT_EQ(com.ethHistory.size(), 1u);

    ReplyArrives();
    Tick();
    EXPECT_EQ(com.ethHistory.size(), 2u);
}

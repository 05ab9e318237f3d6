/*
 * Drives CCom's poll cycle by hand: a fake host scripts the unit's answers, the fixture connects
 * and waits out identification, and each test then delivers replies and calls PollTick itself with
 * one fixed time stamp. The tests check the link state, the events announced, the SNM and Ethernet
 * trend histories, and the log files opened with StartLog and closed with StopLog or CloseLogs.
 * Order matters throughout: a reply must be delivered before a tick for that tick to parse and
 * sample it, and a tick without one counts as a missed answer. TrendChannel and the log line
 * formatters are also tested on their own.
 */
#include "PollCycle.h"
#include "CCom.h"
#include "EventLoop.h"
#include "FakeHost.h"
#include "SessionEvents.h"
#include "TestFiles.h"
#include "SimulatedClock.h"
#include "TextLimits.h"
#include "TrendChannel.h"
#include "WorkedExample.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Every tick passes this same time, so every log line starts with one known stamp and files can be
// compared byte for byte.
const CLocalTime kTick{2024, 3, 5, 14, 7, 9};

// An identified session whose ticks the test runs itself.
class PollCycleTest : public ::testing::Test {
  protected:
    CFakeHost host;
    CSimulatedClock time;
    // Members are built in declaration order, so host and time exist before com uses them, and com
    // exists before events subscribes to it.
    CCom com{host, time};
    CSessionEvents events{com};
    // Holds the log files, so every test writes into its own empty directory.
    QTemporaryDir dir;

    void SetUp() override {
        // Only the identify command gets an answer; every other command gets nothing, so polls
        // stay unanswered until a test delivers a reply itself.
        host.comm.device = [](const std::string& sent) {
            return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
        };
        // A one-day period keeps the simulated clock from ticking on its own during RunUntil; only
        // the explicit Tick calls poll.
        com.SetPollPeriod(24 * 3600 * 1000); // the test ticks
        com.Connect("1");
        ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
        ASSERT_TRUE(com.Online());
        // Drops what connecting produced, so each test sees only the commands and events caused by
        // its own ticks.
        events.events.clear();
        host.comm.sent.clear();
    }

    // The tests expect this default reply to parse to a noise margin of "12.5", an SNM sample of
    // 12 and Ethernet samples 1 and 0.
    void ReplyArrives(const std::string& reply = WorkedExampleWithPrompt()) {
        host.comm.Deliver(reply);
    }
    void ReplyWith(const std::string& keyword, const std::string& value) {
        std::string k = keyword;
        // Pads the keyword to 20 columns, where the value starts; "DSL Noise Margin" has 16
        // characters and gets 4 spaces.
        k.resize(20, ' ');
        host.comm.Deliver(k + value + "\r\n\r\n\r\nVKR>");
    }
    PollOutcome Tick() { return com.PollTick(kTick); }

    QString LogPath(const char* name) const { return dir.filePath(name); }
    // An unopened file reads as an empty array, which is how the tests see that a log got no
    // lines.
    static QByteArray Contents(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

} // namespace

// First tick sends DIAG but stays Connecting because nothing has answered yet. After the reply the
// next tick goes Online, samples once, and consumes the reply and the Status. A tick with no reply
// then turns to Error without sampling, and only a new reply brings it back.
TEST_F(PollCycleTest, SequenceAfterAConnect) {
    Tick();
    EXPECT_EQ(host.comm.sent, (std::vector<std::string>{"DIAG\r"}));
    EXPECT_EQ(com.State(), LINK_STATE_CONNECTING);
    EXPECT_EQ(events.events, (std::vector<std::string>{"polled"}));
    EXPECT_TRUE(com.Snm().History().empty());

    ReplyArrives();
    EXPECT_TRUE(com.ReplyComplete());
    events.events.clear();
    Tick();
    EXPECT_EQ(host.comm.sent.size(), 2u);
    EXPECT_EQ(com.State(), LINK_STATE_ONLINE);
    EXPECT_EQ(events.events, (std::vector<std::string>{"state:Online", "polled"}));
    EXPECT_EQ(com.Snm().History(), (std::vector<std::int32_t>{12}));
    EXPECT_EQ(com.Eth().History(0), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(com.Eth().History(1), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(com.Snm().Counter(), 1u);
    EXPECT_EQ(com.Eth().Counter(), 1u);
    EXPECT_FALSE(com.ReplyComplete());
    EXPECT_EQ(com.Status(), UnitStatus{});

    Tick(); // the unit stopped answering
    EXPECT_EQ(com.State(), LINK_STATE_ERROR);
    EXPECT_EQ(com.Snm().History().size(), 1u);
    EXPECT_EQ(com.Snm().Counter(), 1u);

    Tick(); // Error stays Error
    EXPECT_EQ(com.State(), LINK_STATE_ERROR);

    ReplyArrives();
    Tick();
    EXPECT_EQ(com.State(), LINK_STATE_ONLINE);
}

// The "polled" event fires while Status still holds the parsed record, and the signal carries a
// copy of it; after the tick Status is back to "?" fields.
TEST_F(PollCycleTest, SubscribersSeeTheRecordBeforeTheReset) {
    std::string seenInSignal, seenInSession;
    events.onEvent = [&](const std::string& word) {
        if (word == "polled")
            seenInSession = com.Status().dslNoiseMargin;
    };
    ReplyArrives();
    Tick();
    seenInSignal = events.polledStatus.dslNoiseMargin;
    EXPECT_EQ(seenInSignal, "12.5");
    EXPECT_EQ(seenInSession, "12.5");
    EXPECT_EQ(com.Status().dslNoiseMargin, "?");
}

// After Disconnect a tick touches neither the port nor the events, and the delivered reply stays
// pending instead of being consumed.
TEST_F(PollCycleTest, OfflineTicksDoNothing) {
    ReplyArrives();
    com.Disconnect();
    events.events.clear();
    host.comm.calls.clear();
    Tick();
    EXPECT_TRUE(host.comm.calls.empty());
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(com.ReplyComplete());
    EXPECT_TRUE(com.Snm().History().empty());
}

// The device stays silent, so identification never finishes, and a tick during it sends nothing
// and samples nothing.
TEST_F(PollCycleTest, TickDuringIdentificationSendsAndSamplesNothing) {
    com.Disconnect();
    ReplyArrives();
    host.comm.device = [](const std::string&) { return std::string(); };
    com.Connect("1");
    ASSERT_TRUE(com.Identifying());
    host.comm.sent.clear();
    events.events.clear();
    Tick();
    EXPECT_TRUE(host.comm.sent.empty());
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(com.Snm().History().empty());
}

// Values 0 to 299 fill 300 samples; the histories keep kMaxHistory of them, so sample 0 is dropped
// and the front is 1.
TEST_F(PollCycleTest, HistoriesKeep299Samples) {
    for (int i = 0; i < 300; ++i) {
        ReplyWith("DSL Noise Margin", std::to_string(i) + ".0 dB");
        Tick();
    }
    ASSERT_EQ(com.Snm().History().size(), CCom::kMaxHistory);
    EXPECT_EQ(com.Snm().History().front(), 1);
    EXPECT_EQ(com.Snm().History().back(), 299);
    EXPECT_EQ(com.Eth().History(0).size(), CCom::kMaxHistory);
    EXPECT_EQ(com.Eth().History(1).size(), CCom::kMaxHistory);
}

// A reply is sampled when the counter is a multiple of the divisor: divisor 5 from counter 17
// samples only at 20, divisor 10 from 3 only at 10. The counter grows on every Take, sampled or
// not.
TEST(TrendChannel, DivisorsPickEveryNthCompleteReply) {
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
        // Encodes the case as a number, for example 517 for divisor 5 starting at counter 17.
        SCOPED_TRACE(c.divisor * 100 + c.startCounter);
        TrendChannel channel(2);
        // Unsampled Takes at divisor 1 bring the counter to startCounter before the rate changes.
        for (std::uint32_t i = 0; i < c.startCounter; ++i)
            channel.Take({0, 0}, "");
        channel.SetDivisor(c.divisor);
        if (c.divisor != 1) {
            EXPECT_TRUE(channel.History(0).empty()); // a new rate starts a new trace
        }
        // For divisor 1 SetDivisor keeps the history, so it is emptied here to count only this
        // case's samples.
        channel.Clear();
        std::vector<std::uint32_t> sampledAt;
        for (std::uint32_t counter = c.startCounter; counter < c.startCounter + 8; ++counter) {
            const auto taken = channel.Take({5, 1}, "");
            if (taken == TrendChannel::Sampled::Yes)
                sampledAt.push_back(counter);
            EXPECT_EQ(channel.History(0).size(), channel.History(1).size());
        }
        EXPECT_EQ(sampledAt, c.sampledAt);
        EXPECT_EQ(channel.History(0).size(), c.sampledAt.size());
        EXPECT_EQ(channel.Counter(), c.startCounter + 8);
    }
}

// Setting the current divisor again keeps the samples, and a zero divisor is ignored.
TEST(TrendChannel, SameDivisorKeepsTheHistories) {
    TrendChannel channel(1);
    channel.Take({3}, "");
    channel.SetDivisor(1);
    EXPECT_EQ(channel.History(), (std::vector<std::int32_t>{3}));
    channel.SetDivisor(0); // no rate: ignored
    EXPECT_EQ(channel.Divisor(), 1u);
    EXPECT_EQ(channel.History().size(), 1u);
}

TEST(TrendChannel, BreaksMarkGapsAndMoveWithTheOldestSample) {
    TrendChannel channel(2);
    // A break is stored as the history size at the moment of the drop, here 3 after three samples.
    channel.MarkBreak(); // nothing sampled yet: no gap to show
    EXPECT_TRUE(channel.Breaks().empty());
    for (int i = 0; i < 3; ++i)
        channel.Take({i, i}, "");
    channel.MarkBreak();
    channel.MarkBreak(); // a second drop before a new sample is the same gap
    EXPECT_EQ(channel.Breaks(), (std::vector<std::size_t>{3}));
    EXPECT_EQ(channel.History(0).size(), 3u); // nothing made up for the gap

    // Full histories lose their oldest sample; the gap moves along with the
    // samples and goes once the samples before it have gone.
    for (std::size_t i = 3; i < TrendChannel::kMaxHistory; ++i)
        channel.Take({7, 7}, "");
    EXPECT_EQ(channel.Breaks(), (std::vector<std::size_t>{3}));
    // Each Take on a full history drops the oldest sample and moves the break down one: 3, then 2,
    // then 1. At the next drop the break would be left with no sample before it, so it is removed.
    channel.Take({8, 8}, "");
    EXPECT_EQ(channel.Breaks(), (std::vector<std::size_t>{2}));
    channel.Take({8, 8}, "");
    channel.Take({8, 8}, "");
    EXPECT_TRUE(channel.Breaks().empty());
    EXPECT_EQ(channel.History(1).size(), TrendChannel::kMaxHistory);

    channel.Take({9, 9}, "");
    channel.MarkBreak();
    // Clear removes the breaks along with the samples.
    channel.Clear(); // a new sample rate starts a new trace
    EXPECT_TRUE(channel.Breaks().empty());
}

// Samples are the value's leading integer: "-3.5 dB" gives -3, an empty value gives 0, and "7"
// also gives 0.
TEST_F(PollCycleTest, SamplesAreLeadingIntegers) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"?", 0}, {"-3.5 dB", -3}, {"", 0}, {"7", 0}};
    for (const auto& [value, sample] : cases) {
        SCOPED_TRACE(value);
        // A reply with no fields leaves the noise margin at "?", which samples as 0.
        if (std::string(value) == "?")
            ReplyArrives("no fields\r\n\r\nVKR>");
        else
            ReplyWith("DSL Noise Margin", value);
        Tick();
        EXPECT_EQ(com.Snm().History().back(), sample);
    }
}

// Values go into the line as stored, carriage returns included. The SNM line has a space before
// its last comma, and the noise margin is followed by "\r\n". A default CLocalTime prints zeros
// for the date and -1 for each time field.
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

// The table gives the words: Ethernet "1" or "3" reads UP and anything else DOWN; LFF "1", "7" or
// "-1" reads Lokal down, "2" Remote down, and "0" or "?" reads OK.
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
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, LogPath("snm.txt")));
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, LogPath("eth.txt")));
    com.StopLog(LogChannel::Eth); // created, then switched off
    // The Ethernet divisor is set before any tick, and its counter advances only on answered
    // ticks. After three replies it is at 3, so the second run covers counters 3, 4 and 5.
    com.Eth().SetDivisor(2);

    for (int i = 0; i < 3; ++i) {
        ReplyArrives();
        Tick();
    }
    // An unanswered tick neither writes a line nor advances the counters.
    Tick(); // no reply: nothing logged
    const QByteArray snmLine = "2024-03-05 14:07:09, Up\r, 5760\r , 12.5\r\n";
    EXPECT_EQ(Contents(LogPath("snm.txt")), snmLine + snmLine + snmLine);
    EXPECT_EQ(Contents(LogPath("eth.txt")), QByteArray());

    // Restarting the Ethernet log starts its lines from this point; the SNM file keeps its three
    // lines once stopped.
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, LogPath("eth.txt")));
    com.StopLog(LogChannel::Snm);
    for (int i = 0; i < 3; ++i) {
        ReplyArrives();
        Tick();
    }
    // Counter 3, 4, 5 with divisor 2: only 4 samples.
    EXPECT_EQ(Contents(LogPath("eth.txt")), QByteArray("2024-03-05 14:07:09, UP, OK\r\n"));
    EXPECT_EQ(Contents(LogPath("snm.txt")), snmLine + snmLine + snmLine);
    EXPECT_TRUE(events.events.end() ==
                std::find(events.events.begin(), events.events.end(), "log:Eth"));
}

// With the file size limit at zero the Ethernet write fails. The outcome flags it, one "log:Eth"
// event carries the path, and logging switches off. The link stays Online and the sample is still
// kept; the next tick neither writes nor announces again.
TEST_F(PollCycleTest, FailedLogWriteIsAnnouncedOnceAndTheCycleGoesOn) {
    const QString full = LogPath("full.txt");
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, full));
    const FileSizeLimit diskFull(0);
    ReplyArrives();
    const PollOutcome outcome = Tick();
    EXPECT_TRUE(outcome.ethLogWriteFailed);
    EXPECT_FALSE(outcome.snmLogWriteFailed);
    EXPECT_EQ(events.Count("log:Eth"), 1);
    EXPECT_EQ(events.logPath, full.toStdString());
    EXPECT_FALSE(com.Eth().Logging());
    EXPECT_EQ(com.State(), LINK_STATE_ONLINE);
    EXPECT_EQ(com.Eth().History(0).size(), 1u);

    ReplyArrives();
    Tick();
    EXPECT_EQ(com.Eth().History(0).size(), 2u);
    EXPECT_EQ(events.Count("log:Eth"), 1);
}

// The SNM log is written; the Ethernet log is then pointed at the same file
// under another name. It is refused before anything is emptied, in every mode.
TEST_F(PollCycleTest, BothTrendsNeverShareOneFile) {
    // The SNM file gets a line first, so the test can show that no refused start emptied it.
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, LogPath("snm.txt")));
    ReplyArrives();
    Tick();
    const QByteArray written = Contents(LogPath("snm.txt"));
    ASSERT_FALSE(written.isEmpty());
    const QByteArray snm = QFile::encodeName(LogPath("snm.txt"));
    // A hard link reaches the same file under another name, while the symbolic link below is
    // refused for being a link, whatever its target.
    ASSERT_EQ(::link(snm.constData(), QFile::encodeName(LogPath("hard.txt")).constData()), 0);
    ASSERT_EQ(::symlink(snm.constData(), QFile::encodeName(LogPath("soft.txt")).constData()), 0);
    struct Case {
        const char* name;
        const char* path;
        LogOpenMode mode;
        const char* reason;
    };
    const Case cases[] = {
        {"hard link, replace", "hard.txt", LogOpenMode::Replace, "is already the SNM log"},
        {"hard link, append", "hard.txt", LogOpenMode::Append, "is already the SNM log"},
        {"same name, replace", "snm.txt", LogOpenMode::Replace, "is already the SNM log"},
        {"symbolic link", "soft.txt", LogOpenMode::Replace, "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refusal leaves a reason in LogError, leaves Ethernet logging off and the SNM log
        // running, and changes nothing in the SNM file.
        EXPECT_FALSE(com.StartLog(LogChannel::Eth, LogPath(c.path), c.mode));
        EXPECT_EQ(com.LogError(LogChannel::Eth), c.reason);
        EXPECT_FALSE(com.Eth().Logging());
        EXPECT_TRUE(com.Snm().Logging());
        EXPECT_EQ(Contents(LogPath("snm.txt")), written);
    }
}

// A 61,440-character data rate went into every SNM log line (3.6 MB a
// minute): a line holds at most three fields of the limit's length.
TEST_F(PollCycleTest, ALongValueIsLoggedCut) {
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, LogPath("snm.txt")));
    std::string reply = WorkedExampleWithPrompt();
    // Puts 61,440 nines at the start of the data rate value, 20 columns after its keyword.
    reply.insert(reply.find("DSL Data Rate") + 20, std::string(61440, '9'));
    for (int i = 0; i < 3; ++i) {
        ReplyArrives(reply);
        Tick();
    }
    // Closes the logs before the file is read, so all three lines are in it.
    com.CloseLogs();
    const QList<QByteArray> lines = Contents(LogPath("snm.txt")).split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and what follows the last line end
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each line is held to three fields of kUnitTextLimit plus 40 for the stamp and
        // separators; it carries the cut mark and keeps the noise margin at its end.
        EXPECT_LE(lines[i].size(), 3 * kUnitTextLimit + 40);
        EXPECT_TRUE(lines[i].contains(QByteArray::fromStdString(std::string(kCutMarkLatin1))));
        EXPECT_TRUE(lines[i].endsWith(" , 12.5\r"));
    }
}

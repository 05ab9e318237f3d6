/*
 * Drives the serial-link session CCom against CFakeHost's fake comm control on a CSimulatedClock,
 * so connecting, identification, polling, drops and reconnects run in simulated time with no real
 * port. The fake control's device callback plays the unit: it gets each string the session sends
 * and returns what the following read brings. Deliver pushes bytes in as a receive notification.
 * CSessionEvents records the session's signals as strings such as "state:Connecting",
 * "finished:Identified", "dropped" and "reply", and the control records each property set on it in
 * calls. Connect returns at once, and tests advance the clock until what they check has happened.
 */
#include "CCom.h"
#include "ConnectFailure.h"
#include "ControlError.h"
#include "EventLoop.h"
#include "FakeHost.h"
#include "SessionEvents.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "WorkedExample.h"

#include <gtest/gtest.h>

namespace {

// The identifier framed by line ends and followed by the prompt, as the fixture's unit answers ID.
constexpr const char* kIdAnswer = "\r\nVKR_TOOL_1.0\r\n\r\nVKR>";

// Starts a Connect and runs the session's time until it has ended.
ConnectResult ConnectAndWait(CSimulatedClock& time, CCom& com, CSessionEvents& events,
                             const std::string& port = "3") {
    // Counting before the Connect lets this wait for the next finished event of any kind even on a
    // session that has connected before; events.last then holds that result.
    const int before = events.Count("finished:Identified") + events.Count("finished:NoUnit") +
                       events.Count("finished:OpenFailed");
    com.Connect(port);
    EXPECT_TRUE(time.RunUntil([&] {
        return events.Count("finished:Identified") + events.Count("finished:NoUnit") +
                   events.Count("finished:OpenFailed") >
               before;
    }));
    return events.last;
}

// A session of a table row's own, on a unit that identifies and then stays
// silent.
struct CRowSession {
    // Members initialise in declaration order, so the host and clock exist before the session that
    // uses them, and the session exists before the recorder that watches it.
    CFakeHost h;
    CSimulatedClock t;
    CCom session{h, t};
    CSessionEvents seen{session};

    CRowSession() {
        // Any string sent gets the bare identifier back, so every connect identifies and polls get
        // only the identifier.
        h.comm.device = [](const std::string&) { return std::string("VKR_TOOL_1.0"); };
    }
    ConnectResult Connect() { return ConnectAndWait(t, session, seen); }
};

// A session on a fake control, on simulated time; the clock starts when the
// test connects.
class LinkControllerTest : public ::testing::Test {
  protected:
    CFakeHost host;
    CSimulatedClock time;
    CCom com{host, time};
    CSessionEvents events{com};
    qint64 connectedAt = 0;
    std::vector<qint64> sendTimes;

    // Milliseconds since the latest Connect began, on the simulated clock.
    qint64 Elapsed() const { return time.NowMs() - connectedAt; }

    void SetUp() override {
        // Each send is timed from the connect. Only the exact ID command gets an answer, so DIAG
        // polls stay unanswered.
        host.comm.device = [this](const std::string& sent) {
            sendTimes.push_back(Elapsed());
            return sent == "ID\r" ? std::string(kIdAnswer) : std::string();
        };
    }

    ConnectResult Connect(const std::string& port = "3") {
        // Set before Connect so the first send's time is measured from it.
        connectedAt = time.NowMs();
        return ConnectAndWait(time, com, events, port);
    }
};

} // namespace

TEST(ControlFailure, MeaningOfEachOperation) {
    // The transport-failure test below checks the session's behaviour against this table.
    const std::pair<ControlOp, ControlFailure> cases[] = {
        {ControlOp::SelectPort, ControlFailure::OpenFailed},
        {ControlOp::Open, ControlFailure::OpenFailed},
        {ControlOp::Close, ControlFailure::Ignore},
        {ControlOp::Settings, ControlFailure::Ignore},
        {ControlOp::Event, ControlFailure::Ignore},
        {ControlOp::OutCount, ControlFailure::LinkLost},
        {ControlOp::Output, ControlFailure::LinkLost},
        {ControlOp::Input, ControlFailure::LinkLost},
    };
    for (const auto& [op, meaning] : cases) {
        SCOPED_TRACE(static_cast<int>(op));
        EXPECT_EQ(MeaningOf(op), meaning);
    }
}

TEST_F(LinkControllerTest, StartsOffline) {
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_EQ(com.State(), LINK_STATE_OFFLINE);
    EXPECT_EQ(com.Status(), UnitStatus{});
    EXPECT_FALSE(com.ReplyComplete());
    EXPECT_EQ(com.Snm().Divisor(), 1u);
    EXPECT_EQ(com.Eth().Divisor(), 1u);
    EXPECT_TRUE(com.Snm().History().empty() && com.Eth().History(0).empty() &&
                com.Eth().History(1).empty());
    EXPECT_FALSE(com.PollTimerActive());
    EXPECT_EQ(com.Connection().port, "_");
    EXPECT_TRUE(events.events.empty());
}

TEST_F(LinkControllerTest, ConnectIdentifiesTheUnitWithoutBlocking) {
    com.Connect("3");
    // Connect returns at once: the identification runs on timers.
    EXPECT_TRUE(com.Identifying());
    EXPECT_EQ(events.events, (std::vector<std::string>{"state:Connecting"}));
    ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
    EXPECT_EQ(events.last.outcome, ConnectResult::Identified);
    EXPECT_EQ(com.Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    // After identification the open and online flags are set and the poll timer runs, while State
    // still reads Connecting.
    EXPECT_EQ(com.State(), LINK_STATE_CONNECTING);
    EXPECT_TRUE(com.PollTimerActive());
    EXPECT_EQ(host.comm.commPort, 3);
    EXPECT_TRUE(host.comm.portOpen);
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
    EXPECT_EQ(host.comm.rThreshold, 1);
    EXPECT_EQ(host.comm.sent, (std::vector<std::string>{"ID\r"}));
    // The first four control calls must come in this order: port number, open, line settings, then
    // RThreshold.
    const std::vector<std::string> order(host.comm.calls.begin(), host.comm.calls.begin() + 4);
    EXPECT_EQ(order, (std::vector<std::string>{"CommPort=3", "PortOpen=1", "Settings=115200,N,8,1",
                                               "RThreshold=1"}));
    EXPECT_EQ(events.events, (std::vector<std::string>{"state:Connecting", "finished:Identified"}));
}

TEST_F(LinkControllerTest, IdentificationAnywhereInTheReadCounts) {
    // The unit echoes the command and adds text after the identifier; the identifier still counts
    // wherever it appears in the read.
    host.comm.device = [](const std::string& sent) {
        return sent + "\nVKR_TOOL_1.0 ready\r\nVKR>";
    };
    EXPECT_EQ(Connect().outcome, ConnectResult::Identified);
}

TEST_F(LinkControllerTest, UnitAnsweringOnTheSecondAttempt) {
    int asked = 0;
    // The first ID gets garbage and the second gets the identifier, so exactly two IDs go out.
    host.comm.device = [&](const std::string&) {
        return ++asked == 2 ? std::string("VKR_TOOL_1.0") : std::string("garbage");
    };
    EXPECT_EQ(Connect().outcome, ConnectResult::Identified);
    EXPECT_EQ(asked, 2);
}

TEST_F(LinkControllerTest, AnAnswerSplitAcrossAttemptsIsRecognised) {
    struct Case {
        const char* name;
        std::vector<std::string> reads; // what each attempt's read brings
        bool identified;
        std::size_t sent;
    };
    // Reads accumulate across attempts, so an answer split over two reads identifies once its
    // second half arrives, after two or three IDs. Single bytes do not complete it within three
    // attempts, and pieces that never join into the identifier never match.
    const Case cases[] = {
        {"split over the first two reads", {"\r\nVKR_TO", "OL_1.0\r\n", ""}, true, 2},
        {"split over the last two reads", {"", "\r\nVKR_TOOL_", "1.0\r\n"}, true, 3},
        {"a byte per read is still too little", {"V", "K", "R"}, false, 3},
        {"pieces that never make the answer", {"VKR_TO", "xOL_1.0", ""}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost fresh;
        CSimulatedClock freshTime;
        CCom controller(fresh, freshTime);
        CSessionEvents seen(controller);
        std::size_t asked = 0;
        // at() throws on a fourth read rather than returning an empty string.
        fresh.comm.device = [&](const std::string&) { return c.reads.at(asked++); };
        EXPECT_EQ(ConnectAndWait(freshTime, controller, seen).outcome == ConnectResult::Identified,
                  c.identified);
        EXPECT_EQ(fresh.comm.sent, std::vector<std::string>(c.sent, "ID\r"));
    }
}

TEST_F(LinkControllerTest, BytesNotifiedDuringIdentificationCount) {
    // The unit's answer arrives by notifications, in pieces, between checks.
    host.comm.device = [](const std::string&) { return std::string(); };
    com.Connect("3");
    // Both pieces arrive before any timer runs, and together they make the whole answer.
    host.comm.Deliver("\r\nVKR_TO");
    host.comm.Deliver("OL_1.0\r\n\r\nVKR>");
    ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
    EXPECT_EQ(events.last.outcome, ConnectResult::Identified);
    EXPECT_EQ(events.Count("reply"), 0); // not taken for a DIAG reply
}

TEST_F(LinkControllerTest, SilentUnitGetsThreeTriesThenOffline) {
    // Overrides the fixture's device so that nothing is answered, while still timing each send.
    host.comm.device = [this](const std::string&) {
        sendTimes.push_back(Elapsed());
        return std::string();
    };
    EXPECT_EQ(Connect().outcome, ConnectResult::NoUnit);
    const qint64 ended = Elapsed();
    EXPECT_EQ(host.comm.sent, (std::vector<std::string>(3, "ID\r")));
    ASSERT_EQ(sendTimes.size(), 3u);
    // The first ID goes out within 50 ms of Connect. The next two follow 99 to 149 ms after the
    // one before, and the port closes at least 99 ms after the last.
    EXPECT_LT(sendTimes[0], 50);
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sendTimes[i] - sendTimes[i - 1], 99);
        EXPECT_LT(sendTimes[i] - sendTimes[i - 1], 150);
    }
    EXPECT_GE(ended - sendTimes[2], 99);
    EXPECT_FALSE(host.comm.portOpen);
    EXPECT_EQ(host.comm.calls.back(), "PortOpen=0");
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_EQ(com.State(), LINK_STATE_OFFLINE);
    EXPECT_FALSE(com.PollTimerActive());
    EXPECT_EQ(events.events,
              (std::vector<std::string>{"state:Connecting", "state:Offline", "finished:NoUnit"}));
}

TEST_F(LinkControllerTest, PortThatDoesNotOpen) {
    struct Case {
        const char* name;
        bool rejectPort;
        bool openFails;
        const char* reason;
    };
    // The two ways a port can fail to open: the control refusing the port number, or the open
    // itself failing.
    for (const Case& c : {Case{"open fails", false, true, "open failed"},
                          Case{"number rejected", true, false, "invalid port"}}) {
        SCOPED_TRACE(c.name);
        CFakeHost h;
        // Built without the simulated clock; the result is checked right after Connect without
        // running any time.
        CCom session(h);
        CSessionEvents seen(session);
        h.comm.rejectPort = c.rejectPort;
        h.comm.openFails = c.openFails;
        session.Connect("3");
        // Told at once, without a state change.
        EXPECT_EQ(seen.events, (std::vector<std::string>{"finished:OpenFailed"}));
        EXPECT_EQ(seen.last.reason, c.reason);
        // LINK_OPEN_FAILED is set alone, with the state still offline and nothing sent.
        EXPECT_EQ(session.Flags(), LINK_OPEN_FAILED);
        EXPECT_EQ(session.State(), LINK_STATE_OFFLINE);
        EXPECT_FALSE(session.Identifying());
        EXPECT_TRUE(h.comm.sent.empty());
    }
}

TEST_F(LinkControllerTest, PortNumberIsTheLeadingInteger) {
    // Only the leading integer counts: "12abc" opens 12, "_" gives 0, and the leading space of "
    // 7" is skipped.
    const std::pair<const char*, int> cases[] = {{"12abc", 12}, {"_", 0}, {" 7", 7}};
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        Connect(text);
        EXPECT_EQ(host.comm.commPort, number);
        // Disconnect before the next row, because Connect on an open port is ignored.
        com.Disconnect();
    }
}

TEST_F(LinkControllerTest, ConnectWhileOpenOrIdentifyingIsIgnored) {
    com.Connect("3");
    // A Connect during identification and one after it are both ignored: the port stays 3, with
    // one Identified event and one ID sent.
    com.Connect("4");
    ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
    com.Connect("5");
    EXPECT_EQ(host.comm.commPort, 3);
    EXPECT_EQ(events.Count("finished:Identified"), 1);
    EXPECT_EQ(host.comm.sent.size(), 1u);
}

TEST_F(LinkControllerTest, RejectedSettingsDoNotStopTheConnect) {
    // A refused line setting is of the Ignore kind, so identification still goes ahead.
    host.comm.rejectSettings = true;
    EXPECT_EQ(Connect().outcome, ConnectResult::Identified);
}

TEST_F(LinkControllerTest, SecondConnectionAppliesTheSameSettings) {
    ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
    com.Disconnect();
    EXPECT_FALSE(com.PollTimerActive());
    // Clearing the recorded settings shows the second connect sets them again instead of leaving
    // them from the first.
    host.comm.settings.clear();
    ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
}

TEST_F(LinkControllerTest, SendWaitsForAnEmptyOutputBuffer) {
    ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
    host.comm.sent.clear();
    // With three bytes still waiting in the output buffer, Send refuses and sends nothing, and the
    // link stays up.
    host.comm.outBufferCount = 3;
    EXPECT_FALSE(com.Send("DIAG\r"));
    EXPECT_TRUE(host.comm.sent.empty());
    EXPECT_EQ(com.Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    host.comm.outBufferCount = 0;
    EXPECT_TRUE(com.Send("DIAG\r"));
    EXPECT_EQ(host.comm.sent, (std::vector<std::string>{"DIAG\r"}));
}

TEST_F(LinkControllerTest, FailingControlDropsTheLinkOnce) {
    struct Case {
        const char* name;
        // A pointer to one of the fake's failure flags picks which call fails in each row.
        bool CFakeComm::*failure;
        bool send; // the failure shows on a send; otherwise on a notification's read
        const char* reason;
    };
    const Case cases[] = {
        {"Output", &CFakeComm::outputFails, true, "output failed"},
        {"OutBufferCount", &CFakeComm::outBufferCountFails, true, "out buffer count failed"},
        {"Input", &CFakeComm::inputFails, false, "input failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRowSession r;
        ASSERT_EQ(r.Connect().outcome, ConnectResult::Identified);
        r.seen.events.clear();
        r.h.comm.calls.clear();
        r.h.comm.*c.failure = true;
        // Closing fails too, and the failure is triggered twice, yet only one Offline, one dropped
        // and one PortOpen=0 follow.
        r.h.comm.closeFails = true;
        for (int again = 0; again < 2; ++again) {
            if (c.send)
                EXPECT_FALSE(r.session.Send("DIAG\r"));
            else
                r.h.comm.Deliver("x");
        }
        EXPECT_EQ(r.session.Flags(), LINK_OFFLINE);
        EXPECT_EQ(r.session.State(), LINK_STATE_OFFLINE);
        EXPECT_FALSE(r.session.PollTimerActive());
        EXPECT_EQ(r.seen.events, (std::vector<std::string>{"state:Offline", "dropped"}));
        EXPECT_EQ(r.seen.dropReason, c.reason);
        EXPECT_EQ(std::count(r.h.comm.calls.begin(), r.h.comm.calls.end(), "PortOpen=0"), 1);
    }
}

TEST_F(LinkControllerTest, DropStopsPolling) {
    // A 10 ms poll period; three sends are the ID and two DIAG polls.
    com.SetPollPeriod(10);
    ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
    ASSERT_TRUE(time.RunUntil([&] { return host.comm.sent.size() >= 3; }));
    EXPECT_EQ(host.comm.sent.back(), "DIAG\r");
    host.comm.inputFails = true;
    host.comm.Deliver("x");
    ASSERT_EQ(events.Count("dropped"), 1);
    host.comm.inputFails = false;
    host.comm.portOpen = true; // a control that would still take output
    host.comm.calls.clear();
    // Ten poll periods pass without a single call to the control.
    EXPECT_FALSE(time.RunUntil([&] { return !host.comm.calls.empty(); }, 100));
    EXPECT_FALSE(com.PollTimerActive());
}

TEST_F(LinkControllerTest, ControlFailingDuringIdentificationEndsWithoutAUnit) {
    // The first ID send makes the following read fail.
    host.comm.device = [this](const std::string&) {
        host.comm.inputFails = true;
        return std::string();
    };
    EXPECT_EQ(Connect().outcome, ConnectResult::NoUnit);
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_EQ(com.State(), LINK_STATE_OFFLINE);
    EXPECT_EQ(host.comm.sent.size(), 1u);
    EXPECT_EQ(events.Count("dropped"), 0); // the link never came up
    EXPECT_EQ(host.comm.calls.back(), "PortOpen=0");
}

TEST_F(LinkControllerTest, DisconnectWithThePortClosedLeavesTheControlAlone) {
    com.Disconnect();
    EXPECT_TRUE(host.comm.calls.empty());
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_TRUE(events.events.empty());
}

TEST_F(LinkControllerTest, DisconnectKeepsTheHistories) {
    ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
    // A whole reply ending in the prompt; the tick samples it, putting 9 into Snm's history.
    host.comm.Deliver("DSL Noise Margin    9.0 dB\r\n\r\n\r\nVKR>");
    com.PollTick();
    ASSERT_EQ(com.Snm().History(), (std::vector<std::int32_t>{9}));
    com.Disconnect();
    EXPECT_EQ(com.Snm().History(), (std::vector<std::int32_t>{9}));
    EXPECT_EQ(events.Count("dropped"), 0); // asked for, not a drop
    EXPECT_EQ(events.events.back(), "state:Offline");
}

// The first tick after a connect only sends the first poll: it is polled
// (the pages show it) but not sampled, so that nothing that records, counts
// or judges replies takes it for a missing reply; after a reconnect again.
TEST_F(LinkControllerTest, OnlyATickWithAPollToAnswerIsSampled) {
    int polled = 0;
    std::vector<bool> sampled;
    QObject::connect(&com, &CCom::polled, [&](const UnitStatus&, bool) { ++polled; });
    QObject::connect(&com, &CCom::sampled,
                     [&](const UnitStatus&, bool complete) { sampled.push_back(complete); });
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        sampled.clear();
        polled = 0;
        ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
        // This first tick sends the first poll: polled fires, sampled does not.
        com.PollTick();
        EXPECT_EQ(polled, 1);
        EXPECT_TRUE(sampled.empty());
        host.comm.Deliver("DSL Noise Margin    9.0 dB\r\n\r\n\r\nVKR>");
        // With a reply delivered, this tick samples a complete reply. The next one, with no new
        // reply, samples an incomplete one.
        com.PollTick();
        com.PollTick();
        EXPECT_EQ(polled, 3);
        EXPECT_EQ(sampled, (std::vector<bool>{true, false}));
        // Disconnecting here lets the second round check the same after a reconnect.
        com.Disconnect();
    }
}

// While the session waits for its unit, an attempt that finds nothing (the
// port opens but nobody answers, or it does not open) is tried again quietly;
// only the unit coming back is announced.
TEST_F(LinkControllerTest, WaitingAnnouncesOnlyTheUnitComingBack) {
    ASSERT_EQ(Connect().outcome, ConnectResult::Identified);
    // Auto-reconnect is turned on before the drop, so the input failure leaves the session waiting
    // rather than idle.
    com.SetAutoReconnect(true);
    bool answers = false;
    int asked = 0;
    host.comm.device = [&](const std::string& sent) {
        asked += sent == "ID\r";
        return answers && sent == "ID\r" ? std::string(kIdAnswer) : std::string();
    };
    host.comm.inputFails = true;
    host.comm.Deliver("x");
    host.comm.inputFails = false;
    ASSERT_TRUE(com.Waiting());
    events.events.clear();

    // Five reconnect periods with a silent unit make at least three attempts' worth of IDs. Then
    // come three periods in which the port does not open. Neither kind of attempt may raise a
    // finished event.
    time.Advance(5 * CCom::kReconnectPeriodMs);
    EXPECT_GE(asked, 3 * CCom::kIdentifyAttempts); // it did ask, more than once
    host.comm.openFails = true;
    time.Advance(3 * CCom::kReconnectPeriodMs);
    host.comm.openFails = false;
    EXPECT_EQ(events.Count("finished:NoUnit"), 0);
    EXPECT_EQ(events.Count("finished:OpenFailed"), 0);
    EXPECT_TRUE(com.Waiting());

    // Once the unit answers, the session must be online within two reconnect periods and announce
    // it once.
    answers = true;
    ASSERT_TRUE(time.RunUntil([&] { return com.Online(); }, 2 * CCom::kReconnectPeriodMs));
    EXPECT_EQ(events.Count("finished:Identified"), 1);
    EXPECT_EQ(events.Count("finished:NoUnit"), 0);
    EXPECT_FALSE(com.Waiting());
}

// Whatever the transport reports under an open link, and whenever: only what
// MeaningOf calls a lost link drops it, once, with the transport's words.
TEST_F(LinkControllerTest, TransportFailuresUnderAnOpenLinkDoWhatMeaningOfSays) {
    const ControlOp ops[] = {ControlOp::SelectPort, ControlOp::Open,     ControlOp::Close,
                             ControlOp::Settings,   ControlOp::OutCount, ControlOp::Output,
                             ControlOp::Input,      ControlOp::Event};
    for (const ControlOp op : ops) {
        SCOPED_TRACE(static_cast<int>(op));
        CRowSession r;
        ASSERT_EQ(r.Connect().outcome, ConnectResult::Identified);
        r.seen.events.clear();
        r.h.comm.calls.clear();
        // The control's failure signal is emitted twice directly. The first message, non-ASCII
        // letter included, must become the drop reason.
        emit r.h.comm.failed(op, QStringLiteral("gone: \u00e9"));
        emit r.h.comm.failed(op, QStringLiteral("again"));
        if (MeaningOf(op) == ControlFailure::LinkLost) {
            EXPECT_EQ(r.seen.events, (std::vector<std::string>{"state:Offline", "dropped"}));
            EXPECT_EQ(r.seen.dropReason, "gone: \u00e9");
            // Closing the port is the only control call the drop makes.
            EXPECT_EQ(r.h.comm.calls, (std::vector<std::string>{"PortOpen=0"}));
            EXPECT_EQ(r.session.Flags(), LINK_OFFLINE);
        } else {
            EXPECT_TRUE(r.seen.events.empty());
            EXPECT_TRUE(r.h.comm.calls.empty());
            EXPECT_EQ(r.session.Flags(), LINK_PORT_OPEN | LINK_ONLINE);
            EXPECT_TRUE(r.session.PollTimerActive());
        }
    }
}

// Bytes of a reply the old link never finished belong to that link: the first
// reply of the next one must read as that reply alone, not with the old
// unit's lines in front of it.
TEST_F(LinkControllerTest, ANewLinkStartsWithoutTheOldLinksUnfinishedReply) {
    // Two lines whose serials tell the old unit's reply from the new one's.
    SimLine before;
    before.serialNumber = "OLD-000001";
    before.dataRate = 2048;
    SimLine after;
    after.serialNumber = "NEW-000002";
    after.dataRate = 5696;
    const std::string unfinished = BuildDiagReply(before, false);
    const std::string reply = BuildDiagReply(after);

    struct Case {
        const char* name;
        std::function<void(CFakeHost&, CCom&)> end;
    };
    const Case cases[] = {
        {"disconnected", [](CFakeHost&, CCom& session) { session.Disconnect(); }},
        {"dropped",
         [](CFakeHost& h, CCom& session) {
             // An input failure on a notification drops the link; the flag is cleared again so the
             // reconnect can read.
             h.comm.inputFails = true;
             h.comm.Deliver("x");
             h.comm.inputFails = false;
             ASSERT_EQ(session.Flags(), LINK_OFFLINE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRowSession r;
        ASSERT_EQ(r.Connect().outcome, ConnectResult::Identified);
        // Half of the old reply is pending when the link ends, by disconnect or by drop.
        r.h.comm.Deliver(unfinished.substr(0, unfinished.size() / 2));
        c.end(r.h, r.session);
        ASSERT_EQ(r.Connect().outcome, ConnectResult::Identified);

        std::vector<UnitStatus> replies;
        QObject::connect(&r.session, &CCom::replyCompleted,
                         [&](const UnitStatus& s) { replies.push_back(s); });
        r.h.comm.Deliver(reply);
        ASSERT_EQ(replies.size(), 1u);
        // rfind at position 0 checks that the serial starts with the new unit's.
        EXPECT_EQ(replies[0].serialNumber.rfind("NEW-000002", 0), 0u) << replies[0].serialNumber;
        // The parsed reply must equal parsing the new reply alone, with its prompt removed.
        EXPECT_EQ(replies[0],
                  ParseReply(reply.substr(0, reply.size() - CReceivePath::kPrompt.size())));
    }
}

// A program before this session asked for a reply and went away mid-reply:
// the unit is still sending it, a few bytes every 20 ms, when this session
// asks who is there, and answers "ID" only after its prompt. The tail must
// not use up the attempts; a port that never falls silent still ends.
TEST(LinkIdentification, TheTailOfAnEarlierReplyDoesNotUseUpTheAttempts) {
    SimLine line;
    const std::string reply = BuildDiagReply(line);
    struct Case {
        const char* name;
        std::size_t tailBytes;  // of the earlier reply still to come, its prompt last
        std::size_t perPiece;   // bytes every 20 ms
        bool firstIdAnswered;   // false: the unit lost the ID sent while it talked
        bool endless;           // noise without end instead of a tail
        bool identified;
        std::size_t sent;
    };
    const Case cases[] = {
        {"a long tail, then the answer", reply.size(), 7, true, false, true, 1},
        {"a short tail, then the answer", 20, 7, true, false, true, 1},
        {"a long tail, the ID lost: asked again", reply.size(), 7, false, false, true, 2},
        {"a port that never falls silent", 0, 7, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost h;
        CSimulatedClock t;
        CCom session(h, t);
        CSessionEvents seen(session);
        // Keeps the last tailBytes bytes of the reply; the long-tail rows keep all of it.
        std::string toCome = reply.substr(reply.size() - c.tailBytes);
        int asked = 0;
        // What the unit answers: queued behind what it is still sending.
        h.comm.device = [&](const std::string& sent) {
            // The answer is appended behind whatever tail is left. When the first ID is lost, only
            // the second and later get one.
            if (sent == "ID\r" && (++asked > 1 || c.firstIdAnswered))
                toCome += kIdAnswer;
            return std::string();
        };
        session.Connect("3");
        const qint64 start = t.NowMs();
        // Bounded: a minute of simulated time at most.
        while (session.Identifying() && t.NowMs() - start < 60000) {
            // The endless row feeds seven '~' bytes every 20 ms, so the port never falls silent.
            const std::string piece =
                c.endless ? std::string(c.perPiece, '~') : toCome.substr(0, c.perPiece);
            toCome.erase(0, piece.size());
            if (!piece.empty())
                h.comm.Deliver(piece);
            t.Advance(20);
        }
        ASSERT_FALSE(session.Identifying());
        EXPECT_EQ(seen.last.outcome == ConnectResult::Identified, c.identified);
        if (c.endless) {
            // Even with endless noise, identification ends within kIdentifyLongestMs plus one wait
            // for each attempt and one more, having sent exactly kIdentifyAttempts IDs.
            EXPECT_LE(t.NowMs() - start,
                      CCom::kIdentifyLongestMs +
                          (CCom::kIdentifyAttempts + 1) * CCom::kIdentifyWaitMs);
            EXPECT_EQ(h.comm.sent, std::vector<std::string>(CCom::kIdentifyAttempts, "ID\r"));
        } else {
            EXPECT_EQ(h.comm.sent, std::vector<std::string>(c.sent, "ID\r"));
            // The earlier reply is nobody's: not taken for this unit's first.
            EXPECT_EQ(seen.Count("reply"), 0);
        }
    }
}

// Noise cut into "replies" changed the serial number 232 times a second, and
// each change was an event of its own. Another unit is told at most once a
// tick; a serial number that keeps changing is told as one burst (or once a
// minute while it lasts), with every change counted.
TEST(SerialChanges, AnotherUnitOnceAndAGarbledLineAsABurst) {
    auto fragment = [](const std::string& serial) {
        // Serial Number padded to 20 characters, then the serial and the prompt: one complete
        // reply that carries only a serial.
        std::string keyword = "Serial Number";
        keyword.resize(20, ' ');
        return keyword + serial + "\r\n\r\nVKR>";
    };
    auto fragments = [&](const std::string& prefix) {
        std::string text;
        // Forty such replies, with serials prefix0 to prefix39, all in one answer.
        for (int i = 0; i < 40; ++i)
            text += fragment(prefix + std::to_string(i));
        return text;
    };
    struct Case {
        const char* name;
        std::function<std::string(int tick)> answer; // to the tick's DIAG
        int ticks;
        std::vector<std::pair<std::string, std::string>> changed;
        int garbledChanges;
        int mostGarbledSignals;
    };
    // Forty serials in one tick, between SN-1 before and after, make 1 + 39 + 1 = 41 changes. In
    // the noise row, 180 ticks of 40 serials give 7200 serials and 7199 changes, since the first
    // has none before it. They are told in at most four signals.
    const Case cases[] = {
        {"another unit from the sixth tick",
         [&](int tick) { return fragment(tick < 5 ? "SN-1" : "SN-2"); },
         30,
         {{"SN-1", "SN-2"}},
         0,
         0},
        {"forty serial numbers within one tick, then the unit again",
         [&](int tick) { return tick == 3 ? fragments("X-") : fragment("SN-1"); },
         30,
         {},
         41,
         1},
        {"three minutes of noise, then silence",
         [&](int tick) {
             return tick < 180 ? fragments("N" + std::to_string(tick) + "-") : std::string();
         },
         200,
         {},
         180 * 40 - 1,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost host;
        CSimulatedClock time;
        CCom com(host, time);
        int tick = 0;
        host.comm.device = [&](const std::string& sent) {
            // Only DIAG answers advance tick, so tick counts answered polls and not IDs.
            return sent == "ID\r" ? std::string(kIdAnswer) : c.answer(tick++);
        };
        std::vector<std::pair<std::string, std::string>> changed;
        QObject::connect(&com, &CCom::unitChanged, [&](const QString& former, const QString& now) {
            changed.emplace_back(former.toStdString(), now.toStdString());
        });
        std::vector<std::pair<int, qint64>> garbled;
        QObject::connect(&com, &CCom::identityGarbled,
                         [&](int changes, qint64 spanMs) { garbled.emplace_back(changes, spanMs); });
        int polls = 0;
        std::size_t toldBefore = 0;
        std::size_t mostToldInATick = 0;
        // At each poll, the change and garbled signals since the previous poll are counted; more
        // than one within a tick fails below.
        QObject::connect(&com, &CCom::polled, [&](const UnitStatus&, bool) {
            ++polls;
            const std::size_t told = changed.size() + garbled.size();
            mostToldInATick = std::max(mostToldInATick, told - toldBefore);
            toldBefore = told;
        });
        com.Connect("3");
        ASSERT_TRUE(time.RunUntil([&] { return com.Online(); }));
        // Allows up to an hour of simulated time for the ticks to come.
        ASSERT_TRUE(time.RunUntil([&] { return polls >= c.ticks; }, 3600 * 1000));
        com.Disconnect();

        EXPECT_EQ(changed, c.changed);
        EXPECT_LE(mostToldInATick, 1u);
        int told = 0;
        for (const auto& [changes, spanMs] : garbled) {
            told += changes;
            EXPECT_LE(spanMs, CCom::kIdentityReportMs);
        }
        EXPECT_EQ(told, c.garbledChanges);
        EXPECT_LE(static_cast<int>(garbled.size()), c.mostGarbledSignals);
        EXPECT_EQ(garbled.empty(), c.garbledChanges == 0);
    }
    // The count gets a thousands separator, and 4200 ms is written as 5 s.
    EXPECT_EQ(IdentityGarbledText(1200, 4200),
              "the unit's identity changed 1,200 times in 5 s: the line is garbled");
}

// A unit that sends on at once after its identification answer has begun
// its next reply while the session still identifies: those bytes are the
// reply's first line, not part of the answer to throw away.
TEST(Identification, AReplyBegunDuringTheIdentificationKeepsItsFirstLine) {
    const std::string reply = WorkedExampleWithPrompt();
    // Splits after the first byte, after the second, at the Serial Number line, and one byte
    // before the end.
    const std::size_t splits[] = {1, 2, reply.find("Serial Number"), reply.size() - 1};
    for (const std::size_t split : splits) {
        SCOPED_TRACE(split);
        CFakeHost host;
        CSimulatedClock time;
        CCom com(host, time);
        host.comm.device = [&](const std::string& sent) {
            // The ID answer comes with the start of the next reply behind it in the same read; the
            // rest arrives later by notification.
            return sent == "ID\r" ? kIdAnswer + reply.substr(0, split) : std::string();
        };
        std::vector<UnitStatus> replies;
        QObject::connect(&com, &CCom::replyCompleted,
                         [&](const UnitStatus& s) { replies.push_back(s); });
        com.Connect("3");
        ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
        ASSERT_TRUE(com.Online());
        host.comm.Deliver(reply.substr(split));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], ParseReply(WorkedExampleReply()));
    }
}

// A loopback plug (or a modem) sends back what it is sent: the session says
// so instead of "no unit" alone or "Connecting" for as long as it echoes.
TEST(Echo, APortThatSendsBackWhatItIsSentIsNamed) {
    {
        SCOPED_TRACE("a loopback plug from the start");
        CFakeHost host;
        CSimulatedClock time;
        CCom com(host, time);
        CSessionEvents events(com);
        // Sending back every string, ID included, leaves no unit, and the failure lines add
        // kEchoingPort to the plain message.
        host.comm.device = [](const std::string& sent) { return sent; };
        const ConnectResult result = ConnectAndWait(time, com, events);
        EXPECT_EQ(result.outcome, ConnectResult::NoUnit);
        EXPECT_EQ(ConnectFailureLines(result),
                  (std::vector<std::string>{"No VKR unit found!", kEchoingPort}));
    }
    struct Case {
        const char* name;
        std::function<std::string(const std::string& sent)> answer; // to DIAG
        bool echoing;
    };
    // Only a full echo, with or without a line feed, counts as echoing. Part of the string, an
    // echo followed by a real reply, or silence does not.
    const Case cases[] = {
        {"echoes after identifying", [](const std::string& sent) { return sent; }, true},
        {"echoes with a line feed after each", [](const std::string& sent) { return sent + "\n"; },
         true},
        {"sends back a part of it", [](const std::string& sent) { return sent.substr(0, 2); },
         false},
        {"echoes and answers",
         [](const std::string& sent) { return sent + "\n" + WorkedExampleWithPrompt(); }, false},
        {"silent", [](const std::string&) { return std::string(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost host;
        CSimulatedClock time;
        CCom com(host, time);
        CSessionEvents events(com);
        host.comm.device = [&](const std::string& sent) {
            return sent == "ID\r" ? std::string(kIdAnswer) : c.answer(sent);
        };
        std::vector<bool> told;
        QObject::connect(&com, &CCom::echoingChanged, [&](bool on) { told.push_back(on); });
        ASSERT_EQ(ConnectAndWait(time, com, events).outcome, ConnectResult::Identified);
        // Five poll periods of DIAG polls for the echo to show or not.
        for (int i = 0; i < 5; ++i)
            time.Advance(CCom::kPollPeriodMs);
        EXPECT_EQ(com.Echoing(), c.echoing);
        EXPECT_EQ(told, c.echoing ? std::vector<bool>{true} : std::vector<bool>{});
        if (!c.echoing)
            continue;
        // A whole reply ends it; so does closing the port.
        host.comm.device = [](const std::string&) { return WorkedExampleWithPrompt(); };
        time.Advance(CCom::kPollPeriodMs);
        time.Advance(CCom::kPollPeriodMs);
        EXPECT_FALSE(com.Echoing());
        host.comm.device = [&](const std::string& sent) { return sent; };
        time.Advance(CCom::kPollPeriodMs);
        time.Advance(CCom::kPollPeriodMs);
        EXPECT_TRUE(com.Echoing());
        com.Disconnect();
        EXPECT_FALSE(com.Echoing());
        EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
    }
}

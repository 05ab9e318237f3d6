#include "CCom.h"
#include "FakeHost.h"

#include <gtest/gtest.h>

namespace {

// A controller on a fake control whose clock moves only when Connect sleeps.
class LinkControllerTest : public ::testing::Test {
  protected:
    CFakeHost host;
    CCom com{host};
    int clockMs = 0;
    std::vector<int> sendTimes;

    void SetUp() override {
        com.sleepMs = [this](int ms) { clockMs += ms; };
        com.connection.port = "3";
        host.comm.device = [this](const std::string& sent) {
            sendTimes.push_back(clockMs);
            return sent == "ID\r" ? std::string("\r\nVKR_TOOL_1.0\r\n\r\nVKR>") : std::string();
        };
    }

    std::vector<std::string> SentCommands() const { return host.comm.sent; }
};

} // namespace

TEST_F(LinkControllerTest, StartsOffline) {
    EXPECT_EQ(com.connection.flags, LINK_OFFLINE);
    EXPECT_EQ(com.linkState, LINK_STATE_OFFLINE);
    EXPECT_EQ(com.unitStatus, UnitStatus{});
    EXPECT_FALSE(com.replyComplete);
    EXPECT_EQ(com.snmDivisor, 1u);
    EXPECT_EQ(com.ethDivisor, 1u);
    EXPECT_TRUE(com.snmHistory.empty() && com.ethHistory.empty() && com.lffHistory.empty());
    EXPECT_FALSE(com.homePageActive || com.dslPageActive || com.ethPageActive ||
                 com.snmPageActive || com.ethGraphPageActive || com.calculatorPageActive);
    EXPECT_EQ(com.statusPanel, &host);
    CFakeHost fresh;
    EXPECT_EQ(CCom(fresh).connection.port, "_");
}

TEST_F(LinkControllerTest, ConnectIdentifiesTheUnit) {
    ASSERT_TRUE(com.Connect());
    EXPECT_EQ(com.connection.flags, LINK_PORT_OPEN | LINK_ONLINE);
    EXPECT_EQ(com.linkState, LINK_STATE_CONNECTING);
    EXPECT_EQ(host.comm.commPort, 3);
    EXPECT_TRUE(host.comm.portOpen);
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
    EXPECT_EQ(host.comm.rThreshold, 1);
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"ID\r"}));
    const std::vector<std::string> order(host.comm.calls.begin(), host.comm.calls.begin() + 4);
    EXPECT_EQ(order, (std::vector<std::string>{"CommPort=3", "PortOpen=1", "Settings=115200,N,8,1",
                                               "RThreshold=1"}));
    EXPECT_EQ(host.events, (std::vector<std::string>{"status", "status"}));
}

TEST_F(LinkControllerTest, IdentificationAnywhereInTheReadCounts) {
    host.comm.device = [](const std::string& sent) {
        return sent + "\nVKR_TOOL_1.0 ready\r\nVKR>";
    };
    EXPECT_TRUE(com.Connect());
}

TEST_F(LinkControllerTest, UnitAnsweringOnTheSecondAttempt) {
    int asked = 0;
    host.comm.device = [&](const std::string&) {
        return ++asked == 2 ? std::string("VKR_TOOL_1.0") : std::string("garbage");
    };
    EXPECT_TRUE(com.Connect());
    EXPECT_EQ(asked, 2);
}

TEST_F(LinkControllerTest, AnAnswerSplitAcrossAttemptsIsRecognised) {
    struct Case {
        const char* name;
        std::vector<std::string> reads; // what each attempt's read brings
        bool identified;
        std::size_t sent;
    };
    const Case cases[] = {
        {"split over the first two reads", {"\r\nVKR_TO", "OL_1.0\r\n", ""}, true, 2},
        {"split over the last two reads", {"", "\r\nVKR_TOOL_", "1.0\r\n"}, true, 3},
        {"a byte per read is still too little", {"V", "K", "R"}, false, 3},
        {"pieces that never make the answer", {"VKR_TO", "xOL_1.0", ""}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost fresh;
        CCom controller(fresh);
        controller.sleepMs = [](int) {};
        controller.connection.port = "3";
        std::size_t asked = 0;
        fresh.comm.device = [&](const std::string&) { return c.reads.at(asked++); };
        EXPECT_EQ(controller.Connect(), c.identified);
        EXPECT_EQ(fresh.comm.sent, std::vector<std::string>(c.sent, "ID\r"));
    }
}

TEST_F(LinkControllerTest, SilentUnitGetsThreeTriesThenOffline) {
    host.comm.device = [this](const std::string&) {
        sendTimes.push_back(clockMs);
        return std::string();
    };
    com.linkState = LINK_STATE_ONLINE;
    EXPECT_FALSE(com.Connect());
    EXPECT_EQ(SentCommands(), (std::vector<std::string>(3, "ID\r")));
    EXPECT_EQ(sendTimes, (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(clockMs, 300);
    EXPECT_FALSE(host.comm.portOpen);
    EXPECT_EQ(host.comm.calls.back(), "PortOpen=0");
    EXPECT_EQ(com.connection.flags, LINK_OFFLINE);
    EXPECT_EQ(com.linkState, LINK_STATE_OFFLINE);
    EXPECT_EQ(host.events.back(), "status");
}

TEST_F(LinkControllerTest, PortThatDoesNotOpen) {
    struct Case {
        const char* name;
        bool rejectPort;
        bool openFails;
    };
    for (const Case& c : {Case{"open fails", false, true}, Case{"number rejected", true, false}}) {
        SCOPED_TRACE(c.name);
        CFakeHost h;
        CCom controller(h);
        controller.linkState = LINK_STATE_ERROR;
        h.comm.rejectPort = c.rejectPort;
        h.comm.openFails = c.openFails;
        EXPECT_FALSE(controller.Connect());
        EXPECT_EQ(controller.connection.flags, LINK_OPEN_FAILED);
        EXPECT_EQ(controller.linkState, LINK_STATE_ERROR);
        EXPECT_TRUE(h.events.empty());
        EXPECT_TRUE(h.comm.sent.empty());
    }
}

TEST_F(LinkControllerTest, PortNumberIsTheLeadingInteger) {
    const std::pair<const char*, int> cases[] = {{"12abc", 12}, {"_", 0}, {" 7", 7}};
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        com.connection.port = text;
        com.Connect();
        EXPECT_EQ(host.comm.commPort, number);
        com.Disconnect();
    }
}

TEST_F(LinkControllerTest, RejectedSettingsDoNotStopTheConnect) {
    host.comm.rejectSettings = true;
    EXPECT_TRUE(com.Connect());
}

TEST_F(LinkControllerTest, SecondConnectionAppliesTheSameSettings) {
    ASSERT_TRUE(com.Connect());
    com.Disconnect();
    host.comm.settings.clear();
    ASSERT_TRUE(com.Connect());
    EXPECT_EQ(host.comm.settings, "115200,N,8,1");
}

TEST_F(LinkControllerTest, SendWaitsForAnEmptyOutputBuffer) {
    ASSERT_TRUE(com.Connect());
    host.comm.sent.clear();
    host.comm.outBufferCount = 3;
    EXPECT_FALSE(com.Send("DIAG\r"));
    EXPECT_TRUE(host.comm.sent.empty());
    EXPECT_EQ(com.connection.flags, LINK_PORT_OPEN | LINK_ONLINE);
    host.comm.outBufferCount = 0;
    EXPECT_TRUE(com.Send("DIAG\r"));
    EXPECT_EQ(host.comm.sent, (std::vector<std::string>{"DIAG\r"}));
}

TEST_F(LinkControllerTest, FailingControlDropsTheLink) {
    struct Case {
        const char* name;
        bool CFakeComm::*failure;
        bool send;
    };
    const Case cases[] = {
        {"Output", &CFakeComm::outputFails, true},
        {"OutBufferCount", &CFakeComm::outBufferCountFails, true},
        {"Input", &CFakeComm::inputFails, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost h;
        CCom controller(h);
        controller.sleepMs = [](int) {};
        h.comm.device = [](const std::string&) { return std::string("VKR_TOOL_1.0"); };
        ASSERT_TRUE(controller.Connect());
        controller.dslPageActive = true;
        controller.busy = true;
        h.events.clear();
        h.comm.*c.failure = true;
        h.comm.closeFails = true;
        if (c.send)
            EXPECT_FALSE(controller.Send("DIAG\r"));
        else
            EXPECT_EQ(controller.Read(), "");
        EXPECT_EQ(controller.connection.flags, LINK_OFFLINE);
        EXPECT_EQ(controller.linkState, LINK_STATE_OFFLINE);
        EXPECT_FALSE(controller.busy);
        EXPECT_EQ(h.events, (std::vector<std::string>{"status", "refresh:Dsl", "home"}));
    }
}

TEST_F(LinkControllerTest, ControlFailingDuringIdentificationEndsOffline) {
    host.comm.device = [this](const std::string&) {
        host.comm.inputFails = true;
        return std::string();
    };
    EXPECT_FALSE(com.Connect());
    EXPECT_EQ(com.connection.flags, LINK_OFFLINE);
    EXPECT_EQ(com.linkState, LINK_STATE_OFFLINE);
    EXPECT_EQ(host.comm.sent.size(), 1u);
}

TEST_F(LinkControllerTest, DisconnectWithThePortClosedLeavesTheControlAlone) {
    com.homePageActive = true;
    com.busy = true;
    com.unitStatus.unit = "kept";
    EXPECT_TRUE(com.Disconnect());
    EXPECT_TRUE(host.comm.calls.empty());
    EXPECT_EQ(com.connection.flags, LINK_OFFLINE);
    EXPECT_EQ(com.unitStatus.unit, "kept");
    EXPECT_FALSE(com.busy);
    EXPECT_EQ(host.events, (std::vector<std::string>{"status", "refresh:Home", "home"}));
}

TEST_F(LinkControllerTest, RefreshActivePageCallsTheFirstFlaggedPageOnly) {
    struct Case {
        bool CCom::*flag;
        const char* expected;
    };
    const Case cases[] = {
        {&CCom::homePageActive, "refresh:Home"},         {&CCom::dslPageActive, "refresh:Dsl"},
        {&CCom::ethPageActive, "refresh:Eth"},           {&CCom::snmPageActive, "refresh:Snm"},
        {&CCom::ethGraphPageActive, "refresh:EthGraph"}, {&CCom::calculatorPageActive, nullptr},
    };
    for (const Case& c : cases) {
        CFakeHost h;
        CCom controller(h);
        controller.*c.flag = true;
        controller.RefreshActivePage();
        if (c.expected)
            EXPECT_EQ(h.events, (std::vector<std::string>{c.expected}));
        else
            EXPECT_TRUE(h.events.empty());
    }
    CFakeHost h;
    CCom controller(h);
    controller.ethPageActive = controller.snmPageActive = true;
    controller.RefreshActivePage();
    EXPECT_EQ(h.events, (std::vector<std::string>{"refresh:Eth"}));
}

TEST(LinkControllerInstance, IsOneObjectForTheProcess) {
    static CFakeHost first; // the instance outlives the test
    static CFakeHost second;
    CCom& a = CCom::GetInstance(&first);
    CCom& b = CCom::GetInstance(&second);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&a.comm, &first.comm);
    EXPECT_EQ(a.statusPanel, &first);
}

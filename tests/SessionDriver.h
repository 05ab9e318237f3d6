#pragma once

#include "CCom.h"
#include "EventLoop.h"
#include "FakeHost.h"
#include "SimulatedClock.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// A session on a fake control that a test fills the way a unit would: by
// replies and poll ticks.
class CSessionDriver {
  public:
    CFakeHost host;
    CSimulatedClock time;
    CCom com{host, time};

    // Identifies the fake unit; the test runs the ticks itself.
    void Connect() {
        host.comm.device = [](const std::string& sent) {
            return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
        };
        com.SetPollPeriod(24 * 3600 * 1000);
        com.Connect("1");
        ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
        ASSERT_TRUE(com.Online());
    }

    // A reply with the given fields, keyword and value, as the unit sends it.
    static std::string Reply(const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string text;
        for (auto [keyword, value] : fields) {
            keyword.resize(20, ' ');
            text += keyword + value + "\r\n";
        }
        return text + "\r\n\r\nVKR>";
    }

    // A reply arrives and is shown, without a tick.
    void Arrives(const std::vector<std::pair<std::string, std::string>>& fields) {
        host.comm.Deliver(Reply(fields));
    }
    // A reply arrives and a tick samples it.
    void Sample(const std::vector<std::pair<std::string, std::string>>& fields) {
        Arrives(fields);
        com.PollTick();
    }
};

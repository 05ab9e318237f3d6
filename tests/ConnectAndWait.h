#pragma once

#include "EventLoop.h"
#include "HeadlessLink.h"

#include <gtest/gtest.h>

// Connects and runs the event loop until the identification has ended; the
// way a test waits for what the program itself only reacts to.
inline ConnectResult ConnectAndWait(CHeadlessLink& link, int port,
                                    int periodMs = CCom::kPollPeriodMs) {
    ConnectResult result;
    bool finished = false;
    const auto connection =
        QObject::connect(&link.Com(), &CCom::connectFinished, [&](const ConnectResult& r) {
            result = r;
            finished = true;
        });
    link.Connect(port, periodMs);
    // Identification takes three tries 100 ms apart; far more means it hung.
    EXPECT_TRUE(WaitFor([&] { return finished; })) << "the identification never ended";
    QObject::disconnect(connection);
    return result;
}

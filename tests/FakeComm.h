#pragma once

#include "CMSComm.h"

#include <functional>
#include <string>
#include <vector>

// An in-memory serial control. Records every property call, answers what
// the test scripts, and fails on demand.
class CFakeComm final : public CMSComm {
  public:
    void SetCommPort(int port) override;
    void SetPortOpen(bool open) override;
    void SetSettings(const std::string& settings) override;
    void SetRThreshold(int threshold) override;
    int GetOutBufferCount() override;
    void SetOutput(const std::string& text) override;
    std::string GetInput() override;
    int GetCommEvent() override;

    // Makes `text` arrive and raises the receive notification.
    void Deliver(const std::string& text);

    // Scripted behaviour.
    bool rejectPort = false;
    bool openFails = false;
    std::string openError = "open failed"; // what a failed open says
    bool closeFails = false;
    bool rejectSettings = false;
    bool outBufferCountFails = false;
    bool outputFails = false;
    bool inputFails = false;
    int outBufferCount = 0;
    int commEvent = comEvReceive;
    // The device's answer to each output; it arrives before the next read.
    std::function<std::string(const std::string& sent)> device;

    // What happened.
    std::vector<std::string> calls;
    std::vector<std::string> sent;
    std::string pendingInput;
    bool portOpen = false;
    int commPort = 0;
    int rThreshold = 0;
    std::string settings;
};

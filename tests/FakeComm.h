#pragma once

#include "CMSComm.h"

#include <functional>
#include <string>
#include <vector>

// An in-memory serial transport. Records every operation (under the names
// the tests have always checked), answers what the test scripts, and fails on
// demand.
class CFakeComm final : public CMSComm {
    Q_OBJECT
  public:
    // The kind of notification that brings received bytes.
    static constexpr int comEvReceive = 2;

    bool SelectPort(int port) override;                       // "CommPort=<n>"
    bool Open() override;                                     // "PortOpen=1"
    bool Close() override;                                    // "PortOpen=0"
    bool ApplySettings(const std::string& settings) override; // "Settings=<s>"
    bool StartReceiving() override;                           // "RThreshold=1"
    std::optional<qint64> PendingOutput() override;           // "OutBufferCount"
    bool Write(const std::string& text) override;             // "Output=<text>"

    // Makes `text` arrive and notifies: a receive notification hands out
    // everything waiting; any other kind leaves it waiting.
    void Deliver(const std::string& text);

    // Scripted behaviour.
    bool rejectPort = false;
    bool openFails = false;
    std::string openError = "open failed"; // what a failed open says
    bool closeFails = false;
    bool rejectSettings = false;
    bool outBufferCountFails = false;
    bool outputFails = false;
    // The device fails at the next notification: its bytes are not handed out.
    bool inputFails = false;
    int outBufferCount = 0;
    int commEvent = comEvReceive;
    // The device's answer to each write; it arrives, by a notification of
    // its own, before the write returns.
    std::function<std::string(const std::string& sent)> device;

    // What happened.
    std::vector<std::string> calls;
    std::vector<std::string> sent;
    std::string pendingInput; // arrived, not yet handed out
    bool portOpen = false;
    int commPort = 0;
    int rThreshold = 0;
    std::string settings;

  private:
    bool Fail(ControlOp op, const char* reason);
    void Notify();
};

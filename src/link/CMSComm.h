#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// A failure of the serial control. Every operation below may throw it.
class CCommError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The serial control: the operations the link needs of a serial port, with
// the semantics of a classic comm control (properties that throw on failure,
// one receive notification callback on the GUI thread).
class CMSComm {
  public:
    static constexpr int comEvReceive = 2;

    virtual ~CMSComm() = default;

    virtual void SetCommPort(int port) = 0;
    virtual void SetPortOpen(bool open) = 0;
    virtual void SetSettings(const std::string& settings) = 0;
    virtual void SetRThreshold(int threshold) = 0;
    virtual int GetOutBufferCount() = 0;
    virtual void SetOutput(const std::string& text) = 0;
    // Everything received so far; removes it from the control. A received
    // NUL ends the text of that read.
    virtual std::string GetInput() = 0;
    virtual int GetCommEvent() = 0;

    // Raised for every communication event of the open port.
    std::function<void()> onComm;
    // Who set onComm: only that object clears it again.
    const void* onCommOwner = nullptr;
};

#include "FakeComm.h"

void CFakeComm::SetCommPort(int port) {
    calls.push_back("CommPort=" + std::to_string(port));
    if (rejectPort)
        throw CCommError("invalid port");
    commPort = port;
}

void CFakeComm::SetPortOpen(bool open) {
    calls.push_back(open ? "PortOpen=1" : "PortOpen=0");
    if (open && openFails)
        throw CCommError(openError);
    if (!open && closeFails)
        throw CCommError("close failed");
    portOpen = open;
}

void CFakeComm::SetSettings(const std::string& s) {
    calls.push_back("Settings=" + s);
    if (rejectSettings)
        throw CCommError("invalid settings");
    settings = s;
}

void CFakeComm::SetRThreshold(int threshold) {
    calls.push_back("RThreshold=" + std::to_string(threshold));
    rThreshold = threshold;
}

int CFakeComm::GetOutBufferCount() {
    calls.push_back("OutBufferCount");
    if (outBufferCountFails)
        throw CCommError("out buffer count failed");
    return outBufferCount;
}

void CFakeComm::SetOutput(const std::string& text) {
    calls.push_back("Output=" + text);
    if (outputFails)
        throw CCommError("output failed");
    sent.push_back(text);
    if (device)
        pendingInput += device(text);
}

std::string CFakeComm::GetInput() {
    calls.push_back("Input");
    if (inputFails)
        throw CCommError("input failed");
    std::string text = pendingInput.substr(0, pendingInput.find('\0'));
    pendingInput.clear();
    return text;
}

int CFakeComm::GetCommEvent() {
    return commEvent;
}

void CFakeComm::Deliver(const std::string& text) {
    pendingInput += text;
    if (onComm)
        onComm();
}

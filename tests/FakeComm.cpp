/*
 * A scripted serial transport for tests. Each operation first appends its name to `calls`, then
 * either fails, emitting failed with the op and a reason and returning false, or updates the
 * fake's state. When `device` is set, Write appends the device's answer to pendingInput and Notify
 * may hand it out through bytesReceived before Write returns.
 */
#include "FakeComm.h"

bool CFakeComm::Fail(ControlOp op, const char* reason) {
    emit failed(op, QString::fromUtf8(reason));
    return false;
}

bool CFakeComm::SelectPort(int port) {
    // The call is recorded before the check, so a refused call still shows in `calls`.
    calls.push_back("CommPort=" + std::to_string(port));
    if (rejectPort)
        return Fail(ControlOp::SelectPort, "invalid port");
    commPort = port;
    return true;
}

bool CFakeComm::Open() {
    calls.push_back("PortOpen=1");
    if (openFails)
        return Fail(ControlOp::Open, openError.c_str());
    portOpen = true;
    return true;
}

bool CFakeComm::Close() {
    calls.push_back("PortOpen=0");
    if (closeFails)
        return Fail(ControlOp::Close, "close failed");
    portOpen = false;
    return true;
}

bool CFakeComm::ApplySettings(const std::string& s) {
    calls.push_back("Settings=" + s);
    if (rejectSettings)
        return Fail(ControlOp::Settings, "invalid settings");
    settings = s;
    return true;
}

bool CFakeComm::StartReceiving() {
    calls.push_back("RThreshold=1");
    rThreshold = 1;
    return true;
}

std::optional<qint64> CFakeComm::PendingOutput() {
    calls.push_back("OutBufferCount");
    // The caller tells this failure apart by getting an empty result instead of a count.
    if (outBufferCountFails) {
        Fail(ControlOp::OutCount, "out buffer count failed");
        return std::nullopt;
    }
    return outBufferCount;
}

bool CFakeComm::Write(const std::string& text) {
    calls.push_back("Output=" + text);
    if (outputFails)
        return Fail(ControlOp::Output, "output failed");
    sent.push_back(text);
    if (device) {
        pendingInput += device(text);
        Notify();
    }
    return true;
}

void CFakeComm::Deliver(const std::string& text) {
    pendingInput += text;
    Notify();
}

void CFakeComm::Notify() {
    if (inputFails) {
        Fail(ControlOp::Input, "input failed");
        return;
    }
    // Any other event kind fails and leaves the bytes in pendingInput for a later notification.
    if (commEvent != comEvReceive) {
        Fail(ControlOp::Event, "not a receive notification");
        return;
    }
    if (pendingInput.empty())
        return;
    const QByteArray bytes = QByteArray::fromStdString(pendingInput);
    // The buffer is cleared before the emit, so input a connected slot causes through Write starts
    // a fresh batch and is not dropped.
    pendingInput.clear();
    emit bytesReceived(bytes);
}

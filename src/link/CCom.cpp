#include "CCom.h"

#include "LeadingInt.h"

#include <chrono>
#include <thread>

CCom& CCom::GetInstance(CLinkHost* host) {
    // Never destroyed: pages and the status panel may reach it until exit.
    static CCom* instance = new CCom(*host);
    return *instance;
}

CCom::CCom(CLinkHost& host)
    : comm(host.Comm()),
      sleepMs([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      host(host) {
    statusPanel = host.CreateStatusPanel();
    busy = false;
    connection.flags = LINK_OFFLINE;
    connection.baudRate = "115200";
    connection.parity = "N";
    connection.port = "_";
    connection.stopBits = "1";
    connection.dataBits = "8";
    linkState = LINK_STATE_OFFLINE;
    ResetStatus();
}

void CCom::ResetStatus() {
    unitStatus.Reset();
    replyComplete = false;
}

void CCom::UpdateStatus() {
    if (statusPanel)
        statusPanel->UpdateStatus();
}

bool CCom::ApplySettings() {
    try {
        comm.SetSettings(connection.SettingsString());
        return true;
    } catch (const CCommError&) {
        return false;
    }
}

void CCom::EnumeratePorts(PortList& list) {
    ::EnumeratePorts(host.OsServices(), searchPortsSetting, numberOfPortsSetting, list);
}

void CCom::ListUsbPorts(PortList& list) {
    ::ListUsbPorts(host.OsServices(), list);
}

bool CCom::Connect() {
    try {
        comm.SetCommPort(LeadingInt(connection.port));
        comm.SetPortOpen(true);
    } catch (const CCommError&) {
        connection.flags = LINK_OPEN_FAILED;
        return false;
    }
    connection.flags = LINK_PORT_OPEN;
    ApplySettings();
    linkState = LINK_STATE_CONNECTING;
    UpdateStatus();

    bool identified = false;
    try {
        comm.SetRThreshold(1);
        // Everything read so far: a slow adapter may split the answer
        // across the reads of two attempts.
        std::string seen;
        for (int attempt = 0; attempt < kIdentifyAttempts && !identified; ++attempt) {
            Send("ID\r");
            sleepMs(kIdentifyWaitMs);
            seen += Read();
            // A failing control has dropped the link inside Send or Read.
            if (!(connection.flags & LINK_PORT_OPEN))
                break;
            identified = seen.find("VKR_TOOL_1.0") != std::string::npos;
        }
    } catch (const CCommError&) {
        identified = false;
    }

    if (identified) {
        connection.flags = LINK_PORT_OPEN | LINK_ONLINE;
        linkState = LINK_STATE_CONNECTING;
        UpdateStatus();
        return true;
    }
    if (connection.flags & LINK_PORT_OPEN) {
        try {
            comm.SetPortOpen(false);
        } catch (const CCommError&) {
        }
    }
    connection.flags = LINK_OFFLINE;
    linkState = LINK_STATE_OFFLINE;
    UpdateStatus();
    return false;
}

bool CCom::Send(const std::string& text) {
    try {
        if (comm.GetOutBufferCount() != 0)
            return false;
        comm.SetOutput(text);
        return true;
    } catch (const CCommError&) {
        Disconnect();
        return false;
    }
}

std::string CCom::Read() {
    try {
        return comm.GetInput();
    } catch (const CCommError&) {
        Disconnect();
        return {};
    }
}

bool CCom::Disconnect() {
    if (connection.flags & LINK_PORT_OPEN) {
        try {
            comm.SetPortOpen(false);
        } catch (const CCommError&) {
            // Closing a port that already failed; the link drops all the same.
        }
    }
    linkState = LINK_STATE_OFFLINE;
    UpdateStatus();
    connection.flags = LINK_OFFLINE;
    RefreshActivePage();
    host.ShowHomePage();
    busy = false;
    return true;
}

void CCom::RefreshActivePage() {
    if (homePageActive)
        host.RefreshPage(LinkPage::Home);
    else if (dslPageActive)
        host.RefreshPage(LinkPage::Dsl);
    else if (ethPageActive)
        host.RefreshPage(LinkPage::Eth);
    else if (snmPageActive)
        host.RefreshPage(LinkPage::Snm);
    else if (ethGraphPageActive)
        host.RefreshPage(LinkPage::EthGraph);
}

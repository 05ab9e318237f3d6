#pragma once

#include "CConnection.h"
#include "CMSComm.h"
#include "LinkHost.h"
#include "LogFile.h"
#include "OsServices.h"
#include "UnitStatus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum LinkState : std::int32_t {
    LINK_STATE_OFFLINE = 0,
    LINK_STATE_ONLINE = 1,
    LINK_STATE_CONNECTING = 2,
    LINK_STATE_ERROR = 3,
};

// The link controller: one per process, reached from the main window and
// every page. Owns the connection, the status record, the histories and logs.
class CCom {
  public:
    static constexpr std::size_t kMaxHistory = 299;
    static constexpr int kIdentifyAttempts = 3;
    static constexpr int kIdentifyWaitMs = 100;

    // The process-wide controller; the first call creates it for `host`,
    // later calls ignore their argument.
    static CCom& GetInstance(CLinkHost* host);

    // For tests and tools that need a controller of their own.
    explicit CCom(CLinkHost& host);
    virtual ~CCom() = default;
    CCom(const CCom&) = delete;
    CCom& operator=(const CCom&) = delete;

    bool Connect();
    bool Disconnect();
    bool Send(const std::string& text);
    std::string Read();
    bool ApplySettings();
    void EnumeratePorts(PortList& list);
    void ListUsbPorts(PortList& list);
    void ResetStatus();
    void RefreshActivePage();
    void UpdateStatus();

    std::vector<std::int32_t> snmHistory;
    std::uint32_t snmDivisor = 1;
    std::uint32_t snmCounter = 0;
    std::vector<std::int32_t> ethHistory;
    std::vector<std::int32_t> lffHistory;
    std::uint32_t ethDivisor = 1;
    std::uint32_t ethCounter = 0;
    UnitStatus unitStatus;
    bool replyComplete = false;
    CConnection connection;
    bool busy = false;
    CMSComm& comm;
    std::int32_t tooltipSetting = 1;
    std::int32_t searchPortsSetting = 1;
    std::int32_t numberOfPortsSetting = 31;
    bool snmLogging = false;
    CLogFile snmLogFile;
    bool ethLogging = false;
    CLogFile ethLogFile;
    bool homePageActive = false;
    bool dslPageActive = false;
    bool ethPageActive = false;
    bool snmPageActive = false;
    bool ethGraphPageActive = false;
    bool calculatorPageActive = false;
    CStatusPanelView* statusPanel = nullptr;
    std::int32_t linkState = LINK_STATE_OFFLINE;

    // How Connect waits between its identification attempts; the thread
    // sleeps, no events are handled. Tests replace it.
    std::function<void(int ms)> sleepMs;

  private:
    CLinkHost& host;
};

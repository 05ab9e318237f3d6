#pragma once

#include "Clock.h"
#include "DeviceAccess.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>
#include <vector>

class CPortTable;

// What asking one port who is there found.
struct ProbeResult {
    enum Outcome { Unit, NoAnswer, Busy, Forbidden, Missing, NotTerminal, Failed, Console };
    std::string path;
    Outcome outcome = NoAnswer;
    std::string unit;         // type, for Unit ("" when the unit did not say)
    std::string serialNumber; // for Unit
    std::string reason;       // the system's words, or why the port was skipped
};

// One word for an outcome: "unit", "no answer", "busy", "forbidden", ...
const char* OutcomeWord(ProbeResult::Outcome outcome);

// One line for a person: "/dev/ttyUSB0: VKR-2000, serial 1234", or the
// outcome and its reason ("/dev/ttyUSB1: busy (held by another program)").
std::string DescribeResult(const ProbeResult& result);

// The paths where a unit answered, in the results' order.
std::vector<std::string> UnitPaths(const std::vector<ProbeResult>& results);

// The ports a search asks: every USB port of the table, then the extra
// devices, or with `all` every listed port; each device once.
std::vector<std::string> ProbeCandidates(const CPortTable& table, bool all,
                                         const std::vector<std::string>& extra);

// Asks several ports at once for "ID\r" and, from a port that identifies,
// for its type and serial number. Each port gets `timeoutMs` from the start;
// the kernel's console is never opened. Runs on the event loop.
class CUnitProber final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTimeoutMs = 400;

    explicit CUnitProber(CDeviceSystem& devices = SystemDevices(), QObject* parent = nullptr);
    CUnitProber(CDeviceSystem& devices, CClock& clock, QObject* parent = nullptr);
    ~CUnitProber() override;

    void SetTimeout(int ms) { timeoutMs = ms; }
    // Starts asking; `finished` follows once every port has its result
    // (at once when there is nothing to ask).
    void Start(const std::vector<std::string>& paths);
    bool Running() const { return pending > 0; }
    // In the order the paths were given.
    const std::vector<ProbeResult>& Results() const { return results; }

  signals:
    void finished();

  private:
    struct Probe;
    void OnReadable(std::size_t index);
    void Finish(std::size_t index);

    CDeviceSystem& devices;
    CClock& clock;
    int timeoutMs = kTimeoutMs;
    int pending = 0;
    std::vector<ProbeResult> results;
    std::vector<std::unique_ptr<Probe>> probes;
};

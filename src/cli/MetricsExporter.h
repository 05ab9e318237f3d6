#pragma once

#include "MonitorMetrics.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

class CMetricsServer;
class CPortMetrics;

// The monitor's metrics, served over HTTP from the event loop it is created
// on. Nothing is kept as series: each scrape builds its samples from what
// every port saw last, so a value that is gone cannot linger and a unit that
// names itself needs nothing moved. Updates and scrapes take one lock, so a
// scrape never sees half a record.
class CMetricsExporter {
  public:
    CMetricsExporter();
    ~CMetricsExporter();
    CMetricsExporter(const CMetricsExporter&) = delete;
    CMetricsExporter& operator=(const CMetricsExporter&) = delete;

    // Serves /metrics (and a page linking to it at /) on "ADDR:PORT" (port 0
    // picks a free one). false with a reason when the address cannot be bound.
    bool Listen(const std::string& address, std::string* error);
    // The port it listens on; 0 before Listen.
    int ListeningPort() const;

    // The state of one port; the exporter owns it. Ports are listed in the
    // order they were added.
    CPortMetrics& AddPort(const std::string& port);

    // The text exposition of the monitor's own families, as a scrape returns it.
    std::string Text() const;

  private:
    class Collector;

    std::shared_ptr<Collector> collector;
    std::unique_ptr<CMetricsServer> server;
};

// What one port last saw, as the scrape shows it. Called on the monitor's
// thread only.
class CPortMetrics {
  public:
    CPortMetrics(std::mutex& mutex, std::string port);
    CPortMetrics(const CPortMetrics&) = delete;
    CPortMetrics& operator=(const CPortMetrics&) = delete;

    // A poll period that brought a complete record: vkr_up 1 and its values.
    void Record(const UnitStatus& status);
    // A poll period without one: vkr_up 0, a failure counted, the last
    // record's values withdrawn (they no longer describe the unit).
    void PollFailed();
    // The link dropped: vkr_up 0 and the values withdrawn; nothing counted.
    void LinkDown();
    // --reconnect brought the link back: a unit answered, so the reason the
    // port reached none is no longer true.
    void Reconnected();
    // An attempt reached no unit, for `reason`: shown until a unit answers.
    void ConnectFailed(const std::string& reason);

  private:
    friend class CMetricsExporter;

    struct Latest {
        UnitReading reading;
        DipSwitches switches;
    };

    void Relabel(const UnitIdentity& next);

    std::mutex& mutex;
    const std::string port;
    UnitIdentity identity;
    // Set by the first record: vkr_unit_info is shown from then on.
    bool named = false;
    // The last record while the unit answers; vkr_up is 1 exactly then.
    std::optional<Latest> latest;
    // Counted here rather than in the metrics library's counters: those are
    // bound to one set of labels, and a port's labels change when its unit
    // names itself or another unit is plugged in.
    std::uint64_t polls = 0, failures = 0, reconnects = 0, malformed = 0;
    // DSL drops and resyncs, counted from the last record of this unit that
    // said: its link state and its negotiation count. Kept across polls
    // without a reply, so a drop while the serial link was away still counts.
    double drops = 0, resyncs = 0;
    std::optional<bool> lastDslUp;
    std::optional<double> lastNegotiations;
    std::string errorReason; // "" while there is none

    // The label sets of this port's series as the scrape writes them, kept
    // until the identity changes.
    Labels labels, infoLabels;
};

} // namespace monitor

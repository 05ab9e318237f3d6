#pragma once

#include "MonitorMetrics.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
template <typename T> class Family;
class Registry;
} // namespace prometheus

namespace monitor {

class CMetricsServer;
class CPortMetrics;

// One registry with the monitor's metric families, served over HTTP from the
// event loop it is created on. Updates and scrapes take one lock, so a scrape
// never sees half a record.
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

    // The series of one port; the exporter owns it.
    CPortMetrics& AddPort(const std::string& port);

    // The text exposition of the monitor's own families, as a scrape returns it.
    std::string Text() const;

  private:
    friend class CPortMetrics;
    struct Locked;

    std::shared_ptr<prometheus::Registry> registry;
    std::shared_ptr<Locked> locked;
    std::mutex mutex;
    std::map<std::string, prometheus::Family<prometheus::Gauge>*> gauges;
    std::map<std::string, prometheus::Family<prometheus::Counter>*> counters;
    std::vector<std::unique_ptr<CPortMetrics>> ports;
    std::unique_ptr<CMetricsServer> server;
};

// What the scrape shows of one port. Called on the monitor's thread only.
class CPortMetrics {
  public:
    CPortMetrics(CMetricsExporter& exporter, std::string port);
    ~CPortMetrics();
    CPortMetrics(const CPortMetrics&) = delete;
    CPortMetrics& operator=(const CPortMetrics&) = delete;

    // A poll period that brought a complete record: vkr_up 1 and its values.
    void Record(const UnitStatus& status);
    // A poll period without one: vkr_up 0, a failure counted, the last
    // record's values withdrawn (they no longer describe the unit).
    void PollFailed();
    // The link dropped: vkr_up 0 and the values withdrawn; nothing counted.
    void LinkDown();
    // --reconnect brought the link back.
    void Reconnected();

    const UnitIdentity& Identity() const { return identity; }

  private:
    void Relabel(const UnitIdentity& next);
    void ShowValues(const std::vector<MetricSample>& samples);
    void SetUp(bool up);

    struct Count {
        const char* name;
        std::uint64_t value = 0;
        prometheus::Counter* series = nullptr;
    };

    CMetricsExporter& exporter;
    const std::string port;
    UnitIdentity identity;
    Labels labels;
    prometheus::Gauge* up = nullptr;
    prometheus::Gauge* info = nullptr;
    Labels infoLabels;
    Count polls{"vkr_polls_total"}, failures{"vkr_poll_failures_total"},
        reconnects{"vkr_reconnects_total"};
    // The gauges of the last record, by name and labels.
    std::map<std::pair<std::string, Labels>, prometheus::Gauge*> values;
};

} // namespace monitor

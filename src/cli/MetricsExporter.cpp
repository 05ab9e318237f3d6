#include "MetricsExporter.h"

#include "MetricsServer.h"

#include <prometheus/client_metric.h>
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace monitor {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;

std::vector<ClientMetric::Label> LabelList(const Labels& labels) {
    std::vector<ClientMetric::Label> out;
    out.reserve(labels.size() + 1);
    for (const auto& [name, value] : labels)
        out.push_back({name, value});
    return out;
}

// The labels with one more, in name order as every series writes them.
std::vector<ClientMetric::Label> LabelList(const Labels& labels, const std::string& name,
                                           const std::string& value) {
    std::vector<ClientMetric::Label> out = LabelList(labels);
    auto at = out.begin();
    while (at != out.end() && at->name < name)
        ++at;
    out.insert(at, {name, value});
    return out;
}

ClientMetric Sample(std::vector<ClientMetric::Label> labels, MetricKind kind, double value) {
    ClientMetric metric;
    metric.label = std::move(labels);
    if (kind == MetricKind::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    return metric;
}

} // namespace

// Builds every family from the ports' state at the moment of the scrape.
class CMetricsExporter::Collector final : public prometheus::Collectable {
  public:
    using Fill = std::function<void(const CPortMetrics&, const MetricDoc&, MetricFamily&)>;

    Collector() {
        // The order scrapes have always had: the counters, then the gauges,
        // each as --help lists them.
        for (const MetricKind kind : {MetricKind::Counter, MetricKind::Gauge})
            for (const MetricDoc& doc : kMetricDocs)
                if (doc.kind == kind)
                    families.push_back({&doc, FillOf(doc)});
    }

    std::vector<MetricFamily> Collect() const override {
        std::lock_guard lock(mutex);
        std::vector<MetricFamily> out;
        out.reserve(families.size());
        for (const auto& [doc, fill] : families) {
            MetricFamily family;
            family.metric.reserve(ports.size());
            for (const auto& port : ports)
                fill(*port, *doc, family);
            // A family without a series is left out, as the library does.
            if (family.metric.empty())
                continue;
            family.name = doc->name;
            family.help = doc->help;
            family.type = doc->kind == MetricKind::Counter ? prometheus::MetricType::Counter
                                                           : prometheus::MetricType::Gauge;
            out.push_back(std::move(family));
        }
        return out;
    }

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<CPortMetrics>> ports;

  private:
    // Where each metric's samples come from; a metric --help lists that no
    // port state gives is a mistake caught at start.
    static Fill FillOf(const MetricDoc& doc) {
        auto plain = [](auto value) -> Fill {
            return [value](const CPortMetrics& p, const MetricDoc& d, MetricFamily& f) {
                if (const std::optional<double> v = value(p))
                    f.metric.push_back(Sample(LabelList(p.labels), d.kind, *v));
            };
        };
        const std::string_view name = doc.name;
        if (name == "vkr_polls_total")
            return plain([](const CPortMetrics& p) { return std::optional<double>(p.polls); });
        if (name == "vkr_poll_failures_total")
            return plain([](const CPortMetrics& p) { return std::optional<double>(p.failures); });
        if (name == "vkr_reconnects_total")
            return plain([](const CPortMetrics& p) { return std::optional<double>(p.reconnects); });
        if (name == "vkr_dsl_drops_total")
            return plain([](const CPortMetrics& p) { return std::optional(p.drops); });
        if (name == "vkr_dsl_resyncs_total")
            return plain([](const CPortMetrics& p) { return std::optional(p.resyncs); });
        if (name == "vkr_malformed_replies_total")
            return plain([](const CPortMetrics& p) { return std::optional<double>(p.malformed); });
        if (name == "vkr_up")
            return plain([](const CPortMetrics& p) { return std::optional(p.latest ? 1.0 : 0.0); });
        for (const ReadingGauge& gauge : kReadingGauges)
            if (name == gauge.name)
                return plain([value = gauge.value](const CPortMetrics& p) {
                    return p.latest ? value(p.latest->reading) : std::nullopt;
                });
        if (name == "vkr_dip_switch")
            return [](const CPortMetrics& p, const MetricDoc& d, MetricFamily& f) {
                if (!p.latest)
                    return;
                const DipSwitches& switches = p.latest->switches;
                for (std::size_t i = 0; i < switches.size(); ++i)
                    if (switches[i])
                        f.metric.push_back(Sample(LabelList(p.labels, "switch", SwitchName(i)),
                                                  d.kind, *switches[i] ? 1 : 0));
            };
        if (name == "vkr_unit_info")
            return [](const CPortMetrics& p, const MetricDoc& d, MetricFamily& f) {
                if (p.named)
                    f.metric.push_back(Sample(LabelList(p.infoLabels), d.kind, 1));
            };
        if (name == "vkr_port_error_info")
            return [](const CPortMetrics& p, const MetricDoc& d, MetricFamily& f) {
                if (!p.errorReason.empty())
                    f.metric.push_back(Sample(
                        LabelList({{"port", p.port}, {"reason", p.errorReason}}), d.kind, 1));
            };
        throw std::logic_error(std::string("no port state gives ") + doc.name);
    }

    std::vector<std::pair<const MetricDoc*, Fill>> families;
};

CMetricsExporter::CMetricsExporter() : collector(std::make_shared<Collector>()) {}

CMetricsExporter::~CMetricsExporter() {
    // Stop serving before the ports go away.
    server.reset();
}

bool CMetricsExporter::Listen(const std::string& address, std::string* error) {
    // Served from the event loop rather than the metrics library's thread
    // pool: there, every silent connection held a worker and two of them
    // stopped the scrapes.
    server = std::make_unique<CMetricsServer>([this] { return Text(); }, CMetricsServer::Limits{});
    if (server->Listen(address, error))
        return true;
    server.reset();
    return false;
}

int CMetricsExporter::ListeningPort() const {
    return server ? server->Port() : 0;
}

CPortMetrics& CMetricsExporter::AddPort(const std::string& port) {
    auto added = std::make_unique<CPortMetrics>(collector->mutex, port);
    std::lock_guard lock(collector->mutex);
    collector->ports.push_back(std::move(added));
    return *collector->ports.back();
}

std::string CMetricsExporter::Text() const {
    return prometheus::TextSerializer().Serialize(collector->Collect());
}

CPortMetrics::CPortMetrics(std::mutex& mutex, std::string portName)
    : mutex(mutex), port(std::move(portName)), labels(SeriesLabels(port, identity)),
      infoLabels(InfoLabels(port, identity)) {}

void CPortMetrics::Record(const UnitStatus& status) {
    std::lock_guard lock(mutex);
    Relabel(MergeIdentity(identity, status));
    named = true;
    ++polls;
    latest = Latest{ReadUnit(status), ReadDipSwitches(status.dipSettings)};
    const UnitReading& reading = latest->reading;
    if (!reading.rejected.empty())
        ++malformed;
    if (reading.dslUp) {
        if (lastDslUp == true && !*reading.dslUp)
            ++drops;
        lastDslUp = reading.dslUp;
    }
    if (reading.dslNegotiations) {
        // A lower count is a unit that restarted: a new base, nothing counted.
        if (lastNegotiations && *reading.dslNegotiations > *lastNegotiations)
            resyncs += *reading.dslNegotiations - *lastNegotiations;
        lastNegotiations = reading.dslNegotiations;
    }
    errorReason.clear();
}

void CPortMetrics::PollFailed() {
    std::lock_guard lock(mutex);
    ++polls;
    ++failures;
    latest.reset();
}

void CPortMetrics::LinkDown() {
    std::lock_guard lock(mutex);
    latest.reset();
}

void CPortMetrics::Reconnected() {
    std::lock_guard lock(mutex);
    ++reconnects;
    errorReason.clear();
}

void CPortMetrics::ConnectFailed(const std::string& reason) {
    std::lock_guard lock(mutex);
    errorReason = reason;
}

void CPortMetrics::Relabel(const UnitIdentity& next) {
    if (next == identity)
        return;
    // A unit named for the first time, or another unit on the port: every
    // series of the port carries the new labels from this scrape on, the
    // counters with them.
    identity = next;
    // Another unit's link state and count are no base for this one's.
    lastDslUp.reset();
    lastNegotiations.reset();
    labels = SeriesLabels(port, identity);
    infoLabels = InfoLabels(port, identity);
}

} // namespace monitor

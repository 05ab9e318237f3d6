#include "MetricsExporter.h"

#include "MetricsServer.h"

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <stdexcept>

namespace monitor {

// What the HTTP threads collect: the registry, read under the update lock.
struct CMetricsExporter::Locked final : prometheus::Collectable {
    Locked(std::shared_ptr<prometheus::Registry> registry, std::mutex& mutex)
        : registry(std::move(registry)), mutex(mutex) {}
    std::vector<prometheus::MetricFamily> Collect() const override {
        std::lock_guard lock(mutex);
        return registry->Collect();
    }
    std::shared_ptr<prometheus::Registry> registry;
    std::mutex& mutex;
};

CMetricsExporter::CMetricsExporter()
    : registry(std::make_shared<prometheus::Registry>()),
      locked(std::make_shared<Locked>(registry, mutex)) {
    for (const MetricDoc& doc : kMetricDocs) {
        if (doc.kind == MetricKind::Gauge)
            gauges[doc.name] =
                &prometheus::BuildGauge().Name(doc.name).Help(doc.help).Register(*registry);
        else
            counters[doc.name] =
                &prometheus::BuildCounter().Name(doc.name).Help(doc.help).Register(*registry);
    }
}

CMetricsExporter::~CMetricsExporter() {
    // Stop serving before the series go away.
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
    ports.push_back(std::make_unique<CPortMetrics>(*this, port));
    return *ports.back();
}

std::string CMetricsExporter::Text() const {
    return prometheus::TextSerializer().Serialize(locked->Collect());
}

CPortMetrics::CPortMetrics(CMetricsExporter& exporter, std::string portName)
    : exporter(exporter), port(std::move(portName)), labels(SeriesLabels(port, identity)) {
    std::lock_guard lock(exporter.mutex);
    up = &exporter.gauges.at("vkr_up")->Add(labels);
    up->Set(0);
    for (Count* count : {&polls, &failures, &reconnects})
        count->series = &exporter.counters.at(count->name)->Add(labels);
}

CPortMetrics::~CPortMetrics() = default;

void CPortMetrics::Record(const UnitStatus& status) {
    std::lock_guard lock(exporter.mutex);
    Relabel(MergeIdentity(identity, status));
    ++polls.value;
    polls.series->Increment();
    SetUp(true);
    ShowValues(RecordMetrics(status, labels));
}

void CPortMetrics::PollFailed() {
    std::lock_guard lock(exporter.mutex);
    for (Count* count : {&polls, &failures}) {
        ++count->value;
        count->series->Increment();
    }
    SetUp(false);
    ShowValues({});
}

void CPortMetrics::LinkDown() {
    std::lock_guard lock(exporter.mutex);
    SetUp(false);
    ShowValues({});
}

void CPortMetrics::Reconnected() {
    std::lock_guard lock(exporter.mutex);
    ++reconnects.value;
    reconnects.series->Increment();
}

void CPortMetrics::SetUp(bool isUp) {
    up->Set(isUp ? 1 : 0);
}

void CPortMetrics::Relabel(const UnitIdentity& next) {
    identity = next;
    const Labels nextInfo = InfoLabels(port, identity);
    if (!info || nextInfo != infoLabels) {
        auto& family = *exporter.gauges.at("vkr_unit_info");
        if (info)
            family.Remove(info);
        infoLabels = nextInfo;
        info = &family.Add(infoLabels);
        info->Set(1);
    }
    const Labels nextLabels = SeriesLabels(port, identity);
    if (nextLabels == labels)
        return;
    // A unit named for the first time, or another unit on the port: its
    // series move to the new labels, counters keep counting from where they were.
    ShowValues({});
    auto& upFamily = *exporter.gauges.at("vkr_up");
    const double upValue = up->Value();
    upFamily.Remove(up);
    up = &upFamily.Add(nextLabels);
    up->Set(upValue);
    for (Count* count : {&polls, &failures, &reconnects}) {
        auto& family = *exporter.counters.at(count->name);
        family.Remove(count->series);
        count->series = &family.Add(nextLabels);
        count->series->Increment(static_cast<double>(count->value));
    }
    labels = nextLabels;
}

void CPortMetrics::ShowValues(const std::vector<MetricSample>& samples) {
    std::map<std::pair<std::string, Labels>, prometheus::Gauge*> shown;
    for (const MetricSample& sample : samples) {
        auto key = std::pair{sample.name, sample.labels};
        auto old = values.find(key);
        prometheus::Gauge* gauge = nullptr;
        if (old != values.end()) {
            gauge = old->second;
            values.erase(old);
        } else {
            gauge = &exporter.gauges.at(sample.name)->Add(sample.labels);
        }
        gauge->Set(sample.value);
        shown.emplace(std::move(key), gauge);
    }
    // What this record did not send leaves the scrape.
    for (const auto& [key, gauge] : values)
        exporter.gauges.at(key.first)->Remove(gauge);
    values = std::move(shown);
}

} // namespace monitor

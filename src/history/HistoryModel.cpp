#include "HistoryModel.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace history {

std::vector<Shade> ShadesIn(const record::Facts& facts, TimeRange shown, std::int64_t pixelMs) {
    std::vector<Shade> shades;
    const auto add = [&](const record::Interval& at, Shade::Kind kind) {
        const TimeRange range{std::max(at.startMs, shown.startMs), std::min(at.endMs, shown.endMs)};
        if (range.endMs <= range.startMs)
            return;
        shades.push_back({range, kind});
    };
    for (const record::Outage& outage : facts.outages)
        add(outage, Shade::Kind::Away);
    for (const record::Interval& gap : facts.notRecorded)
        add(gap, Shade::Kind::NotRecorded);
    std::sort(shades.begin(), shades.end(), [](const Shade& a, const Shade& b) {
        return a.range.startMs < b.range.startMs;
    });
    // However many outages a flapping night held, a pixel gets one shade.
    std::vector<Shade> merged;
    for (const Shade& shade : shades) {
        if (!merged.empty() && merged.back().kind == shade.kind &&
            shade.range.startMs - merged.back().range.endMs < pixelMs)
            merged.back().range.endMs = std::max(merged.back().range.endMs, shade.range.endMs);
        else
            merged.push_back(shade);
    }
    return merged;
}

void HistoryModel::Reset(record::Recording value) {
    recording = std::move(value);
    columns = {};
    columns.Append(recording.ticks, 0);
    Refresh();
    visible = Clamp(bounds, bounds);
}

void HistoryModel::Append(std::vector<record::Tick> ticks, std::vector<record::Event> events) {
    if (ticks.empty() && events.empty())
        return;
    const bool atNewest = visible.endMs >= bounds.endMs;
    const bool whole = visible == Clamp(bounds, bounds);
    const std::size_t before = recording.ticks.size();
    recording.ticks.insert(recording.ticks.end(), std::make_move_iterator(ticks.begin()),
                           std::make_move_iterator(ticks.end()));
    recording.events.insert(recording.events.end(), std::make_move_iterator(events.begin()),
                            std::make_move_iterator(events.end()));
    columns.Append(recording.ticks, before);
    if (!recording.ticks.empty())
        recording.port = recording.ticks.back().port;
    Refresh();
    if (whole)
        visible = Clamp(bounds, bounds);
    else if (atNewest)
        visible = Clamp({bounds.endMs - visible.Span(), bounds.endMs}, bounds);
    else
        visible = Clamp(visible, bounds);
}

void HistoryModel::Show(TimeRange range) {
    visible = Clamp(range, bounds);
}

void HistoryModel::ZoomAround(std::int64_t anchorMs, double factor) {
    visible = history::ZoomAround(visible, anchorMs, factor, bounds);
}

void HistoryModel::Pan(std::int64_t deltaMs) {
    visible = history::Pan(visible, deltaMs, bounds);
}

void HistoryModel::WholeRecording() {
    visible = Clamp(bounds, bounds);
}

void HistoryModel::CentreOnEvent(std::size_t index) {
    if (index < recording.events.size())
        visible = CentreOn(visible, recording.events[index].timeMs, bounds);
}

void HistoryModel::Refresh() {
    bounds = Extent(recording).value_or(TimeRange{0, 0});
    gapMs = GapThresholdMs(recording.ticks);
    facts = record::DeriveFacts(recording);
}

} // namespace history

/*
 * Keeps the recording, its derived columns, facts, gap threshold, bounds and visible range in step
 * as data arrives or gestures move the view. Reset and Append rebuild the derived values through
 * Refresh. Append and Grow note whether the view showed the whole recording or reached the newest
 * time before the bounds change, then Follow places it again.
 */
#include "HistoryModel.h"

#include <iterator>
#include <utility>

namespace history {

void HistoryModel::Reset(record::Recording value) {
    recording = std::move(value);
    columns = {};
    // Columns are rebuilt from tick 0 here; Append passes the old tick count so that only the new
    // ticks are added.
    columns.Append(recording.ticks, 0);
    Refresh();
    visible = Clamp(bounds, bounds);
}

void HistoryModel::Append(std::vector<record::Tick> ticks, std::vector<record::Event> events,
                          const record::Names& names) {
    // Names are merged before the early return, so names that arrive without ticks or events are
    // still kept.
    recording.names.Merge(names);
    if (ticks.empty() && events.empty())
        return;
    // Both are taken before Refresh moves the bounds; afterwards they would compare against the
    // new bounds.
    const bool atNewest = visible.endMs >= bounds.endMs;
    const bool whole = visible == Clamp(bounds, bounds);
    const std::size_t before = recording.ticks.size();
    recording.ticks.insert(recording.ticks.end(), std::make_move_iterator(ticks.begin()),
                           std::make_move_iterator(ticks.end()));
    recording.events.insert(recording.events.end(), std::make_move_iterator(events.begin()),
                            std::make_move_iterator(events.end()));
    columns.Append(recording.ticks, before);
    // The port comes from the merged names, so the merge above must come first.
    if (!recording.ticks.empty())
        recording.port = recording.names.Port(recording.ticks.back().portId);
    Refresh();
    Follow(whole, atNewest);
}

// Whole wins over atNewest. A newest view keeps its span and slides to the end: with a span of
// 600000 and bounds ending at 10000000, it becomes {9400000, 10000000} before clamping.
void HistoryModel::Follow(bool whole, bool atNewest) {
    if (whole)
        visible = Clamp(bounds, bounds);
    else if (atNewest)
        visible = Clamp({bounds.endMs - visible.Span(), bounds.endMs}, bounds);
    else
        visible = Clamp(visible, bounds);
}

void HistoryModel::ResetBounds(TimeRange value) {
    // Refresh is not called, so the bounds stay as given, not as derived from the empty recording.
    recording = {};
    columns = {};
    facts = {};
    gapMs = 2500;
    bounds = value;
    visible = Clamp(bounds, bounds);
}

void HistoryModel::Grow(TimeRange value) {
    if (value == bounds)
        return;
    const bool atNewest = visible.endMs >= bounds.endMs;
    const bool whole = visible == Clamp(bounds, bounds);
    bounds = value;
    Follow(whole, atNewest);
}

void HistoryModel::CentreOnTime(std::int64_t timeMs) {
    visible = CentreOn(visible, timeMs, bounds);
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
    // An empty recording gives {0, 0}.
    bounds = Extent(recording).value_or(TimeRange{0, 0});
    gapMs = GapThresholdMs(recording.ticks);
    facts = record::DeriveFacts(recording);
}

} // namespace history

#pragma once

#include "Facts.h"
#include "Recording.h"
#include "Series.h"
#include "Shades.h"
#include "TimeAxis.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The History window's state without the window: the recording it shows, the
// stretch of time on screen and how the user's gestures move it. The widget
// only turns pixels into times and draws what this says.
namespace history {

class HistoryModel {
  public:
    // Shows the whole recording.
    void Reset(record::Recording recording);

    // New ticks and events of a recording that is still being written (oldest
    // first, all after what is there). A view that showed the newest time
    // keeps showing it; any other view stays where the user left it.
    void Append(std::vector<record::Tick> ticks, std::vector<record::Event> events,
                const record::Names& names);

    // Shows the whole of a recording known only by its bounds: its ticks
    // and events stay in the file, read for each view.
    void ResetBounds(TimeRange bounds);
    // The file now reaches `bounds`: as Append, a view at the newest time
    // follows it.
    void Grow(TimeRange bounds);

    const record::Recording& Recording() const { return recording; }
    // From the first to the last tick or event ({0, 0} while empty). The
    // visible range is never narrower than kMinSpanMs, even where this is.
    TimeRange Bounds() const { return bounds; }
    TimeRange Visible() const { return visible; }
    std::int64_t GapMs() const { return gapMs; }
    // The ticks as the chart draws them.
    const history::Columns& Columns() const { return columns; }
    // What happened over the whole recording: outages, DSL drops, units.
    const record::Facts& Facts() const { return facts; }

    // Shows `range`, kept inside the bounds.
    void Show(TimeRange range);
    void ZoomAround(std::int64_t anchorMs, double factor);
    void Pan(std::int64_t deltaMs);
    void WholeRecording();
    // Centres the view on event `index` (an index into Recording().events).
    void CentreOnEvent(std::size_t index);
    void CentreOnTime(std::int64_t timeMs);

  private:
    void Refresh();
    void Follow(bool whole, bool atNewest);

    record::Recording recording;
    history::Columns columns;
    record::Facts facts;
    TimeRange bounds{0, kMinSpanMs};
    TimeRange visible{0, kMinSpanMs};
    std::int64_t gapMs = 2500;
};

} // namespace history

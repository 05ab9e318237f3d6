#pragma once

#include "Buckets.h"
#include "Facts.h"
#include "Series.h"
#include "Summary.h"
#include "TimeAxis.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the History window reads of a long recording for one view: the
// buckets of the level that fits the pixels at hand, or the ticks where even
// the finest level has too few. Runs on a worker thread with a connection of
// its own, opened and closed there.
namespace history {

struct ViewRequest {
    std::uint64_t generation = 0; // the window's count of requests
    QString path;
    TimeRange range;
    int columns = 1; // pixel columns of the time axis
};

struct LoadedView {
    std::uint64_t generation = 0;
    TimeRange range;
    int columns = 1;
    // The bucket level drawn; nullopt: the ticks in `ticks`.
    std::optional<int> level;
    std::vector<record::Bucket> buckets;
    history::Columns ticks;
    std::int64_t gapMs = 2500;
    // DSL down, the unit away, nothing recorded: what the chart shades.
    record::Facts facts;
    // Events to mark: all of the range's for ticks, a few per pixel for buckets.
    std::vector<record::Event> marks;
    record::Summary summary;
    QString error; // why nothing was read
};

// Reads what `request` needs. `beforeRead` (when set) runs first, on the
// calling thread: tests hold a load there.
LoadedView LoadView(const ViewRequest& request,
                    const std::function<void(const ViewRequest&)>& beforeRead = {});

} // namespace history

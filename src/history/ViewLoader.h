#pragma once

#include "Buckets.h"
#include "Facts.h"
#include "Series.h"
#include "Summary.h"
#include "TimeAxis.h"

#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the History window reads of a long recording for one view: the
// buckets of the level that fits the pixels at hand, or the ticks where even
// the finest level has too few. Runs on a worker thread with a connection of
// its own, opened and closed there.
namespace history {

// What a view read, kept for the next: a drag or a zoom inside it reads
// only what it lacks. Of one kind: buckets of `level`, or ticks and events.
struct HeldRead {
    std::optional<int> level;
    TimeRange covered; // [startMs, endMs) read
    std::vector<record::Bucket> buckets;
    record::Recording recording;
};

struct ViewRequest {
    std::uint64_t generation = 0; // the window's count of requests
    QString path;
    TimeRange range;
    int columns = 1; // pixel columns of the time axis
    // The unit's presence events of the whole file (PresenceKinds), when a
    // view before read them; null: read them.
    std::shared_ptr<const std::vector<record::Event>> presence;
    // The last view's read, when the file has not changed since.
    std::shared_ptr<const HeldRead> held;
    // The read of buckets over the longest span kept (as a rule the whole
    // file at the coarsest level), when the file has not changed since:
    // a view inside it at its level reads nothing from the file.
    std::shared_ptr<const HeldRead> widest;
};

// At most this many presence events are kept between views.
inline constexpr std::size_t kPresenceKept = 200'000;

struct LoadedView {
    std::uint64_t generation = 0;
    TimeRange range;
    int columns = 1;
    // The bucket level drawn; nullopt: the ticks in `ticks`.
    std::optional<int> level;
    // Without their value counts, which no view reads.
    std::vector<record::Bucket> buckets;
    history::Columns ticks;
    std::int64_t gapMs = 2500;
    // DSL down, the unit away, nothing recorded: what the chart shades.
    record::Facts facts;
    // Events to mark: all of the range's for ticks, a few per pixel for buckets.
    std::vector<record::Event> marks;
    record::Summary summary;
    // The presence events of the whole file, for the next request (null when
    // there were too many to keep, or this view did not need them).
    std::shared_ptr<const std::vector<record::Event>> presence;
    // What this view read, for the next request.
    std::shared_ptr<const HeldRead> held;
    QString error; // why nothing was read
};

// The events a chart marks of `range`: of each stretch of `binMs` from its
// start, the first and the last event and the first fault. Grouped a few
// pixels apart (GroupMarks, with `binMs` at most a pixel), they make the
// same marks as all the events would: a few index look-ups per pixel column,
// however many events the range holds.
std::optional<std::vector<record::Event>> MarkSamples(QSqlDatabase& db, TimeRange range,
                                                      std::int64_t binMs, QString* error);

// Reads what `request` needs. `beforeRead` (when set) runs first, on the
// calling thread: tests hold a load there.
LoadedView LoadView(const ViewRequest& request,
                    const std::function<void(const ViewRequest&)>& beforeRead = {});

} // namespace history

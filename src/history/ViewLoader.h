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
    // What was read ahead while the window was idle (ReadAhead), when the
    // file has not changed since: at most one of each level and of ticks.
    std::vector<std::shared_ptr<const HeldRead>> ahead;
};

// A view of ticks reads them this far beyond its edges too: lines reach the
// edges, and the facts know the state the range opens in.
inline constexpr std::int64_t kTickLeadMs = 5 * 60'000;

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

// A read ahead of the next steps: `cover` of `level` (nullopt: ticks and
// events), all from `base` where it holds them, the rest from the file.
struct AheadRead {
    QString path;
    std::optional<int> level;
    TimeRange cover;
    std::shared_ptr<const HeldRead> base;
};

// The least a piece read ahead holds: some 2000 buckets or an hour of
// ticks, a few tens of milliseconds of reading. Later pieces are larger.
struct AheadPieces {
    std::int64_t buckets = 2000;
    std::int64_t tickMs = 3'600'000;
};

// What the window reads ahead after drawing `visible` of a file spanning
// `bounds`, given what it holds (`have`: reads of any kinds, the view's own
// among them), one piece at a time so that no read runs long: first the
// level a wheel notch in shows over the whole view and a view of that notch
// each side, then the level shown over a view each side, for drags, then the
// level two notches in show over the view. Nothing while what is held still
// reaches half as far each side (the view itself for the last).
std::optional<AheadRead> NextAheadRead(TimeRange visible, TimeRange bounds, int columns,
                                       const std::vector<std::shared_ptr<const HeldRead>>& have,
                                       AheadPieces pieces = {});

// Whether a read of `level` (nullopt: ticks) is worth keeping for the steps
// after drawing `visible`: the levels shown now, a notch out and one or two
// notches in.
bool WorthKeeping(std::optional<int> level, TimeRange visible, int columns);

// Reads `read` (on a worker thread, with a connection of its own); null with
// the reason in *error when the file could not be read, and null when
// `wanted` (asked now and then, when set) says it is no longer wanted.
std::shared_ptr<const HeldRead> ReadAhead(const AheadRead& read, QString* error,
                                          const std::function<bool()>& wanted = {});

// Whether `request` is read from what it holds, the file asked only for the
// marks: a matter of milliseconds.
bool ReadFromHeld(const ViewRequest& request);

// Reads what `request` needs. `beforeRead` (when set) runs first, on the
// calling thread: tests hold a load there.
LoadedView LoadView(const ViewRequest& request,
                    const std::function<void(const ViewRequest&)>& beforeRead = {});

} // namespace history

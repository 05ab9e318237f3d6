#pragma once

#include "Recording.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Summaries of a recording's ticks over fixed spans of time ("buckets"), so
// that a chart or a report of a year reads a few thousand rows instead of
// thirty million ticks. Plain values in, plain values out: the writer stores
// what this computes, and the readers compute the same for ticks not stored
// as a summary yet.
namespace record {

// The bucket lengths, in seconds: each bucket starts at a multiple of its
// length since the epoch (UTC).
inline constexpr int kMinuteBucket = 60;
inline constexpr int kQuarterHourBucket = 900;
inline constexpr int kFourHourBucket = 14'400;
inline constexpr std::array<int, 3> kBucketLevels{kMinuteBucket, kQuarterHourBucket,
                                                  kFourHourBucket};

// A tick counts for the time since the previous tick of its port when that is
// at most kBucketBreakMs; after a longer break (or as the first) for one
// poll period, kBucketTickMs.
inline constexpr std::int64_t kBucketBreakMs = 2000;
inline constexpr std::int64_t kBucketTickMs = 1000;

// The link states a bucket keeps time for: LINK_STATE_OFFLINE ... ERROR.
inline constexpr int kBucketLinkStates = 4;

// The start of the bucket of `level` seconds that holds `timeMs`.
std::int64_t BucketStart(int level, std::int64_t timeMs);

// Minimum, maximum and sum of a value over the ticks that had it.
struct ValueRange {
    double min = 0; // 0 while count is 0
    double max = 0;
    double sum = 0;
    std::int64_t count = 0;
    void Add(double v);
    bool operator==(const ValueRange&) const = default;
};

// Value: how many ticks had it.
using ValueCounts = std::map<double, std::int64_t>;

// Counts `v` once; drops the counts when the file could not keep `v`.
void CountValue(std::optional<ValueCounts>& counts, double v);
// The counts in the file's form and back: nullopt when `blob` is damaged.
std::string EncodeCounts(const ValueCounts& counts);
std::optional<ValueCounts> DecodeCounts(const std::string& blob);

struct Bucket {
    int level = 0;         // its length in seconds, one of kBucketLevels
    std::int64_t port = 0; // the port's id in the file
    std::int64_t startMs = 0;
    // The open bucket at the end of what was read: more ticks may come.
    bool partial = false;

    std::int64_t firstTickMs = 0;
    std::int64_t lastTickMs = 0;
    std::int64_t ticks = 0;
    std::int64_t replies = 0; // ticks with a complete reply
    std::int64_t missing = 0; // ticks without one
    // Over the ticks with DSL up and the value present.
    ValueRange noiseMarginDb;
    ValueRange dataRateKbps;
    // Milliseconds (each tick's weight) per link state, DSL and Ethernet up,
    // down or unknown, and LFF state 0, 1, 2 or unknown.
    std::array<std::int64_t, kBucketLinkStates> linkStateMs{};
    std::int64_t dslUpMs = 0, dslDownMs = 0, dslUnknownMs = 0;
    std::int64_t ethUpMs = 0, ethDownMs = 0, ethUnknownMs = 0;
    std::array<std::int64_t, 4> lffMs{}; // Ok, local down, remote down, unknown
    // How far the unit's negotiation counter rose during the bucket.
    double negotiations = 0;
    // How many of those ticks had each value: what a median over many
    // buckets is taken from. Absent in a row stored before the counts were
    // kept, and where a value had more than one decimal (the file keeps
    // them in tenths).
    std::optional<ValueCounts> noiseMarginCounts = ValueCounts{};
    std::optional<ValueCounts> dataRateCounts = ValueCounts{};
    // The ticks at which what the facts read of a tick (whether the reply
    // came, the DSL state, the serial number, the negotiation counter)
    // differs from the port's tick before; the first tick the accumulator
    // saw of a port counts. 0: the bucket only went on as its port stood.
    // Absent in a row stored before it was kept.
    std::optional<std::int64_t> changes = 0;
    // The first and the last of those ticks; absent without any.
    std::optional<std::int64_t> firstChangeMs, lastChangeMs;
    // Where the port stood after the bucket's last tick: the counter and the
    // answering unit, so that summarising resumes after it with nothing but
    // the stored rows (the counter's rise carries across buckets).
    std::optional<double> counterAtEnd;
    std::string serialAtEnd;

    std::int64_t EndMs() const { return startMs + std::int64_t(level) * 1000; }
    // The time its ticks stand for (the sum of their weights).
    std::int64_t TotalMs() const { return dslUpMs + dslDownMs + dslUnknownMs; }
    bool operator==(const Bucket&) const = default;
};

// Ticks of one port in a row, with no event among them that the facts take
// (a run's start or end, the unit lost or answering) and no break longer
// than kBucketBreakMs: the ticks at which what the facts read of a tick
// (whether the reply came, the DSL state, the serial number, the
// negotiation counter) changed are read, the rest summarised.
struct Stretch {
    // What the facts read of its ticks (no measured values), in order: its
    // first and last tick, and between them those at which that changed,
    // each with the tick before it. Never empty.
    std::vector<Tick> rows;
    std::int64_t FirstMs() const { return rows.front().timeMs; }
    std::int64_t LastMs() const { return rows.back().timeMs; }
    std::int64_t ticks = 0;   // first and last included
    std::int64_t replies = 0; // ... with a complete reply
    // From the tick before it (of the same port) to its first tick.
    std::int64_t sincePreviousMs = 0;
    // The values of its ticks with a complete reply and DSL up.
    ValueCounts noiseMarginCounts, dataRateCounts;
};

// Adds `from` (a later bucket of the same port, or of another port in the
// same span) into `into`: the sums, counts, times and extremes of both. The
// level, port and start stay those of `into`.
void MergeInto(Bucket& into, const Bucket& from);

// Builds the buckets of every level from ticks fed in time order, handing
// back each bucket once a later tick (of any port) is at or past its end.
class BucketAccumulator {
  public:
    // Where a port stood when a level's stored summaries end: from the
    // newest stored bucket of that port and level.
    // What the facts read of a tick.
    struct TickState {
        bool complete = false;
        std::optional<bool> dslUp;
        std::int64_t serialId = 0;
        std::optional<double> negotiations;
        bool operator==(const TickState&) const = default;
    };
    static TickState StateOf(const Tick& tick);

    struct Carry {
        std::int64_t port = 0;
        std::int64_t lastTickMs = 0;
        std::optional<double> counter;
        std::string serial;
        // That tick's state, when it was read: the next tick's change.
        std::optional<TickState> state;
    };

    // Every level summarises from the first tick on.
    BucketAccumulator() = default;

    // `level` has summarised every tick before `markMs` (the end of its newest
    // stored bucket): ticks before it are left to the stored rows, and the
    // ports go on from `carries`. Then the ticks from ReplayFromMs on are fed
    // again, as they were written.
    void Resume(int level, std::int64_t markMs, const std::vector<Carry>& carries);
    // The time from which ticks must be fed after Resume; nullopt: from the
    // first tick (a level has nothing stored).
    std::optional<std::int64_t> ReplayFromMs() const;
    std::optional<std::int64_t> MarkMs(int level) const;

    // Feeds one tick, its ids named by `names`; returns the buckets it
    // closed. A tick older than one already fed (a clock set back) is left
    // out; one outside InTimeRange too, as the readers leave it out.
    std::vector<Bucket> Add(const Tick& tick, const Names& names);
    // The buckets still open, flagged partial; the accumulator forgets them.
    std::vector<Bucket> Flush();

  private:
    struct PortState {
        std::optional<std::int64_t> lastTickMs;
        std::optional<TickState> lastState; // unknown after Resume
        std::optional<double> counter;
        std::string serial;
        std::int64_t serialId = 0; // of `serial`; 0 while only its text is known
        std::optional<Bucket> open;
    };
    struct Level {
        std::optional<std::int64_t> markMs;
        std::map<std::int64_t, PortState> ports;
    };
    static std::size_t IndexOf(int level);
    std::array<Level, kBucketLevels.size()> levels;
    std::optional<std::int64_t> latestMs;
};

// The coarsest level that still gives at least `columns` buckets across
// [fromMs, toMs); nullopt when even the finest gives fewer (draw the ticks).
std::optional<int> PickBucketLevel(std::int64_t fromMs, std::int64_t toMs, std::int64_t columns);

} // namespace record

#pragma once

#include "Facts.h"
#include "Summary.h"

#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the report says in words a technician acts on: one sentence per fact
// of the summary, and the DSL drops and outages with the close ones grouped.
// Pure: no file, no clock.
namespace report {

// Resyncs per hour from which the line counts as unstable.
inline constexpr double kManyResyncsPerHour = 2.0;
// The noise margin below which the line is weak when the report does not
// know the threshold the recording's events used: the recorder's default.
inline constexpr double kLowNoiseMarginDb = 6.0;

// One sentence per fact (the unit answering, DSL up, resyncs, noise margin,
// the units seen), every figure one the summary table also holds.
// `snmThresholdDb` is the noise-margin event threshold, when known.
std::vector<std::string> Verdicts(const record::Summary& summary,
                                  std::optional<double> snmThresholdDb = std::nullopt,
                                  const QTimeZone& zone = QTimeZone::systemTimeZone());

// Drops that follow each other closely: the next starts at most this long
// after the one before ended.
inline constexpr std::int64_t kFlapGapMs = 5 * 60'000;

// Drops in a row, none further than `gapMs` from the one before.
struct DropCluster {
    std::size_t count = 0;
    std::int64_t startMs = 0; // the first drop's start
    std::int64_t endMs = 0;   // the last drop's end
    std::int64_t longestMs = 0;
};
// `drops` in time order, grouped.
std::vector<DropCluster> ClusterDrops(const std::vector<record::Interval>& drops,
                                      std::int64_t gapMs = kFlapGapMs);

// The grouped drops built drop by drop, in time order, as the facts find
// them: each list keeps its first `keep` clusters and counts the rest, so a
// file of a million drops gives a page, not a book.
class DropLineBuilder {
  public:
    explicit DropLineBuilder(std::size_t keep = SIZE_MAX, std::int64_t gapMs = kFlapGapMs)
        : keep(keep), gapMs(gapMs) {}
    void AddDslDown(const record::Interval& drop);
    void AddOutage(const record::Outage& outage);
    // As DropLines says them, for the facts' span.
    std::vector<std::string> Lines(const std::optional<record::Interval>& span,
                                   const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    // Clusters past `keep`, of both lists together.
    std::size_t LeftOut() const;

  private:
    struct Cluster {
        DropCluster drops;
        std::string cause; // the first outage's
    };
    void Add(std::vector<Cluster>& list, std::optional<Cluster>& open, std::size_t& leftOut,
             const record::Interval& drop, const std::string& cause);
    std::size_t keep;
    std::int64_t gapMs;
    std::vector<Cluster> dsl, outages;
    // The newest cluster of each, still growing; kept or counted when it closes.
    std::optional<Cluster> dslOpen, outageOpen;
    std::size_t dslLeftOut = 0, outageLeftOut = 0;
};

// A line per cluster of DSL drops and of outages, in time order: a single
// one as "DSL down 02:10:05 for 40 s", several as "14 DSL drops between
// 02:10:05 and 02:13:40, longest 40 s". Times of day, with the date where
// the facts' span crosses midnight in `zone`.
std::vector<std::string> DropLines(const record::Facts& facts,
                                   const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace report

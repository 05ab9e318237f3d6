#pragma once

#include "Buckets.h"
#include "Envelope.h"
#include "Facts.h"
#include "Series.h"
#include "Summary.h"

#include <cstdint>
#include <string>
#include <vector>

// A long range as the History window draws and sums it from the recording's
// per-bucket summaries instead of its ticks. Plain values in and out.
namespace history {

// The channel over each bucket that saw it: noise margin and data rate as
// their lowest and highest value while DSL was up; DSL and Ethernet as 0
// (down) to 1 (up), spanning both where the bucket saw both; LFF from the
// lowest to the highest state it saw. Each over the bucket's ticks, from its
// first to a poll period after its last, so a partial bucket covers what it holds.
std::vector<ValueSpan> SpansOf(const std::vector<record::Bucket>& buckets, Channel channel);

// Where DSL was down in some part of a bucket (dslDownMs > 0): whole
// buckets, neighbours joined.
std::vector<record::Interval> DslDownOf(const std::vector<record::Bucket>& buckets);

// Where nothing was recorded inside `range`: stretches longer than `gapMs`
// between one bucket's last tick and the next one's first (any port).
std::vector<record::Interval> NotRecordedOf(const std::vector<record::Bucket>& buckets,
                                            TimeRange range, std::int64_t gapMs);

// The stretches the unit did not answer, from the events of `range` (oldest
// first; an event before the range says how it opens): from a loss to the
// next answer, cut at the range's edges.
std::vector<record::Outage> AwayOf(const std::vector<record::Event>& events, TimeRange range);

// The event kinds AwayOf reads.
const std::vector<std::string>& PresenceKinds();

// The summary of `range` from its buckets and its outages: shares of the
// time the ticks stand for, the values' range while DSL was up, the
// negotiations counted as resyncs.
record::Summary SummaryOf(const std::vector<record::Bucket>& buckets,
                          const std::vector<record::Outage>& outages, TimeRange range);

} // namespace history

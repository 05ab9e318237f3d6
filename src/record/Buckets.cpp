/*
 * Computes bucket summaries from ticks and merges them, and stores value counts as compact
 * delta-encoded blobs. BucketAccumulator keeps per-level, per-port state: the previous tick time
 * for weights, the negotiation counter and serial for rises, and the last tick state for counting
 * changes. Resume seeds that state from stored rows. Add then closes finished buckets of every
 * port and fills the open one, and Flush hands back what is still open.
 */
#include "Buckets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace record {

std::int64_t BucketStart(int level, std::int64_t timeMs) {
    const std::int64_t length = std::int64_t(level) * 1000;
    // Rounds down for negative times too: BucketStart(60, -1) gives 0 from the division, which is
    // past -1, so it returns -60000.
    std::int64_t start = timeMs / length * length;
    if (start > timeMs) // division rounds toward zero
        start -= length;
    return start;
}

void ValueRange::Add(double v) {
    // The first value sets both extremes, so the 0 defaults never enter the minimum or maximum.
    min = count == 0 ? v : std::min(min, v);
    max = count == 0 ? v : std::max(max, v);
    sum += v;
    ++count;
}

void CountValue(std::optional<ValueCounts>& counts, double v) {
    // Once dropped, the counts stay absent for the rest of the bucket.
    if (!counts)
        return;
    // Kept as whole tenths: margins come with one decimal, rates whole.
    const double tenths = std::nearbyint(v * 10);
    // Drops the counts for NaN, for huge values and for values with more than one decimal: 12.3
    // gives 123 and 123/10 == 12.3, but 12.34 gives 123 and fails.
    if (!(std::fabs(tenths) < 9e15) || tenths / 10 != v) {
        counts.reset();
        return;
    }
    ++(*counts)[v];
}

namespace {

void PutVarint(std::string& out, std::uint64_t v) {
    // Seven bits at a time, lowest first, with the high bit set on every byte but the last: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
        out += char((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

bool GetVarint(const std::string& in, std::size_t& at, std::uint64_t& v) {
    v = 0;
    // Fails when the bytes run out before a byte without the high bit, or after ten bytes.
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const auto byte = std::uint8_t(in[at++]);
        v |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace

// Pairs of varints: the value in tenths as a zig-zag step from the one
// before, and its count.
std::string EncodeCounts(const ValueCounts& counts) {
    std::string out;
    std::int64_t previous = 0;
    for (const auto& [value, count] : counts) {
        const auto tenths = std::int64_t(std::nearbyint(value * 10));
        const std::int64_t step = tenths - previous;
        // Zig-zag puts the sign in the lowest bit (-1→1, 1→2), so small steps stay one byte. For
        // example, 12.3 and 12.5 give tenths 123 and 125, steps 123 and 2, and stored 246 and 4.
        PutVarint(out, (std::uint64_t(step) << 1) ^ std::uint64_t(step >> 63));
        PutVarint(out, std::uint64_t(count));
        previous = tenths;
    }
    return out;
}

std::optional<ValueCounts> DecodeCounts(const std::string& blob) {
    ValueCounts counts;
    std::int64_t tenths = 0;
    std::size_t at = 0;
    while (at < blob.size()) {
        std::uint64_t zigzag = 0, count = 0;
        if (!GetVarint(blob, at, zigzag) || !GetVarint(blob, at, count) || count == 0 ||
            count > std::uint64_t(INT64_MAX))
            return std::nullopt;
        // Undoes the zig-zag: even values are non-negative steps and odd ones negative.
        const auto step = std::int64_t(zigzag >> 1) ^ -std::int64_t(zigzag & 1);
        // After the first pair every step must be positive, so the keys rise strictly, as a
        // std::map encodes them. The first step may be zero or negative.
        if (!counts.empty() && step <= 0)
            return std::nullopt; // stored in rising order
        if (__builtin_add_overflow(tenths, step, &tenths))
            return std::nullopt;
        // A count of zero was rejected above, so every decoded value has at least one tick.
        counts[double(tenths) / 10] += std::int64_t(count);
    }
    return counts;
}

void MergeInto(Bucket& into, const Bucket& from) {
    // An empty `from` changes nothing, not even the partial flag.
    if (from.ticks == 0)
        return;
    if (into.ticks == 0) {
        into.firstTickMs = from.firstTickMs;
        into.lastTickMs = from.lastTickMs;
    } else {
        into.firstTickMs = std::min(into.firstTickMs, from.firstTickMs);
        into.lastTickMs = std::max(into.lastTickMs, from.lastTickMs);
    }
    into.partial = into.partial || from.partial;
    into.ticks += from.ticks;
    into.replies += from.replies;
    into.missing += from.missing;
    for (auto [to, add] : {std::pair{&into.noiseMarginDb, &from.noiseMarginDb},
                           std::pair{&into.dataRateKbps, &from.dataRateKbps}}) {
        if (add->count == 0)
            continue;
        to->min = to->count ? std::min(to->min, add->min) : add->min;
        to->max = to->count ? std::max(to->max, add->max) : add->max;
        to->sum += add->sum;
        to->count += add->count;
    }
    for (std::size_t i = 0; i < into.linkStateMs.size(); ++i)
        into.linkStateMs[i] += from.linkStateMs[i];
    for (std::size_t i = 0; i < into.lffMs.size(); ++i)
        into.lffMs[i] += from.lffMs[i];
    into.dslUpMs += from.dslUpMs;
    into.dslDownMs += from.dslDownMs;
    into.dslUnknownMs += from.dslUnknownMs;
    into.ethUpMs += from.ethUpMs;
    into.ethDownMs += from.ethDownMs;
    into.ethUnknownMs += from.ethUnknownMs;
    into.negotiations += from.negotiations;
    for (auto [to, add] : {std::pair{&into.noiseMarginCounts, &from.noiseMarginCounts},
                           std::pair{&into.dataRateCounts, &from.dataRateCounts}}) {
        // Counts absent on either side leave the merged counts absent; an absent `to` stays
        // absent.
        if (!*add)
            to->reset();
        else if (*to)
            for (const auto& [value, count] : **add)
                (**to)[value] += count;
    }
    // Changes absent on either side make the merged count absent as well.
    if (into.changes && from.changes)
        *into.changes += *from.changes;
    else
        into.changes.reset();
    if (from.firstChangeMs)
        into.firstChangeMs = into.firstChangeMs ? std::min(*into.firstChangeMs, *from.firstChangeMs)
                                                : *from.firstChangeMs;
    if (from.lastChangeMs)
        into.lastChangeMs = into.lastChangeMs ? std::max(*into.lastChangeMs, *from.lastChangeMs)
                                              : *from.lastChangeMs;
    // The end state comes from whichever bucket ticked last; on a tie `from` wins.
    if (from.lastTickMs >= into.lastTickMs) {
        into.counterAtEnd = from.counterAtEnd;
        into.serialAtEnd = from.serialAtEnd;
    }
}

std::size_t BucketAccumulator::IndexOf(int level) {
    const auto it = std::find(kBucketLevels.begin(), kBucketLevels.end(), level);
    // A level not in kBucketLevels gives end(), whose index equals the size, so the modulo maps it
    // to index 0.
    return std::size_t(it - kBucketLevels.begin()) % kBucketLevels.size();
}

void BucketAccumulator::Resume(int level, std::int64_t markMs, const std::vector<Carry>& carries) {
    Level& l = levels[IndexOf(level)];
    // No bucket is opened here; the first tick at or after the mark opens one. lastState comes
    // from the carry and may be absent.
    l.markMs = markMs;
    for (const Carry& c : carries) {
        PortState& p = l.ports[c.port];
        p.lastTickMs = c.lastTickMs;
        p.counter = c.counter;
        p.serial = c.serial;
        p.lastState = c.state;
    }
}

BucketAccumulator::TickState BucketAccumulator::StateOf(const Tick& tick) {
    return {tick.complete, tick.dslUp, tick.serialId, tick.negotiations};
}

std::optional<std::int64_t> BucketAccumulator::MarkMs(int level) const {
    return levels[IndexOf(level)].markMs;
}

std::optional<std::int64_t> BucketAccumulator::ReplayFromMs() const {
    std::optional<std::int64_t> from;
    for (const Level& l : levels) {
        // One level with nothing stored means every tick must be fed again; otherwise replay
        // starts at the earliest mark.
        if (!l.markMs)
            return std::nullopt;
        from = from ? std::min(*from, *l.markMs) : *l.markMs;
    }
    return from;
}

std::vector<Bucket> BucketAccumulator::Add(const Tick& tick, const Names& names) {
    const std::int64_t t = tick.timeMs;
    const std::int64_t port = tick.portId;
    std::vector<Bucket> closed;
    // A tick at the same time as the latest is accepted; only an earlier one is dropped.
    if (!InTimeRange(t) || (latestMs && t < *latestMs))
        return closed;
    latestMs = t;
    for (std::size_t li = 0; li < levels.size(); ++li) {
        Level& l = levels[li];
        // Any later tick closes a bucket, also one of another port: a port
        // the session left behind still has its last bucket written.
        for (auto& [id, p] : l.ports)
            if (p.open && p.open->EndMs() <= t) {
                closed.push_back(std::move(*p.open));
                p.open.reset();
            }
        // Closing above runs even for such a tick, but the port's state is left as Resume set it.
        if (l.markMs && t < *l.markMs)
            continue; // already in a stored bucket
        PortState& p = l.ports[port];
        // For example, the previous tick at 10000 and this one at 11000 weigh 1000. One at 13500
        // is past the 2000 break and weighs kBucketTickMs, 1000.
        const std::int64_t weight =
            p.lastTickMs && t - *p.lastTickMs <= kBucketBreakMs ? t - *p.lastTickMs : kBucketTickMs;
        p.lastTickMs = t;
        // The counter as the facts of a recording read it: another unit
        // answering starts it afresh, a fall is a reset, only rises count.
        double risen = 0;
        // After Resume serialId is 0, so the first tick with an id compares the text; the counter
        // resets only when a known serial differs.
        if (tick.serialId && tick.serialId != p.serialId) {
            // A number carried over a restart is known by its text alone.
            const std::string& serial = names.Serial(tick.serialId);
            if (!p.serial.empty() && serial != p.serial)
                p.counter.reset();
            p.serial = serial;
            p.serialId = tick.serialId;
        }
        if (tick.negotiations) {
            // The first counter seen is only a baseline, and a fall sets a new baseline; only the
            // rise above the previous value is added.
            if (p.counter && *tick.negotiations > *p.counter)
                risen = *tick.negotiations - *p.counter;
            p.counter = tick.negotiations;
        }
        if (!p.open) {
            p.open.emplace();
            Bucket& b = *p.open;
            b.level = kBucketLevels[li];
            b.port = port;
            b.startMs = BucketStart(b.level, t);
            b.firstTickMs = t;
        }
        Bucket& b = *p.open;
        b.lastTickMs = t;
        ++b.ticks;
        ++(tick.complete ? b.replies : b.missing);
        // Value ranges take only ticks with DSL up; the counts for medians also need a complete
        // reply.
        if (tick.dslUp.value_or(false)) {
            // The counts over the ticks a summary's medians take.
            if (tick.noiseMarginDb) {
                b.noiseMarginDb.Add(*tick.noiseMarginDb);
                if (tick.complete)
                    CountValue(b.noiseMarginCounts, *tick.noiseMarginDb);
            }
            if (tick.dataRateKbps) {
                b.dataRateKbps.Add(*tick.dataRateKbps);
                if (tick.complete)
                    CountValue(b.dataRateCounts, *tick.dataRateKbps);
            }
        }
        const TickState state = StateOf(tick);
        // A port with no known last state counts its first tick as a change, also the first tick
        // after Resume without a carried state.
        if (!p.lastState || *p.lastState != state) {
            // A new bucket starts with changes at 0, so the dereference holds for buckets this
            // accumulator opened.
            ++*b.changes;
            if (!b.firstChangeMs)
                b.firstChangeMs = t;
            b.lastChangeMs = t;
        }
        p.lastState = state;
        // Link states outside 0..3 get no time, while the DSL sums always do, which is why TotalMs
        // uses the DSL sums.
        if (tick.linkState >= 0 && tick.linkState < kBucketLinkStates)
            b.linkStateMs[std::size_t(tick.linkState)] += weight;
        (!tick.dslUp ? b.dslUnknownMs : *tick.dslUp ? b.dslUpMs : b.dslDownMs) += weight;
        (!tick.ethUp ? b.ethUnknownMs : *tick.ethUp ? b.ethUpMs : b.ethDownMs) += weight;
        const int lff =
            tick.lffState && *tick.lffState >= 0 && *tick.lffState <= 2 ? *tick.lffState : 3;
        b.lffMs[std::size_t(lff)] += weight;
        b.negotiations += risen;
        b.counterAtEnd = p.counter;
        b.serialAtEnd = p.serial;
    }
    return closed;
}

std::vector<Bucket> BucketAccumulator::Flush() {
    std::vector<Bucket> open;
    for (Level& l : levels)
        for (auto& [id, p] : l.ports)
            if (p.open) {
                open.push_back(std::move(*p.open));
                // Flushed buckets are partial whatever their end; callers such as ReadBuckets
                // reset the flag when later ticks prove them closed.
                open.back().partial = true;
                p.open.reset();
            }
    return open;
}

// Levels rise, so the last that qualifies is the coarsest. For example, a day (86400000 ms) and
// 100 columns: 60 s gives 1440 and 900 s gives 96, so the pick is 60.
std::optional<int> PickBucketLevel(std::int64_t fromMs, std::int64_t toMs, std::int64_t columns) {
    std::optional<int> pick;
    for (const int level : kBucketLevels)
        if (toMs > fromMs && columns > 0 &&
            (toMs - fromMs) / (std::int64_t(level) * 1000) >= columns)
            pick = level;
    return pick;
}

} // namespace record

#include "Buckets.h"

#include <algorithm>

namespace record {

std::int64_t BucketStart(int level, std::int64_t timeMs) {
    const std::int64_t length = std::int64_t(level) * 1000;
    std::int64_t start = timeMs / length * length;
    if (start > timeMs) // division rounds toward zero
        start -= length;
    return start;
}

void ValueRange::Add(double v) {
    min = count == 0 ? v : std::min(min, v);
    max = count == 0 ? v : std::max(max, v);
    sum += v;
    ++count;
}

void MergeInto(Bucket& into, const Bucket& from) {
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
    if (from.lastTickMs >= into.lastTickMs) {
        into.counterAtEnd = from.counterAtEnd;
        into.serialAtEnd = from.serialAtEnd;
    }
}

std::size_t BucketAccumulator::IndexOf(int level) {
    const auto it = std::find(kBucketLevels.begin(), kBucketLevels.end(), level);
    return std::size_t(it - kBucketLevels.begin()) % kBucketLevels.size();
}

void BucketAccumulator::Resume(int level, std::int64_t markMs, const std::vector<Carry>& carries) {
    Level& l = levels[IndexOf(level)];
    l.markMs = markMs;
    for (const Carry& c : carries) {
        PortState& p = l.ports[c.port];
        p.lastTickMs = c.lastTickMs;
        p.counter = c.counter;
        p.serial = c.serial;
    }
}

std::optional<std::int64_t> BucketAccumulator::MarkMs(int level) const {
    return levels[IndexOf(level)].markMs;
}

std::optional<std::int64_t> BucketAccumulator::ReplayFromMs() const {
    std::optional<std::int64_t> from;
    for (const Level& l : levels) {
        if (!l.markMs)
            return std::nullopt;
        from = from ? std::min(*from, *l.markMs) : *l.markMs;
    }
    return from;
}

std::vector<Bucket> BucketAccumulator::Add(std::int64_t port, const Tick& tick) {
    const std::int64_t t = tick.timeMs;
    std::vector<Bucket> closed;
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
        if (l.markMs && t < *l.markMs)
            continue; // already in a stored bucket
        PortState& p = l.ports[port];
        const std::int64_t weight =
            p.lastTickMs && t - *p.lastTickMs <= kBucketBreakMs ? t - *p.lastTickMs : kBucketTickMs;
        p.lastTickMs = t;
        // The counter as the facts of a recording read it: another unit
        // answering starts it afresh, a fall is a reset, only rises count.
        double risen = 0;
        if (!tick.serial.empty()) {
            if (!p.serial.empty() && tick.serial != p.serial)
                p.counter.reset();
            p.serial = tick.serial;
        }
        if (tick.negotiations) {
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
        if (tick.dslUp.value_or(false)) {
            if (tick.noiseMarginDb)
                b.noiseMarginDb.Add(*tick.noiseMarginDb);
            if (tick.dataRateKbps)
                b.dataRateKbps.Add(*tick.dataRateKbps);
        }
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
                open.back().partial = true;
                p.open.reset();
            }
    return open;
}

std::optional<int> PickBucketLevel(std::int64_t fromMs, std::int64_t toMs, std::int64_t columns) {
    std::optional<int> pick;
    for (const int level : kBucketLevels)
        if (toMs > fromMs && columns > 0 &&
            (toMs - fromMs) / (std::int64_t(level) * 1000) >= columns)
            pick = level;
    return pick;
}

} // namespace record

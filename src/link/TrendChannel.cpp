/*
 * Keeps a trend's histories capped at kMaxHistory, thins replies by the divisor, records link
 * breaks as history indices and forwards sampled lines to the log. Take alone grows the histories;
 * Clear and a new divisor empty them and the breaks.
 */
#include "TrendChannel.h"

#include <utility>

void TrendChannel::SetDivisor(std::uint32_t value) {
    // Zero is ignored because Take divides the counter by the divisor.
    if (value == 0 || value == divisor)
        return;
    divisor = value;
    Clear();
}

void TrendChannel::Clear() {
    for (auto& history : histories)
        history.clear();
    breaks.clear();
}

void TrendChannel::MarkBreak() {
    // The first history's length is taken as the index of the next sample; no break is stored
    // before any sample or twice at one index.
    const std::size_t at = histories.empty() ? 0 : histories[0].size();
    if (at > 0 && (breaks.empty() || breaks.back() != at))
        breaks.push_back(at);
}

bool TrendChannel::StartLog(const QString& path, LogOpenMode mode) {
    return StartLog(OpenLogTarget(path, mode));
}

bool TrendChannel::StartLog(LogTarget target) {
    logging = log.Open(std::move(target));
    return logging;
}

void TrendChannel::StopLog() {
    logging = false;
    log.Close();
}

TrendChannel::Sampled TrendChannel::Take(std::initializer_list<std::int32_t> values,
                                         const std::string& line) {
    // The counter is tested before it is incremented, so the first reply is sampled: with divisor
    // 3, replies 0, 3 and 6 are kept.
    const bool due = counter % divisor == 0;
    ++counter;
    if (!due)
        return Sampled::No;
    std::size_t i = 0;
    bool shifted = false;
    for (std::int32_t value : values) {
        if (i >= histories.size())
            break;
        auto& history = histories[i++];
        history.push_back(value);
        if (history.size() > kMaxHistory) {
            history.erase(history.begin());
            shifted = true;
        }
    }
    if (shifted) {
        // The oldest sample left: every break moves one to the front, and a
        // break before the first sample is no break any more.
        for (std::size_t& at : breaks)
            --at;
        while (!breaks.empty() && breaks.front() == 0)
            breaks.erase(breaks.begin());
    }
    if (logging && !log.WriteLine(line)) {
        StopLog();
        return Sampled::LogFailed;
    }
    return Sampled::Yes;
}

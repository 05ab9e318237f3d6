#pragma once

#include "LogFile.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// One trend: its histories (one per traced value), the sample-rate divisor
// and counter, and its log. The noise margin has one history; the Ethernet
// and LFF trend two.
class TrendChannel {
  public:
    static constexpr std::size_t kMaxHistory = 299;

    explicit TrendChannel(std::size_t series) : histories(series) {}

    const std::vector<std::int32_t>& History(std::size_t series = 0) const {
        return histories[series];
    }
    // Where the link was down between two samples: a break at i lies between
    // samples i-1 and i of every history. Ascending.
    const std::vector<std::size_t>& Breaks() const { return breaks; }
    // The link dropped: the next sample starts a new run instead of joining
    // the last one. Nothing is added to the histories.
    void MarkBreak();
    std::uint32_t Divisor() const { return divisor; }
    std::uint32_t Counter() const { return counter; }
    // A new divisor empties the histories; the same one keeps them.
    void SetDivisor(std::uint32_t value);
    void Clear();

    // The log: created, then emptied or appended to as `mode` says.
    bool StartLog(const QString& path, LogOpenMode mode = LogOpenMode::Replace);
    bool StartLog(LogTarget target);
    void StopLog();
    bool Logging() const { return logging; }
    QString LogPath() const { return log.Path(); }
    LogFileId LogId() const { return log.Id(); }
    // Why the last StartLog failed.
    const QString& LogError() const { return log.Error(); }

    enum class Sampled { No, Yes, LogFailed };
    // A complete reply: every divisor-th is appended to the histories and,
    // when logging, `line` to the log. A failed line switches the log off.
    Sampled Take(std::initializer_list<std::int32_t> values, const std::string& line);

  private:
    std::vector<std::vector<std::int32_t>> histories;
    std::vector<std::size_t> breaks;
    std::uint32_t divisor = 1;
    std::uint32_t counter = 0;
    bool logging = false;
    CLogFile log;
};

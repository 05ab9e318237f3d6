#pragma once

#include "CCom.h"
#include "UnitReading.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace record {

// A value as events and status lines write it: one decimal ("12.5"), and a
// margin with its unit ("12.5 dB").
std::string Number(double value);
std::string DecibelText(double db);

// What a session's happenings mean for a recording: the events, derived
// from the session's signals and from each reading compared with the one
// before. Pure: no file and no clock; the recorder stamps and stores what
// comes out of the sink, in the order it comes.
class EventRules {
  public:
    static constexpr double kDefaultSnmThresholdDb = 6.0;
    // How far above the threshold the margin must climb before it counts as
    // good again: a margin hovering at the threshold makes one alert, not one
    // a tick.
    static constexpr double kDefaultSnmHysteresisDb = 1.0;

    struct Options {
        std::string port; // as the events name it
        double snmThresholdDb = kDefaultSnmThresholdDb;
        double snmHysteresisDb = kDefaultSnmHysteresisDb;
    };
    using Sink = std::function<void(const char* kind, const std::string& details)>;

    explicit EventRules(Sink sink) : sink(std::move(sink)) {}

    // A new recording: the unit and its states are reported afresh; what
    // the session is doing (waiting for the unit) carries over. Says that
    // recording started, after the gap since `lastBefore` when the file
    // already held a recording.
    void Start(Options options, std::optional<std::int64_t> lastBeforeMs, std::int64_t nowMs);
    // Ends a run without replies and says that recording stopped.
    void Stop();
    void SetPort(const std::string& port) { options.port = port; }

    // `nowMs` (UTC) is when the recorder noticed the happening: the end of
    // an outage says how long it lasted.
    void ConnectFinished(const ConnectResult& result, std::int64_t nowMs);
    // A tick that had a poll to answer; `status` null when no complete
    // reply came.
    void Tick(const UnitStatus* status, std::int64_t nowMs);
    void LinkDropped(const std::string& reason, std::int64_t nowMs);
    void WaitingChanged(bool waiting, std::int64_t nowMs);
    void UnitChanged(const std::string& formerSerial, const std::string& serial);
    void IdentityGarbled(int changes, std::int64_t spanMs);
    void LogFailed(LogChannel channel, const std::string& logPath, const std::string& reason);

    std::optional<double> LastNoiseMarginDb() const { return lastSnm; }

  private:
    void Emit(const char* kind, const std::string& details) { sink(kind, details); }
    void Derive(const UnitReading& r, std::int64_t nowMs);
    void EndNoReplyRun();

    Sink sink;
    Options options;
    std::optional<double> lastSnm;
    // What the readings said last, to notice changes.
    std::optional<bool> dslUp, ethUp;
    std::optional<int> ethSpeed;
    std::optional<bool> ethFull;
    std::optional<LffState> lff;
    bool snmLow = false;
    bool identifyNext = true; // the first complete reply after a connect
    bool waiting = false;
    int noReplyRun = 0;
    // Since when DSL was down, and since when the unit was away, as far as
    // this recording saw it.
    std::optional<std::int64_t> dslDownSinceMs;
    std::optional<std::int64_t> awaySinceMs;
};

} // namespace record

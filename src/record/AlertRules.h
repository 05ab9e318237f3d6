#pragma once

#include "UnitReading.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// When a line is bad enough to tell someone: plain rules over one tick at a
// time, no widgets, no file, no clock of their own. `record`, `monitor` and
// the window feed them and pass on what fires and resolves.
namespace record {

enum class AlertName { Unreachable, DslDown, Flapping, LowMargin, LowRate };
inline constexpr int kAlertNames = 5;

// The alert's stable word, as events and VKR_ALERT carry it: "unreachable",
// "dsl_down", "flapping", "noise_margin_low", "data_rate_low".
const char* AlertWord(AlertName name);

struct AlertLimits {
    std::int64_t unreachableMs = 30'000; // no complete reply for this long
    std::int64_t dslDownMs = 30'000;     // the unit says DSL down for this long
    // A line that went down, or renegotiated, this often within the window.
    int flapDrops = 3;
    int flapResyncs = 3;
    std::int64_t flapWindowMs = 15 * 60'000;
    // A margin below this, on DSL-up readings, for this long; cleared only
    // once it is back at marginBelowDb + marginHysteresisDb.
    double marginBelowDb = 6;
    std::int64_t marginForMs = 60'000;
    double marginHysteresisDb = 1;
    // Off unless set: every line has its own rate.
    std::optional<double> rateBelowKbps;
    std::int64_t rateForMs = 0;
};

// What one tick tells the rules.
struct AlertInput {
    std::int64_t timeMs = 0; // UTC ms
    bool answered = false;   // a complete reply came for this tick
    std::optional<bool> dslUp;
    std::optional<double> noiseMarginDb;
    std::optional<double> dataRateKbps;
    std::optional<double> negotiations; // the unit's count of DSL negotiations
};

// A tick with `reading` as its complete reply, or a tick without one (null).
AlertInput AlertInputOf(std::int64_t timeMs, const UnitReading* reading);

struct Alert {
    AlertName name = AlertName::Unreachable;
    bool firing = true; // false: resolved
    std::int64_t timeMs = 0;
    // Seconds for the duration rules, a count for flapping, dB, kbit/s.
    double value = 0;
    double threshold = 0; // the limit it crossed, or the level that cleared it
    std::string details;  // one line for people
};

class AlertRules {
  public:
    explicit AlertRules(AlertLimits limits = {});

    // Evaluates every rule on one tick and appends what fired or resolved on
    // it. Ticks come in time order.
    void Tick(const AlertInput& in, std::vector<Alert>& out);

    bool Firing(AlertName name) const { return firing[static_cast<int>(name)]; }
    const AlertLimits& Limits() const { return limits; }

  private:
    // A condition that must hold for a while before it counts.
    struct Held {
        std::optional<std::int64_t> since;
    };

    void Set(AlertName name, bool on, const AlertInput& in, double value, double threshold,
             std::string details, std::vector<Alert>& out);
    void Unreachable(const AlertInput& in, std::vector<Alert>& out);
    void DslDown(const AlertInput& in, std::vector<Alert>& out);
    void Flapping(const AlertInput& in, std::vector<Alert>& out);
    void LowMargin(const AlertInput& in, std::vector<Alert>& out);
    void LowRate(const AlertInput& in, std::vector<Alert>& out);

    AlertLimits limits;
    bool firing[kAlertNames] = {};

    Held unanswered, down, lowMargin, lowRate;
    // Flapping: the times of drops and of resyncs (with how many) in the window.
    std::optional<bool> lastDslUp;
    std::optional<double> lastNegotiations;
    std::deque<std::int64_t> drops;
    std::deque<std::pair<std::int64_t, int>> resyncs;
    int resyncsInWindow = 0;
    std::optional<std::int64_t> lastFlapMs;
};

} // namespace record

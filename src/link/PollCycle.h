#pragma once

#include "LocalTime.h"
#include "UnitStatus.h"

#include <string>

class CCom;

inline constexpr unsigned kPollTimerId = 1;
inline constexpr int kPollPeriodMs = 1000;

// What a tick reports to its caller besides what it did to the controller.
struct PollOutcome {
    bool snmLogWriteFailed = false;
    bool ethLogWriteFailed = false;
};

// One poll tick: sends the poll command, samples the reply to the previous
// one into the histories and logs, updates the link state and refreshes.
PollOutcome RunPollTick(CCom& com, unsigned timerId, const CLocalTime& now);

std::string FormatSnmLogLine(const CLocalTime& t, const UnitStatus& s);
std::string FormatEthLogLine(const CLocalTime& t, const UnitStatus& s);
const char* EthernetWord(const UnitStatus& s);
const char* LffWord(const UnitStatus& s);

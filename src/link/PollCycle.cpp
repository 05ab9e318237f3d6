#include "PollCycle.h"

#include "CCom.h"
#include "LeadingInt.h"

#include <cstdio>

namespace {

std::string Stamp(const CLocalTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

void Append(std::vector<std::int32_t>& history, std::int32_t value) {
    history.push_back(value);
    if (history.size() >= CCom::kMaxHistory + 1)
        history.erase(history.begin());
}

} // namespace

const char* EthernetWord(const UnitStatus& s) {
    return LeadingInt(s.ethLinkStatus) != 0 ? "UP" : "DOWN";
}

const char* LffWord(const UnitStatus& s) {
    switch (LeadingInt(s.lffActive)) {
    case 0:
        return "OK";
    case 2:
        return "Remote down";
    default:
        return "Lokal down";
    }
}

// Fields are appended as they are (they may hold their line's CR), never
// through a format, so no character of theirs is lost.
std::string FormatSnmLogLine(const CLocalTime& t, const UnitStatus& s) {
    return Stamp(t) + ", " + s.dslLinkState + ", " + s.dslDataRate + " , " + s.dslNoiseMargin +
           "\r\n";
}

std::string FormatEthLogLine(const CLocalTime& t, const UnitStatus& s) {
    return Stamp(t) + ", " + EthernetWord(s) + ", " + LffWord(s) + "\r\n";
}

PollOutcome RunPollTick(CCom& com, unsigned timerId, const CLocalTime& now) {
    PollOutcome outcome;
    if (timerId != kPollTimerId)
        return outcome;
    if (com.connection.flags & LINK_ONLINE)
        com.Send("DIAG\r");
    if (com.busy || !(com.connection.flags & LINK_ONLINE))
        return outcome;

    if (com.replyComplete) {
        if (com.snmCounter % com.snmDivisor == 0) {
            Append(com.snmHistory, LeadingInt(com.unitStatus.dslNoiseMargin));
            if (com.snmLogging && com.snmLogFile.IsOpen())
                outcome.snmLogWriteFailed =
                    !com.snmLogFile.WriteLine(FormatSnmLogLine(now, com.unitStatus));
        }
        ++com.snmCounter;
        if (com.ethCounter % com.ethDivisor == 0) {
            Append(com.ethHistory, LeadingInt(com.unitStatus.ethLinkStatus));
            Append(com.lffHistory, LeadingInt(com.unitStatus.lffActive));
            if (com.ethLogging && com.ethLogFile.IsOpen())
                outcome.ethLogWriteFailed =
                    !com.ethLogFile.WriteLine(FormatEthLogLine(now, com.unitStatus));
        }
        ++com.ethCounter;
        com.linkState = LINK_STATE_ONLINE;
    } else if (com.linkState == LINK_STATE_ONLINE) {
        com.linkState = LINK_STATE_ERROR;
    }
    com.UpdateStatus();
    com.RefreshActivePage();
    com.ResetStatus();
    return outcome;
}

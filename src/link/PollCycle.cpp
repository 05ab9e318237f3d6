#include "PollCycle.h"

#include "LeadingInt.h"

#include <cstdio>

namespace {

std::string Stamp(const CLocalTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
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

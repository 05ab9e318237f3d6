#pragma once

#include <string>

struct UnitStatus;

// The Ethernet page's words for the unit's codes. Whole texts are compared:
// "1 " or "01" is no match.
struct EthWords {
    std::string linkState, dataRate, duplex, lffEnabled, lffStatus;
};
EthWords TranslateEth(const UnitStatus& s);

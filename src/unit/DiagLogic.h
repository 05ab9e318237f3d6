#pragma once

#include <string>

struct UnitReading;
enum class LffState;

// The Ethernet page's words for the unit's codes, from the typed reading
// (whole texts compared: "1 " or "01" is no code).
struct EthWords {
    std::string linkState, dataRate, duplex, lffEnabled, lffStatus;
};
EthWords TranslateEth(const UnitReading& r);
// The page's words for a link fault state ("Local link down", ...).
const char* LffWord(LffState state);

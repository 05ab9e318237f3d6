#pragma once

#include "UnitReading.h"
#include "UnitStatus.h"

#include <string>

// The two texts of a reply the line check reads, as a unit sends them.
struct DslTexts {
    std::string linkState, dataRate;
};

// The reading of a record that holds them and nothing else.
inline UnitReading ReadingOf(const DslTexts& texts) {
    UnitStatus status;
    status.dslLinkState = texts.linkState;
    status.dslDataRate = texts.dataRate;
    return ReadUnit(status);
}

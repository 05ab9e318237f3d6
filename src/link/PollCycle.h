#pragma once

#include "LocalTime.h"
#include "UnitStatus.h"

#include <string>

// The trend log lines and the words they use.
std::string FormatSnmLogLine(const CLocalTime& t, const UnitStatus& s);
std::string FormatEthLogLine(const CLocalTime& t, const UnitStatus& s);
const char* EthernetWord(const UnitStatus& s);
const char* LffWord(const UnitStatus& s);

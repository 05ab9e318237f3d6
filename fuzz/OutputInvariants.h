#pragma once

#include <string_view>

struct UnitReading;

// What may leave the typed reading and the monitor's exposition, whatever a
// unit sends. Each returns nullptr when the invariant holds, else what broke:
// the receive driver requires them, and a test shows each can fail.

// Every number finite; every field's text for people free of control
// characters.
const char* BrokenReadingInvariant(const UnitReading& reading);
// No NaN or infinity as a value, no control character but the line ends.
const char* BrokenExpositionInvariant(std::string_view text);

#pragma once

#include <cstdint>
#include <string_view>

// A text read as a decimal integer: leading white space skipped, an optional
// sign, digits up to the first non-digit; 0 when there are no digits. Values
// beyond the 32-bit range saturate instead of wrapping.
std::int32_t LeadingInt(std::string_view text);

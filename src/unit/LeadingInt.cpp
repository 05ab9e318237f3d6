/*
 * Parses an optional sign and the leading digits after white space into a 32-bit value that
 * saturates instead of wrapping.
 */
#include "LeadingInt.h"

#include <limits>

std::int32_t LeadingInt(std::string_view text) {
    std::size_t i = 0;
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // This is 2^31. Accumulation stops once the value reaches it, so the int64 never overflows
    // however many digits follow.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < limit)
            value = value * 10 + (text[i] - '0');
    }
    if (value > limit)
        value = limit;
    if (negative)
        return static_cast<std::int32_t>(-value);
    // Only a negative sign may keep 2^31: "-2147483648" gives the minimum, and "99999999999" gives
    // 2147483647.
    return static_cast<std::int32_t>(value >= limit ? limit - 1 : value);
}

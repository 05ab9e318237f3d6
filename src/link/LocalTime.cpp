/*
 * Splits a time_t into local calendar fields, leaving the defaults when the conversion fails.
 */
#include "LocalTime.h"

CLocalTime CLocalTime::FromTime(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0)
        return {};
#else
    if (!localtime_r(&t, &tm))
        return {};
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

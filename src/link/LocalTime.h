#pragma once

#include <ctime>

// A moment in local time as the log lines print it. A failed conversion
// prints the date as zeros and the time as -1.
struct CLocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = -1;
    int minute = -1;
    int second = -1;

    static CLocalTime FromTime(std::time_t t);
    static CLocalTime Now() { return FromTime(std::time(nullptr)); }
};

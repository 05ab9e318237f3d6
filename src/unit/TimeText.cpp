/*
 * Turns UTC milliseconds into wall-clock text and back. InZone splits a moment into calendar
 * fields, either in a given zone or, without one, in the system's zone. FormatTime writes those
 * fields by hand into a caller's buffer in one of four styles, and TimeText wraps that in a
 * QString. ParseIsoTime reads ISO dates, date-times and bare times of day, and LengthText words a
 * duration with at most two units.
 */
#include "TimeText.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A moment as a wall clock in some zone shows it.
struct WallTime {
    std::int64_t year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
    int offsetSeconds = 0;
};

// `value` in decimal, at least `width` digits.
void PutDigits(char*& p, std::uint64_t value, int width) {
    // Twenty places hold the longest uint64 value.
    char reversed[20];
    int n = 0;
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // Zeros pad up to `width`; a longer value is written whole, so year 12345 stays five digits.
    for (; width > n; --width)
        *p++ = '0';
    while (n > 0)
        *p++ = reversed[--n];
}

std::optional<WallTime> InZone(std::int64_t utcMs, const QTimeZone* zone) {
    // Floor division without overflow: any stored value is shown as the time
    // it is, whatever a reader then makes of it.
    std::int64_t seconds = utcMs / 1000;
    // Division truncates toward zero, so -1 ms first gives seconds 0 and ms -1, corrected here to
    // second -1 and 999 ms.
    int ms = int(utcMs % 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    WallTime w;
    w.ms = ms;
    if (zone) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, *zone);
        // An invalid result makes FormatTime print the raw count instead.
        if (!at.isValid())
            return std::nullopt;
        const QDate date = at.date();
        const QTime time = at.time();
        w.year = date.year();
        w.month = date.month();
        w.day = date.day();
        w.hour = time.hour();
        w.minute = time.minute();
        w.second = time.second();
        w.offsetSeconds = at.offsetFromUtc();
        return w;
    }
    // localtime_r rather than QDateTime: an export formats a week of rows.
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (!localtime_r(&when, &local))
        return std::nullopt;
    w.year = std::int64_t(local.tm_year) + 1900;
    w.month = local.tm_mon + 1;
    w.day = local.tm_mday;
    w.hour = local.tm_hour;
    w.minute = local.tm_min;
    w.second = local.tm_sec;
    w.offsetSeconds = int(local.tm_gmtoff);
    return w;
}

} // namespace

int FormatTime(std::int64_t utcMs, TimeStyle style, char* text, std::size_t size,
               const QTimeZone* zone) {
    // Below 40 bytes nothing is written, not even a terminator, and 0 is returned.
    if (size < 40)
        return 0;
    const std::optional<WallTime> w = InZone(utcMs, zone);
    if (!w)
        return std::snprintf(text, size, "%lld ms", static_cast<long long>(utcMs));
    // Digits by hand: this runs once per exported row.
    char* p = text;
    // Year 10000 becomes "+10000" and year -5 becomes "-0005"; years 0 to 9999 carry no sign.
    if (w->year > 9999)
        *p++ = '+';
    else if (w->year < 0)
        *p++ = '-';
    PutDigits(p, std::uint64_t(w->year < 0 ? -w->year : w->year), 4);
    *p++ = '-';
    PutDigits(p, std::uint64_t(w->month), 2);
    *p++ = '-';
    PutDigits(p, std::uint64_t(w->day), 2);
    *p++ = style == TimeStyle::Readable ? ' ' : 'T';
    PutDigits(p, std::uint64_t(w->hour), 2);
    *p++ = ':';
    PutDigits(p, std::uint64_t(w->minute), 2);
    *p++ = ':';
    PutDigits(p, std::uint64_t(w->second), 2);
    // Only Iso and Spreadsheet carry milliseconds.
    if (style == TimeStyle::Iso || style == TimeStyle::Spreadsheet) {
        *p++ = '.';
        PutDigits(p, std::uint64_t(w->ms), 3);
    }
    if (style == TimeStyle::Spreadsheet) {
        *p = '\0';
        return int(p - text);
    }
    if (style == TimeStyle::Readable) {
        for (const char c : {' ', 'U', 'T', 'C'})
            *p++ = c;
    }
    // An offset of -12600 s gives 210 minutes, written "-03:30"; Readable puts " UTC" in front of
    // it.
    const long minutes = std::labs(long(w->offsetSeconds)) / 60;
    *p++ = w->offsetSeconds < 0 ? '-' : '+';
    PutDigits(p, std::uint64_t(minutes / 60 % 100), 2);
    *p++ = ':';
    PutDigits(p, std::uint64_t(minutes % 60), 2);
    *p = '\0';
    return int(p - text);
}

QString TimeText(std::int64_t utcMs, TimeStyle style, const QTimeZone* zone) {
    char text[64];
    const int n = FormatTime(utcMs, style, text, sizeof text, zone);
    return QString::fromLatin1(text, n);
}

std::optional<std::int64_t> ParseIsoTime(const QString& text, std::optional<std::int64_t> dayOfMs) {
    const QString t = text.trimmed();
    QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    const bool utc = t.endsWith('Z', Qt::CaseInsensitive);
    const QTime timeOfDay = QTime::fromString(utc ? t.chopped(1) : t, Qt::ISODateWithMs);
    // Only a text that fails as a date-time but reads as a time of day with a colon takes the date
    // of `dayOfMs`, in UTC when it ends in Z and in local time otherwise.
    if (!when.isValid() && timeOfDay.isValid() && t.contains(':')) {
        if (!dayOfMs)
            return std::nullopt;
        const QDateTime day = utc ? QDateTime::fromMSecsSinceEpoch(*dayOfMs, QTimeZone::utc())
                                  : QDateTime::fromMSecsSinceEpoch(*dayOfMs);
        when = utc ? QDateTime(day.date(), timeOfDay, QTimeZone::utc())
                   : QDateTime(day.date(), timeOfDay);
    } else if (!when.isValid()) {
        // Last try: a date alone, taken as its local start of day.
        const QDate day = QDate::fromString(t, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        when = day.startOfDay();
    }
    if (!when.isValid())
        return std::nullopt;
    return when.toMSecsSinceEpoch();
}

std::string LengthText(std::int64_t ms) {
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    const auto part = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit;
    };
    const auto more = [&](std::int64_t n, const char* unit) {
        // Zero parts are left out and only the two largest units show: 3600 s gives "1 h", 90061 s
        // gives "1 d 1 h".
        return n ? " " + part(n, unit) : std::string();
    };
    if (s < 60)
        return part(s, "s");
    if (s < 3600)
        return part(s / 60, "min") + more(s % 60, "s");
    if (s < 86400)
        return part(s / 3600, "h") + more(s / 60 % 60, "min");
    return part(s / 86400, "d") + more(s / 3600 % 24, "h");
}

#include "TimeText.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace record {

namespace {

// `value` in decimal, at least `width` digits.
void PutDigits(char*& p, std::uint64_t value, int width) {
    char reversed[20];
    int n = 0;
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; width > n; --width)
        *p++ = '0';
    while (n > 0)
        *p++ = reversed[--n];
}

} // namespace

int FormatIsoLocalMs(std::int64_t utcMs, char* text, std::size_t size) {
    if (size < 40)
        return 0;
    // Floor division without overflow: any stored value is shown as the time
    // it is, whatever a reader then makes of it.
    std::int64_t seconds = utcMs / 1000;
    int ms = int(utcMs % 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    // localtime_r rather than QDateTime: an export formats a week of rows.
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (!localtime_r(&when, &local))
        return std::snprintf(text, size, "%lld ms", static_cast<long long>(utcMs));
    const long offset = local.tm_gmtoff / 60;
    // Digits by hand: this runs once per exported row.
    char* p = text;
    // Years past 9999 or before 0 in the expanded form, with their sign.
    const std::int64_t year = std::int64_t(local.tm_year) + 1900;
    if (year > 9999)
        *p++ = '+';
    else if (year < 0)
        *p++ = '-';
    PutDigits(p, std::uint64_t(year < 0 ? -year : year), 4);
    *p++ = '-';
    PutDigits(p, std::uint64_t(local.tm_mon + 1), 2);
    *p++ = '-';
    PutDigits(p, std::uint64_t(local.tm_mday), 2);
    *p++ = 'T';
    PutDigits(p, std::uint64_t(local.tm_hour), 2);
    *p++ = ':';
    PutDigits(p, std::uint64_t(local.tm_min), 2);
    *p++ = ':';
    PutDigits(p, std::uint64_t(local.tm_sec), 2);
    *p++ = '.';
    PutDigits(p, std::uint64_t(ms), 3);
    *p++ = offset < 0 ? '-' : '+';
    PutDigits(p, std::uint64_t(std::labs(offset) / 60 % 100), 2);
    *p++ = ':';
    PutDigits(p, std::uint64_t(std::labs(offset) % 60), 2);
    *p = '\0';
    return int(p - text);
}

QString IsoLocalMs(std::int64_t utcMs) {
    char text[64];
    const int n = FormatIsoLocalMs(utcMs, text, sizeof text);
    return QString::fromLatin1(text, n);
}

std::optional<std::int64_t> ParseIsoTime(const QString& text) {
    const QString t = text.trimmed();
    QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid()) {
        const QDate day = QDate::fromString(t, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        when = day.startOfDay();
    }
    return when.toMSecsSinceEpoch();
}

} // namespace record

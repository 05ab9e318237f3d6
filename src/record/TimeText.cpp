#include "TimeText.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace record {

int FormatIsoLocalMs(std::int64_t utcMs, char* text, std::size_t size) {
    // localtime_r rather than QDateTime: an export formats a week of rows.
    const std::int64_t ms = ((utcMs % 1000) + 1000) % 1000;
    const time_t seconds = static_cast<time_t>((utcMs - ms) / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    const int offset = int(local.tm_gmtoff / 60);
    if (size < 30)
        return 0;
    // Digits by hand: this runs once per exported row.
    char* p = text;
    auto digits = [&p](int value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            p[i] = char('0' + value % 10);
        p += count;
    };
    digits(local.tm_year + 1900, 4);
    *p++ = '-';
    digits(local.tm_mon + 1, 2);
    *p++ = '-';
    digits(local.tm_mday, 2);
    *p++ = 'T';
    digits(local.tm_hour, 2);
    *p++ = ':';
    digits(local.tm_min, 2);
    *p++ = ':';
    digits(local.tm_sec, 2);
    *p++ = '.';
    digits(int(ms), 3);
    *p++ = offset < 0 ? '-' : '+';
    digits(std::abs(offset) / 60 % 100, 2);
    *p++ = ':';
    digits(std::abs(offset) % 60, 2);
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

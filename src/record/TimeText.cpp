#include "TimeText.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace record {

QString IsoLocalMs(std::int64_t utcMs) {
    // localtime_r rather than QDateTime: an export formats a week of rows.
    const std::int64_t ms = ((utcMs % 1000) + 1000) % 1000;
    const time_t seconds = static_cast<time_t>((utcMs - ms) / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    const int offset = int(local.tm_gmtoff / 60);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, int(ms), offset < 0 ? '-' : '+',
                  std::abs(offset) / 60 % 100, std::abs(offset) % 60);
    return QString::fromLatin1(text);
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

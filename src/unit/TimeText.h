#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class QTimeZone;

// How a time is written for people and programs. Every form but one is local
// time with its offset, so a reader never guesses the zone; any value shows
// as the time it is (a year past 9999 or before 0 in the expanded form,
// +10000-01-01T...).
enum class TimeStyle {
    Iso,        // 2026-12-15T08:00:01.250+01:00: exports, events, status lines
    IsoSeconds, // 2026-12-15T08:00:01+01:00: a diagnosis's time stamp
    Readable,   // 2026-12-15 08:00:01 UTC+01:00: the report and the History window
    // 2026-12-15T08:00:01.250 without an offset: the CSV export, whose header
    // names the zone. A spreadsheet reads this form as a date and time with
    // its import defaults; with an offset it would stay text.
    Spreadsheet,
};

// `utcMs` in `zone` (the system's when null).
QString TimeText(std::int64_t utcMs, TimeStyle style, const QTimeZone* zone = nullptr);
// The same into `text` (at least 40 bytes), without allocating in the
// system's zone; its length.
int FormatTime(std::int64_t utcMs, TimeStyle style, char* text, std::size_t size,
               const QTimeZone* zone = nullptr);

// ISO 8601 date and time (2026-12-15T08:00, seconds and fractions optional),
// local time unless it ends in Z or an offset; a date alone is its midnight.
// A time of day alone (03:00, 03:00:15.5) is that time on the day `dayOfMs`
// falls on (local, or UTC when it ends in Z), refused without `dayOfMs`.
std::optional<std::int64_t> ParseIsoTime(const QString& text,
                                         std::optional<std::int64_t> dayOfMs = std::nullopt);

// A length of time as people say it: "40 s", "2 min 5 s", "3 h 12 min",
// "2 d 4 h" (whole seconds, a negative length as none).
std::string LengthText(std::int64_t ms);

#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace record {

// ISO 8601 in local time with its offset, to the millisecond:
// 2026-12-15T08:00:01.250+01:00. Any value shows as the time it is: a year
// past 9999 or before 0 in the expanded form (+10000-01-01T...).
QString IsoLocalMs(std::int64_t utcMs);
// The same into `text` (at least 40 bytes), without allocating; its length.
int FormatIsoLocalMs(std::int64_t utcMs, char* text, std::size_t size);
// ISO 8601 date and time (2026-12-15T08:00, seconds and fractions optional),
// local time unless it ends in Z or an offset; a date alone is its midnight.
std::optional<std::int64_t> ParseIsoTime(const QString& text);

} // namespace record

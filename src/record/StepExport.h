#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The recording's summaries as CSV, a row per step of time instead of a row
// per tick: a year in a few thousand rows, in the style of the ticks' CSV
// (the zone in the header, times without an offset, units in the names).
namespace record {

struct StepOptions {
    int stepSeconds = 900;              // one of StepSeconds' answers
    std::optional<std::int64_t> fromMs; // from this time on (inclusive)
    std::optional<std::int64_t> toMs;   // up to this time (exclusive)
    bool utc = false;
};

// "1m", "15m", "1h" or "4h" in seconds; nullopt for anything else.
std::optional<int> StepSeconds(const QString& text);

// Writes the header and a row per step that holds ticks, with a row of the
// time alone where steps without any lie between (a chart breaks there).
// Never changes the file. false with *error when it cannot be read, or when
// the range holds no tick.
bool ExportSteps(const QString& path, const StepOptions& options,
                 const std::function<bool(const QByteArray&)>& out, QString* error);

} // namespace record

#pragma once

#include "Recording.h"
#include "UnitStatus.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Reading a recording. Nothing here writes to or creates the file; a file
// that is not one of our recordings, or of a newer schema, is refused with
// the reason in *error.
namespace record {

// Ticks and events at a time outside InTimeRange are left out: they belong
// nowhere on a time axis. The export shows them, at the time they hold.
std::optional<Recording> LoadRecording(const QString& path, QString* error);

// What a live recording gained after `afterMs` (exclusive), oldest first:
// the History window follows a recording with it.
struct Increment {
    std::vector<Tick> ticks;
    std::vector<Event> events;
};
std::optional<Increment> LoadSince(const QString& path, std::int64_t afterMs, QString* error);

// The keys `vkr-cli diag --json` prints for one record besides "time", in its
// order (by name), and their values for one complete reply: the fields
// without the line's CR, absent where the unit sent nothing, and the
// Ethernet page's words.
const std::vector<std::string>& DiagKeys();
std::vector<std::optional<std::string>> DiagValues(const UnitStatus& status);

struct ExportOptions {
    enum class Format { Csv, Json };
    Format format = Format::Csv;
    bool events = false;                // the events instead of the ticks
    std::optional<std::int64_t> fromMs; // from this time on (inclusive)
    std::optional<std::int64_t> toMs;   // up to this time (exclusive)
};

// Writes the ticks (or events) as CSV with a header row, or as one JSON
// object per line. `out` takes the text piece by piece and returns false to
// give up (the reason is then its own). false with *error when the file
// cannot be read.
bool Export(const QString& path, const ExportOptions& options,
            const std::function<bool(const QByteArray&)>& out, QString* error);
// The CSV export of the ticks, as the History window saves it.
bool ExportCsv(const QString& path, std::optional<std::int64_t> fromMs,
               std::optional<std::int64_t> toMs, const std::function<bool(const QByteArray&)>& out,
               QString* error);

} // namespace record

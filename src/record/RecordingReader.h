#pragma once

#include "Recording.h"
#include "Summary.h"
#include "UnitReading.h"
#include "UnitStatus.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// What a live recording gained, oldest first.
struct Increment {
    std::vector<Tick> ticks;
    Names names; // of all the file's ids so far
    std::vector<Event> events;
    std::size_t cutTexts = 0; // as Recording::cutTexts, for these rows
};
// What it gained after `afterMs` (exclusive).
std::optional<Increment> LoadSince(const QString& path, std::int64_t afterMs, QString* error);

struct Source;

// A recording followed while a recorder writes it, on one read-only
// connection kept open. Each read is one read transaction, so ticks and
// events come from the same moment of the file; each table is followed by
// its row ids, so a row written in the same millisecond as the newest one
// already seen is still delivered.
class Follower {
  public:
    Follower();
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Loads the whole recording, as LoadRecording does, and keeps it open.
    std::optional<Recording> Open(const QString& path, QString* error);
    // The rows written since Open or the last Poll: empty at once when the
    // file did not change (SQLite's data version). nullopt with the reason
    // when the file cannot be read; the next Poll tries again.
    std::optional<Increment> Poll(QString* error);

  private:
    std::optional<std::int64_t> DataVersion();

    std::unique_ptr<Source> source;
    std::optional<std::int64_t> dataVersion;
    std::int64_t tickRow = 0;
    std::int64_t eventRow = 0;
};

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
    bool utc = false;                   // times in UTC instead of the system's zone
};

// The CSV export of the ticks, as a spreadsheet reads it with its import
// defaults: the columns in the order a technician reads them (time, link
// state, DSL, Ethernet, LFF, then the unit's identity and the rest), each
// named by its diag key with its unit where it has one ("dslNoiseMargin
// (dB)"), the time column naming the zone ("time (Europe/Berlin)", "time
// (UTC)") and its cells without an offset. One row per tick, empty cells
// where a value is absent, and dslNoiseMargin and dslDataRate empty while the
// unit says DSL is down (it sends 0.0 then, no measurement); an empty row where the unit was away or nothing
// was recorded, so that a chart breaks there. No cell spans lines: a line
// break inside a value is written as a space.
// The header's names after the time, in order.
const std::vector<std::string>& CsvTickColumns();

// Writes the ticks (or events) as CSV with a header row, or as one JSON
// object per line (DiagKeys and "time", sorted, the time with its offset,
// as diag --json prints). `out` takes the text piece by piece and returns
// false to give up (the reason is then its own). false with *error when the
// file cannot be read, or when a time range was given and holds nothing (the
// reason then says what the recording covers).
bool Export(const QString& path, const ExportOptions& options,
            const std::function<bool(const QByteArray&)>& out, QString* error);
// The first and the last time the recording holds (ticks and events);
// nullopt with *error empty when it holds none, with the reason when the
// file cannot be read.
struct TimeSpan {
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
};
std::optional<TimeSpan> RecordedSpan(const QString& path, QString* error);

// What a CSV's time column says of the zone: "UTC", or the system's zone
// ("Europe/Berlin"; "local time" when it has no name).
QByteArray CsvZoneName(bool utc);

// A recording read row by row, holding none: what a reader of a year of
// ticks needs besides the rows. `span`, `ticks` and `latest` are known before the
// first row; `port`, `adapter` and `cutTexts` once the rows were read to
// the end.
struct RecordingHead {
    std::optional<TimeSpan> span;
    std::size_t ticks = 0; // how many there are to read
    std::optional<UnitReading> latest;
    std::string port;
    std::string adapter;
    Names names; // of the ticks' ids
    std::size_t cutTexts = 0;
};
// Hands every tick and event LoadRecording would load to `row` (one of the
// two set), in the order the facts take them (EventBeforeTick), in one read
// transaction, until `row` returns false. `head`, when given, is filled as
// said above. false with the reason when the file cannot be read.
bool StreamRecording(const QString& path, RecordingHead* head,
                     const std::function<bool(const Event*, const Tick*)>& row, QString* error);
// The same with runs of ticks that changed nothing the facts read given as
// Stretches (CondensedTicks), where the file's summaries allow it; `cuts`
// are the moments no stretch may hold. Only a file of more than
// `condenseAbove` ticks is condensed; `head->ticks` then comes from the
// summaries.
bool StreamCondensed(const QString& path, RecordingHead* head, std::vector<std::int64_t> cuts,
                     std::size_t condenseAbove,
                     const std::function<bool(const Event*, const Tick*, const Stretch*)>& row,
                     QString* error);

// The summary of a file, read row by row: the same as Summarize over the
// loaded recording, each of the facts' lists holding at most `keep` rows.
// nullopt with the reason when the file cannot be read.
std::optional<Summary> SummarizeFile(const QString& path, std::optional<std::int64_t> fromMs,
                                     std::optional<std::int64_t> toMs, std::size_t keep,
                                     QString* error);

// The CSV export of the ticks, as the History window saves it.
bool ExportCsv(const QString& path, std::optional<std::int64_t> fromMs,
               std::optional<std::int64_t> toMs, const std::function<bool(const QByteArray&)>& out,
               QString* error);

// What a recording holds at a glance, read without its ticks: enough to
// open a window on a file of any length.
struct Head {
    QString path;
    std::optional<TimeSpan> span; // first and last time of ticks and events
    std::string port;             // the port of the newest tick
    std::string adapter;
    std::optional<UnitReading> latest; // the newest complete reply
    // About how many ticks there are (from their row ids: no count of
    // millions of rows), and exactly how many events.
    std::int64_t ticksAbout = 0;
    std::int64_t events = 0;
    std::size_t cutTexts = 0; // of the texts read for this head
};

// A recording opened read-only for browsing: its head, its events a page at
// a time in time order, and its connection for a TickStream. One per thread:
// opened, used and destroyed on the same thread.
class Browser {
  public:
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool Open(const QString& path, QString* error);
    std::optional<Head> ReadHead(QString* error);
    // Whether a writer committed since the last call (true at the first).
    bool Changed();
    // The events in time order from the `offset`th on, at most `limit`.
    std::optional<std::vector<Event>> Events(std::int64_t offset, std::int64_t limit,
                                             QString* error);
    // The events in [fromMs, toMs); `kinds` (when not empty) keeps only those.
    std::optional<std::vector<Event>> EventsIn(std::int64_t fromMs, std::int64_t toMs,
                                               const std::vector<std::string>& kinds,
                                               QString* error);
    // The newest event before `beforeMs` of one of `kinds`: what state a
    // range opens in.
    std::optional<std::optional<Event>>
    LastEventBefore(std::int64_t beforeMs, const std::vector<std::string>& kinds, QString* error);
    // One event per kind and stretch of `binMs` in [fromMs, toMs) (the first
    // of them), in time order: what a chart marks of a long range.
    std::optional<std::vector<Event>> EventSamples(std::int64_t fromMs, std::int64_t toMs,
                                                   std::int64_t binMs, QString* error);
    QSqlDatabase& Db();
    const QString& Path() const;

  private:
    std::unique_ptr<Source> source;
    std::optional<std::int64_t> dataVersion;
};

} // namespace record

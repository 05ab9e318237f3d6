#pragma once

#include "Buckets.h"
#include "RecordingFile.h"
#include "UnitStatus.h"

#include <QSqlQuery>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace record {

class TickStream;

// Writes one recording file: creates or appends, one transaction per row so
// that a killed process loses nothing committed, and the file synced to disk
// at most a second after a row. The first failure ends writing: every later
// call returns false and Error() keeps the reason.
class Writer {
  public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates the file or opens one of our recordings to append. Refuses a
    // symbolic link, a file that is not ours or of a newer schema (leaving it
    // as it was), and a file another recorder holds. A refused file is left
    // as Open found it: one it created is removed, unless another recorder
    // locked it first.
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return open; }
    const QString& Path() const { return path; }
    // The newest time in the file when it was opened; nullopt for a new one.
    std::optional<std::int64_t> LastTimeBeforeOpen() const { return lastTime; }

    // A tick; `status` is the complete reply, or nullptr for a tick without one.
    // With the summaries up to date, the buckets the tick closes go into its
    // transaction.
    bool WriteTick(std::int64_t timeMs, const std::string& port, const std::string& adapter,
                   int linkState, const UnitStatus* status);
    bool WriteEvent(std::int64_t timeMs, const std::string& kind, const std::string& details);
    // Brings the summaries up to the ticks, for at most about `budgetMs` on
    // `nowMs`'s clock, in transactions of at most kUpgradeBatch ticks: after
    // a version-1 file was upgraded (all of it), or after the ticks of the
    // open buckets when a version-2 file is appended to. The recorder calls
    // it between polls until SummariesCurrent(). Ticks written meanwhile are
    // summarised by a later step; nothing happens before the first row, so a
    // file closed without one stays as it was.
    bool UpgradeStep(std::int64_t budgetMs, const std::function<std::int64_t()>& nowMs);
    bool SummariesCurrent() const { return !catchingUp; }
    // Deletes ticks older than `beforeMs`, oldest first, in transactions of
    // kPruneBatch rows, for at most about `budgetMs` on `nowMs`'s clock; the
    // summaries and events stay. Nothing while the summaries are not up to
    // date, so no tick goes before it is summarised; `beforeMs` must lie
    // before the newest tick by more than the longest bucket. How many rows
    // went, or nullopt on a failure.
    std::optional<std::int64_t> PruneTicks(std::int64_t beforeMs, std::int64_t budgetMs,
                                           const std::function<std::int64_t()>& nowMs);
    static constexpr std::int64_t kPruneBatch = 2000;
    static constexpr std::int64_t kUpgradeBatch = 4096;
    // How many ticks go between two looks at the clock.
    static constexpr std::int64_t kUpgradeCheckEvery = 64;

    // When the last sync is a second old: checks the file is still where it
    // was opened and has everything written so far made durable, on a thread
    // of its own so the caller never waits for the disk. A failure of the
    // previous sync is reported here.
    bool SyncIfDue(std::int64_t nowMs);
    // Durable, then closed as a single self-contained file.
    void Close();
    // Closed as if never opened: a file Open created is removed, one that was
    // empty is emptied again, a recording is closed as Close does. Callers
    // discard a recording that holds nothing worth keeping.
    void Discard();
    const QString& Error() const { return error; }

    // Called once the file is open and before it is locked, where another
    // recorder may take or remove it; tests run that rival here.
    std::function<void()> beforeLock;

  private:
    class Syncer;

    bool Fail(const QString& reason);
    // What taking the file changed, undone on a refusal or a Discard.
    enum class Undo { Nothing, Remove, Empty };

    // Lets go of the statements, the connection and then the lock, in that
    // order; `undoing`, the file goes back to how Open found it while the
    // lock is still held.
    void Release(bool undoing = false);
    // Opens and locks the file at `path`: its size then, or false with
    // `reason`.
    bool Take(qint64* size, QString* reason);
    bool Exec(QSqlQuery& q);
    std::optional<qint64> PortId(const std::string& port, const std::string& adapter);
    std::optional<qint64> UnitId(const UnitStatus& s);
    bool StillThere();
    // Turns an appended recording to WAL before its first row.
    bool StartWal();
    // Feeds a tick read back from the file; the buckets it closes are
    // inserted in the transaction under way.
    bool Summarise(const Tick& tick);

    QString path;
    QString error;
    bool open = false;
    int lockFd = -1;
    Undo undo = Undo::Nothing;
    std::uint64_t device = 0, inode = 0;
    std::unique_ptr<Connection> conn;
    std::unique_ptr<QSqlQuery> insertTick, insertEvent, insertBucket, prune;
    std::unique_ptr<TickStream> tickStream;
    BucketAccumulator buckets;
    // Summarising lags behind the ticks: from replayFrom (nullopt: the first
    // tick) or, once started, after the row `replayKey` (time, rowid).
    bool catchingUp = false;
    std::optional<std::int64_t> replayFrom;
    std::optional<std::pair<std::int64_t, std::int64_t>> replayKey;
    // A version-1 file gets its summaries table with the first row.
    bool tablePending = false;
    // The summaries table lacks the count columns (an earlier version's).
    bool columnsPending = false;
    std::unique_ptr<Syncer> syncer;
    std::optional<std::int64_t> lastTime;
    std::int64_t lastSyncMs = 0;
    bool dirty = false;
    bool walPending = false;
    std::map<std::pair<std::string, std::string>, qint64> ports;
    using Identity =
        std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
    std::map<Identity, qint64> units;
};

} // namespace record

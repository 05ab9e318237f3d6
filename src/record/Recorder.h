#pragma once

#include "CCom.h"
#include "Clock.h"
#include "EventRules.h"
#include "Recording.h"
#include "RecordingWriter.h"
#include "UnitReading.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace record {

// Records a session: a row per poll tick and the events its EventRules
// derive, each stamped with the time it was noticed. It only listens; a
// recording that fails stops with one message and the session polls on.
class Recorder final : public QObject {
    Q_OBJECT
  public:
    static constexpr double kDefaultSnmThresholdDb = EventRules::kDefaultSnmThresholdDb;

    struct Options {
        std::string port;    // as the ticks name it
        std::string adapter; // what the system says of the port's adapter
        double snmThresholdDb = kDefaultSnmThresholdDb;
        double snmHysteresisDb = EventRules::kDefaultSnmHysteresisDb;
        // Stamps ticks and events (its wall time) and runs the check of the
        // file between ticks; the system's when null.
        CClock* clock = nullptr;
        // Events wait for the first tick: a recording stopped before one
        // leaves the file as Start found it, and removes a file it created.
        bool discardWithoutTicks = false;
        // The session's poll period: summarising the ticks of an appended
        // file takes a share of it between polls, never a whole one.
        int pollPeriodMs = 1000;
        // Ticks older than this many days (counted back from the newest)
        // are deleted as the recording goes on; summaries and events stay.
        // At least one: the longest summary must be closed first.
        std::optional<int> keepTicksDays;
    };
    // How long one slice of that work may take, at most.
    static constexpr std::int64_t kMaxUpgradeSliceMs = 200;

    explicit Recorder(QObject* parent = nullptr);
    ~Recorder() override;

    // Opens (or appends to) the recording and writes "started". false with
    // the reason when the file may not be written.
    bool Start(const QString& path, Options options, QString* error);
    // Follows the session's signals from now on.
    void Attach(CCom& com);
    // Writes "stopped" and closes the file cleanly; before a first tick with
    // discardWithoutTicks, discards the file instead.
    void Stop();
    bool Active() const { return writer.IsOpen(); }
    const QString& Path() const { return path; }
    // The session moved to another port.
    void SetPort(const std::string& port, const std::string& adapter);

    std::int64_t TickCount() const { return ticks; }
    std::int64_t EventCount() const { return events; }
    std::optional<double> LastNoiseMarginDb() const { return rules.LastNoiseMarginDb(); }
    LinkState LastLinkState() const { return linkState; }

    // What the session announces; Attach connects them, tests call them.
    void OnConnectFinished(const ConnectResult& result);
    void OnPolled(const UnitStatus& status, bool complete);
    void OnLinkStateChanged(LinkState state);
    void OnLinkDropped(const QString& reason);
    void OnWaitingChanged(bool waiting);
    void OnUnitChanged(const QString& formerSerial, const QString& serial);
    void OnIdentityGarbled(int changes, qint64 spanMs);
    void OnLogFailed(LogChannel channel, const QString& logPath, const QString& reason);
    // An event the session does not announce (an alert, its command), at
    // the time now; it waits for the first tick like the others.
    void AddEvent(const char* kind, const std::string& details) { Record(kind, details); }

  signals:
    void eventRecorded(const record::Event& event);
    // Every event as it is noticed, also one held until the first tick.
    void eventNoticed(const record::Event& event);
    void tickRecorded();
    // Recording stopped on an error; the text names the file and the reason.
    void failed(const QString& message);

  private:
    std::int64_t Now() const;
    // Stamps and stores an event; before the first tick (discardWithoutTicks)
    // holds it.
    void Record(const char* kind, const std::string& details);
    void Check(bool ok);
    // Writes the events held for the first tick; false when writing failed.
    bool WriteHeld();
    // One slice of bringing the file's summaries up to its ticks.
    void Upgrade();
    // Deletes what keepTicksDays lets go, a slice at a time.
    void Prune(std::int64_t nowMs);

    Writer writer;
    EventRules rules{
        [this](const char* kind, const std::string& details) { Record(kind, details); }};
    // The file is looked at once a second also while no tick comes (a unit
    // away, a connect under way), so that a vanished folder is noticed.
    std::unique_ptr<CTimer> fileCheck;
    std::vector<Event> held;
    QString path;
    Options options;
    std::int64_t ticks = 0;
    std::int64_t events = 0;
    LinkState linkState = LINK_STATE_OFFLINE;
};

} // namespace record

#pragma once

#include "CConnection.h"
#include "CMSComm.h"
#include "Clock.h"
#include "ControlError.h"
#include "LinkHost.h"
#include "LocalTime.h"
#include "OsServices.h"
#include "ReceivePath.h"
#include "TrendChannel.h"
#include "UnitStatus.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

enum LinkState : std::int32_t {
    LINK_STATE_OFFLINE = 0,
    LINK_STATE_ONLINE = 1,
    LINK_STATE_CONNECTING = 2,
    LINK_STATE_ERROR = 3,
};

// The state in a word, as status lines and exports write it ("online",
// "connecting", "no reply", "offline"); any other value is "offline".
const char* LinkStateWord(int state);

// How a Connect ended.
struct ConnectResult {
    enum Outcome { Identified, NoUnit, OpenFailed };
    Outcome outcome = NoUnit;
    // For OpenFailed: what the system said; for NoUnit: what answered
    // instead of a unit, when that is known.
    std::string reason;
};

// What a port that sends back what it was sent is.
inline constexpr const char* kEchoingPort =
    "the port echoes what is sent: a loopback plug or a modem, not a unit";

// One line on a serial number that kept changing: "the unit's identity
// changed 1,200 times in 5 s: the line is garbled".
std::string IdentityGarbledText(int changes, qint64 spanMs);

enum class LogChannel { Snm, Eth };

// What one poll tick did besides announcing it.
struct PollOutcome {
    bool snmLogWriteFailed = false;
    bool ethLogWriteFailed = false;
};

// A link session: one port, one unit. Opens and identifies the unit without
// blocking, polls it once a second, samples its replies into two trends and
// announces everything by signals. Several may run side by side.
class CCom final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kMaxHistory = TrendChannel::kMaxHistory;
    static constexpr int kIdentifyAttempts = 3;
    static constexpr int kIdentifyWaitMs = 100;
    // While the port keeps talking (the unit finishing a reply someone asked
    // for before this session), the wait goes on up to this long.
    static constexpr int kIdentifyLongestMs = 3000;
    static constexpr int kPollPeriodMs = 1000;
    // How often a session whose link dropped looks for its unit again.
    static constexpr int kReconnectPeriodMs = 1000;
    // A serial number that changes again within this time of the last change
    // is a garbled line, not another unit.
    static constexpr int kIdentitySettleMs = 10000;
    // A garbled line that goes on is summed up this often.
    static constexpr int kIdentityReportMs = 60000;

    explicit CCom(CLinkHost& host, QObject* parent = nullptr);
    // Poll, identification and reconnect run on `clock`'s timers.
    CCom(CLinkHost& host, CClock& clock, QObject* parent = nullptr);
    ~CCom() override;

    // Opens the port named by `port` (its leading number) and starts the
    // identification; connectFinished tells how it ended. Ignored while
    // a connection is open or being made.
    void Connect(const std::string& port);
    // Closes the port and stops polling (and waiting); the histories stay.
    void Disconnect();
    // After a drop, wait for the unit on the same port and take it up again
    // (off by default). Switching it off stops a wait under way.
    void SetAutoReconnect(bool on);
    // After a Connect that found no unit: looks for it on the same port once
    // a second, as after a drop, until it answers or the wait is stopped.
    void WaitForUnit();
    bool AutoReconnect() const { return autoReconnect; }
    // The link dropped and the session looks for its unit once a second.
    bool Waiting() const { return waiting; }
    // Sends when the transport's output is empty; false otherwise or on failure.
    bool Send(const std::string& text);

    // One poll tick, as the poll timer runs it: sends the poll command,
    // samples the reply to the previous one, announces the record, resets it.
    PollOutcome PollTick(const CLocalTime& now);
    PollOutcome PollTick();

    // Text as the transport delivered it (tests and captures feed here).
    void Receive(const std::string& text);

    bool ApplySettings();
    void EnumeratePorts(int searchPorts, int numberOfPorts, PortList& list);
    void ListUsbPorts(PortList& list);

    void SetPollPeriod(int ms) { pollTimer->SetInterval(ms); }
    // The wait between identification attempts; only fuzzing shortens it.
    void SetIdentifyWait(int ms) { identifyTimer->SetInterval(ms); }

    // What the session shows.
    const UnitStatus& Status() const { return unitStatus; }
    bool ReplyComplete() const { return replyComplete; }
    LinkState State() const { return linkState; }
    std::uint32_t Flags() const { return connection.flags; }
    bool Online() const { return connection.flags & LINK_ONLINE; }
    bool Identifying() const { return identifying; }
    // Since the last tick, the port sent back only the poll command, as a
    // loopback plug does; a complete reply ends it.
    bool Echoing() const { return echoing; }
    bool PollTimerActive() const { return pollTimer->Active(); }
    const CConnection& Connection() const { return connection; }
    CConnection& Line() { return connection; }
    // The noise margin trend and the Ethernet/LFF trend (histories 0 and 1).
    TrendChannel& Snm() { return snm; }
    TrendChannel& Eth() { return eth; }
    const TrendChannel& Snm() const { return snm; }
    const TrendChannel& Eth() const { return eth; }
    CReceivePath& Receiver() { return receiver; }
    // Starts a trend's log; false when the file does not open or is the
    // other trend's log (LogError says why). Nothing is emptied then.
    bool StartLog(LogChannel channel, const QString& path, LogOpenMode mode = LogOpenMode::Replace);
    bool StartLog(LogChannel channel, LogTarget target);
    QString LogError(LogChannel channel) const;
    void StopLog(LogChannel channel);
    // Both logs end (window closed, command finished).
    void CloseLogs();
    // The port number given is lost when the session marks there is none.
    void MarkNoPort() { connection.flags = LINK_NO_PORT; }

  signals:
    // Also after a wait, when the unit answered again (Identified only).
    void connectFinished(const ConnectResult& result);
    void waitingChanged(bool waiting);
    // A unit with another serial number answered (after a reconnect, say).
    // Told by the poll tick that sampled it, at most once a tick; both
    // serials as people read them (TextForPeople).
    void unitChanged(const QString& formerSerial, const QString& serial);
    // The serial number kept changing: `changes` times over `spanMs`. One
    // signal for a burst, when it has settled, or every kIdentityReportMs
    // while it goes on; no unitChanged for those changes.
    void identityGarbled(int changes, qint64 spanMs);
    // A reply completed on the receive path.
    void replyCompleted(const UnitStatus& status);
    // A poll tick sampled (or missed) a reply: the record before its reset.
    void polled(const UnitStatus& status, bool complete);
    // The same for a tick that had a poll to answer: every tick but the
    // first after a connect, which only sends the first poll. What records,
    // counts or judges replies follows this one.
    void sampled(const UnitStatus& status, bool complete);
    void linkStateChanged(LinkState state);
    void echoingChanged(bool echoing);
    // The transport failed under an open link: polling stopped, port closed.
    void linkDropped(const QString& reason);
    // A log line could not be written; that log is off.
    void logFailed(LogChannel channel, const QString& path, const QString& reason);

  private:
    void SetState(LinkState state);
    void ResetStatus();
    void OnBytes(const QByteArray& bytes);
    // What a failure of the transport means is decided here, by MeaningOf.
    void OnFailed(ControlOp op, const QString& reason);
    void StartIdentification();
    void IdentifyAttempt();
    void IdentifyCheck();
    void FinishIdentification(bool identified);
    void ClosePort();
    void DropLink(const QString& reason);
    bool OpenPort(std::string* reason);
    void StartWaiting();
    void StopWaiting();
    void TryReconnect();
    void NoteSerial();
    void SettleIdentity(bool linkEnds);
    void SetEchoing(bool on);

    CLinkHost& host;
    CMSComm& comm;
    CClock& timeSource;
    CConnection connection;
    UnitStatus unitStatus;
    bool replyComplete = false;
    LinkState linkState = LINK_STATE_OFFLINE;
    CReceivePath receiver;
    TrendChannel snm{1};
    TrendChannel eth{2};
    std::unique_ptr<CTimer> pollTimer;
    std::unique_ptr<CTimer> identifyTimer;
    std::unique_ptr<CTimer> reconnectTimer;
    bool autoReconnect = false;
    bool waiting = false;
    // The serial number of the unit identified on this port, to notice
    // another unit after a reconnect.
    std::string knownSerial;
    // Serial number changes the replies since the last tick brought, and
    // the serial number before the first of them.
    int serialChanges = 0;
    std::string serialBefore;
    // When the serial number last changed, and since when it has kept
    // changing (and how often) while that is not yet told.
    std::optional<qint64> lastSerialChangeMs;
    std::optional<qint64> garbledSinceMs;
    int garbledChanges = 0;
    bool identifying = false;
    bool echoing = false;
    int identifyAttempt = 0;
    qint64 identifyStartMs = 0;
    // Bytes arrived since the last check.
    bool identifyHeard = false;
    std::string identifyBuffer;
    // What the transport said when the port last failed to open.
    std::string openFailure;
    // A poll went out since the connect: the next tick can judge its reply.
    bool pollAsked = false;
};

Q_DECLARE_METATYPE(ConnectResult)

#include "CCom.h"

#include "LeadingInt.h"
#include "PollCycle.h"

#include <QByteArray>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr const char* kIdentifyCommand = "ID\r";
constexpr const char* kIdentification = "VKR_TOOL_1.0";
constexpr const char* kPollCommand = "DIAG\r";

// `received` holds `command` (sent with its CR) and otherwise only line ends
// and prompts: what an echoing line gives back.
bool OnlyEcho(std::string_view received, std::string_view command) {
    command.remove_suffix(1);
    constexpr std::string_view promptName = CReceivePath::kPrompt.substr(2);
    bool echoed = false;
    for (std::size_t i = 0; i < received.size();) {
        if (received.substr(i, command.size()) == command) {
            echoed = true;
            i += command.size();
        } else if (received.substr(i, promptName.size()) == promptName) {
            i += promptName.size();
        } else if (received[i] == '\r' || received[i] == '\n' || received[i] == ' ') {
            ++i;
        } else {
            return false;
        }
    }
    return echoed;
}

// What followed the unit's last identification answer and its prompt: the
// start of its next reply when the unit sends on at once.
std::string AfterIdentification(const std::string& received) {
    const std::size_t id = received.rfind(kIdentification);
    if (id == std::string::npos)
        return {};
    const std::size_t prompt = received.find(CReceivePath::kPrompt, id);
    return prompt == std::string::npos ? std::string()
                                       : received.substr(prompt + CReceivePath::kPrompt.size());
}

} // namespace

std::string IdentityGarbledText(int changes, qint64 spanMs) {
    std::string count = std::to_string(changes);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(count.size()) - 3; at > 0; at -= 3)
        count.insert(static_cast<std::size_t>(at), ",");
    // Whole seconds, rounded up: a burst within one poll still took time.
    const qint64 seconds = std::max<qint64>(1, (spanMs + 999) / 1000);
    return "the unit's identity changed " + count + (changes == 1 ? " time" : " times") + " in " +
           std::to_string(seconds) + " s: the line is garbled";
}

const char* LinkStateWord(int state) {
    switch (state) {
    case LINK_STATE_ONLINE:
        return "online";
    case LINK_STATE_CONNECTING:
        return "connecting";
    case LINK_STATE_ERROR:
        return "no reply";
    default:
        return "offline";
    }
}

CCom::CCom(CLinkHost& h, QObject* parent) : CCom(h, SystemClock(), parent) {}

CCom::CCom(CLinkHost& h, CClock& time, QObject* parent)
    : QObject(parent), host(h), comm(h.Comm()), timeSource(time) {
    qRegisterMetaType<ConnectResult>();
    connection.flags = LINK_OFFLINE;
    connection.baudRate = "115200";
    connection.parity = "N";
    connection.port = "_";
    connection.stopBits = "1";
    connection.dataBits = "8";
    pollTimer = time.MakeTimer(kPollPeriodMs, false, [this] { PollTick(); });
    identifyTimer = time.MakeTimer(kIdentifyWaitMs, true, [this] { IdentifyCheck(); });
    // Coarse: a waiting session should cost next to nothing.
    reconnectTimer = time.MakeTimer(
        kReconnectPeriodMs, false, [this] { TryReconnect(); }, CClock::Precision::Coarse);
    connect(&comm, &CMSComm::bytesReceived, this, &CCom::OnBytes);
    connect(&comm, &CMSComm::failed, this, &CCom::OnFailed);
}

CCom::~CCom() = default;

void CCom::OnFailed(ControlOp op, const QString& reason) {
    switch (MeaningOf(op)) {
    case ControlFailure::OpenFailed:
        openFailure = reason.toStdString();
        return;
    case ControlFailure::Ignore:
        return;
    case ControlFailure::LinkLost:
        DropLink(reason);
        return;
    }
}

void CCom::SetEchoing(bool on) {
    if (on == echoing)
        return;
    echoing = on;
    emit echoingChanged(on);
}

void CCom::SetState(LinkState state) {
    if (state == linkState)
        return;
    linkState = state;
    emit linkStateChanged(state);
}

void CCom::ResetStatus() {
    unitStatus.Reset();
    replyComplete = false;
}

bool CCom::ApplySettings() {
    return comm.ApplySettings(connection.SettingsString());
}

void CCom::EnumeratePorts(int searchPorts, int numberOfPorts, PortList& list) {
    ::EnumeratePorts(host.OsServices(), searchPorts, numberOfPorts, list);
}

void CCom::ListUsbPorts(PortList& list) {
    ::ListUsbPorts(host.OsServices(), list);
}

bool CCom::OpenPort(std::string* reason) {
    openFailure.clear();
    if (comm.SelectPort(LeadingInt(connection.port)) && comm.Open())
        return true;
    if (reason)
        *reason = openFailure;
    return false;
}

void CCom::Connect(const std::string& port) {
    if (identifying || (connection.flags & LINK_PORT_OPEN))
        return;
    StopWaiting();
    connection.port = port;
    knownSerial.clear();
    serialChanges = 0;
    lastSerialChangeMs.reset();
    garbledSinceMs.reset();
    garbledChanges = 0;
    std::string reason;
    if (!OpenPort(&reason)) {
        connection.flags = LINK_OPEN_FAILED;
        emit connectFinished({ConnectResult::OpenFailed, reason});
        return;
    }
    StartIdentification();
}

void CCom::StartIdentification() {
    connection.flags = LINK_PORT_OPEN;
    ApplySettings();
    SetState(LINK_STATE_CONNECTING);
    identifying = true;
    identifyAttempt = 0;
    identifyStartMs = timeSource.NowMs();
    identifyHeard = false;
    // Kept across the attempts: an answer may arrive split over two reads.
    identifyBuffer.clear();
    // An unfinished reply of the link before belongs to that link: left in
    // front, it would lend its lines to this unit's first reply.
    receiver.Clear();
    if (!comm.StartReceiving())
        return FinishIdentification(false);
    IdentifyAttempt();
}

void CCom::IdentifyAttempt() {
    Send(kIdentifyCommand);
    if (identifying)
        identifyTimer->Start();
}

void CCom::IdentifyCheck() {
    if (!identifying)
        return;
    if (identifyBuffer.find(kIdentification) != std::string::npos)
        return FinishIdentification(true);
    // A port that talked since the last look is a unit still sending what
    // was asked before (by a program that went away mid-reply): it answers
    // "ID" only after that. Waiting on without asking again or counting an
    // attempt lets it; the attempts count once the line is quiet.
    if (std::exchange(identifyHeard, false) &&
        timeSource.NowMs() - identifyStartMs < kIdentifyLongestMs)
        return identifyTimer->Start();
    if (++identifyAttempt < kIdentifyAttempts)
        return IdentifyAttempt();
    FinishIdentification(false);
}

void CCom::FinishIdentification(bool identified) {
    identifying = false;
    identifyTimer->Stop();
    const std::string early = identified ? AfterIdentification(identifyBuffer) : std::string();
    const bool echoed = !identified && OnlyEcho(identifyBuffer, kIdentifyCommand);
    identifyBuffer.clear();
    if (identified) {
        connection.flags = LINK_PORT_OPEN | LINK_ONLINE;
        ResetStatus();
        // A unit that sends on right after its answer already began its next
        // reply: those bytes are the reply's first line.
        if (!early.empty())
            Receive(early);
        pollAsked = false;
        pollTimer->Start();
        if (waiting) {
            waiting = false;
            reconnectTimer->Stop();
            emit waitingChanged(false);
        }
        emit connectFinished({ConnectResult::Identified, {}});
        return;
    }
    ClosePort();
    SetState(LINK_STATE_OFFLINE);
    // While waiting, a port without an answer yet is tried again next time.
    if (!waiting)
        emit connectFinished({ConnectResult::NoUnit, echoed ? kEchoingPort : std::string()});
}

bool CCom::Send(const std::string& text) {
    const std::optional<qint64> pending = comm.PendingOutput();
    if (!pending || *pending > 0)
        return false;
    return comm.Write(text);
}

void CCom::OnBytes(const QByteArray& bytes) {
    // A received NUL ends the text of that delivery, as it always has.
    const qsizetype nul = bytes.indexOf('\0');
    const std::string text(bytes.constData(),
                           static_cast<std::size_t>(nul < 0 ? bytes.size() : nul));
    if (identifying) {
        identifyHeard = identifyHeard || !bytes.isEmpty();
        identifyBuffer += text;
        // Only its end can still become the identification.
        if (identifyBuffer.size() > CReceivePath::kMaxBuffer)
            identifyBuffer.erase(0, identifyBuffer.size() - CReceivePath::kMaxBuffer);
        return;
    }
    Receive(text);
}

void CCom::Receive(const std::string& text) {
    // Every reply the text completed is announced; the record keeps the last.
    for (UnitStatus& reply : receiver.Receive(text)) {
        unitStatus = std::move(reply);
        replyComplete = true;
        NoteSerial();
        emit replyCompleted(unitStatus);
    }
}

void CCom::ClosePort() {
    const bool open = connection.flags & LINK_PORT_OPEN;
    // Offline first: a failure the transport reports while closing finds
    // nothing left to drop.
    connection.flags = LINK_OFFLINE;
    SetEchoing(false);
    if (open)
        comm.Close();
}

void CCom::Disconnect() {
    // A garbled run not yet told is told before the session ends.
    SettleIdentity(true);
    StopWaiting();
    pollTimer->Stop();
    identifyTimer->Stop();
    identifying = false;
    ClosePort();
    SetState(LINK_STATE_OFFLINE);
}

void CCom::DropLink(const QString& reason) {
    if (identifying) {
        // The link never came up: the identification ends without a unit.
        return FinishIdentification(false);
    }
    const bool wasOpen = connection.flags & LINK_PORT_OPEN;
    pollTimer->Stop();
    ClosePort();
    SetState(LINK_STATE_OFFLINE);
    if (!wasOpen)
        return;
    snm.MarkBreak();
    eth.MarkBreak();
    emit linkDropped(reason);
    if (autoReconnect)
        StartWaiting();
}

void CCom::SetAutoReconnect(bool on) {
    autoReconnect = on;
    if (!on)
        StopWaiting();
}

void CCom::WaitForUnit() {
    if (identifying || (connection.flags & LINK_PORT_OPEN))
        return;
    StartWaiting();
}

void CCom::StartWaiting() {
    if (waiting)
        return;
    waiting = true;
    reconnectTimer->Start();
    emit waitingChanged(true);
}

void CCom::StopWaiting() {
    if (!waiting)
        return;
    waiting = false;
    reconnectTimer->Stop();
    if (identifying) {
        // A unit was being asked on the way back: that ends quietly.
        identifying = false;
        identifyTimer->Stop();
        identifyBuffer.clear();
        ClosePort();
    }
    SetState(LINK_STATE_OFFLINE);
    emit waitingChanged(false);
}

void CCom::TryReconnect() {
    if (!waiting || identifying || (connection.flags & LINK_PORT_OPEN))
        return;
    // Nothing there yet (or held by another program): try next time.
    if (!OpenPort(nullptr)) {
        connection.flags = LINK_OFFLINE;
        return;
    }
    StartIdentification();
}

void CCom::NoteSerial() {
    const std::string& serial = unitStatus.serialNumber;
    if (serial == "?" || serial.empty())
        return;
    // Only counted here: noise cut into replies can change the serial number
    // hundreds of times a second, and the tick tells what that was.
    if (!knownSerial.empty() && serial != knownSerial && serialChanges++ == 0)
        serialBefore = knownSerial;
    knownSerial = serial;
}

void CCom::SettleIdentity(bool linkEnds) {
    const qint64 now = timeSource.NowMs();
    if (const int changes = std::exchange(serialChanges, 0); changes > 0) {
        const bool settled =
            !lastSerialChangeMs || now - *lastSerialChangeMs >= kIdentitySettleMs;
        if (!garbledSinceMs && changes == 1 && settled) {
            emit unitChanged(QString::fromStdString(TextForPeople(serialBefore)),
                             QString::fromStdString(TextForPeople(knownSerial)));
        } else {
            if (!garbledSinceMs) {
                // The change told just before belongs to the burst too.
                garbledSinceMs = settled ? now : *lastSerialChangeMs;
                garbledChanges = settled ? 0 : 1;
            }
            garbledChanges += changes;
        }
        lastSerialChangeMs = now;
    }
    if (!garbledSinceMs)
        return;
    const bool ended = linkEnds || now - *lastSerialChangeMs >= kIdentitySettleMs;
    if (!ended && now - *garbledSinceMs < kIdentityReportMs)
        return;
    if (garbledChanges > 0)
        emit identityGarbled(garbledChanges, (ended ? *lastSerialChangeMs : now) - *garbledSinceMs);
    garbledChanges = 0;
    garbledSinceMs = ended ? std::nullopt : std::optional<qint64>(now);
}

PollOutcome CCom::PollTick() {
    return PollTick(CLocalTime::FromTime(static_cast<std::time_t>(timeSource.WallMs() / 1000)));
}

PollOutcome CCom::PollTick(const CLocalTime& now) {
    PollOutcome outcome;
    if (!Online())
        return outcome;
    Send(kPollCommand);
    if (!Online()) // the transport failed under the send
        return outcome;
    const bool answering = std::exchange(pollAsked, true);

    // Before the state: whoever shows the state shows the unit with it.
    SettleIdentity(false);
    SetEchoing(!replyComplete && OnlyEcho(receiver.receiveBuffer, kPollCommand));
    // Echoes are all there is to keep: dropped, they never fill the buffer.
    if (echoing)
        receiver.Clear();
    if (replyComplete) {
        const auto snmTaken =
            snm.Take({LeadingInt(unitStatus.dslNoiseMargin)}, FormatSnmLogLine(now, unitStatus));
        const auto ethTaken =
            eth.Take({LeadingInt(unitStatus.ethLinkStatus), LeadingInt(unitStatus.lffActive)},
                     FormatEthLogLine(now, unitStatus));
        outcome.snmLogWriteFailed = snmTaken == TrendChannel::Sampled::LogFailed;
        outcome.ethLogWriteFailed = ethTaken == TrendChannel::Sampled::LogFailed;
        SetState(LINK_STATE_ONLINE);
    } else if (linkState == LINK_STATE_ONLINE) {
        SetState(LINK_STATE_ERROR);
    }
    if (outcome.snmLogWriteFailed)
        emit logFailed(LogChannel::Snm, snm.LogPath(), QStringLiteral("write failed"));
    if (outcome.ethLogWriteFailed)
        emit logFailed(LogChannel::Eth, eth.LogPath(), QStringLiteral("write failed"));
    emit polled(unitStatus, replyComplete);
    if (answering)
        emit sampled(unitStatus, replyComplete);
    ResetStatus();
    return outcome;
}

bool CCom::StartLog(LogChannel channel, const QString& path, LogOpenMode mode) {
    return StartLog(channel, OpenLogTarget(path, mode));
}

bool CCom::StartLog(LogChannel channel, LogTarget target) {
    const TrendChannel& other = channel == LogChannel::Snm ? eth : snm;
    // Two trends in one file would interleave two formats into neither.
    if (target.Ok() && other.Logging() && other.LogId() == target.Id())
        target.Refuse(LogRefusal::SameFile,
                      QStringLiteral("is already the %1 log")
                          .arg(channel == LogChannel::Snm ? "Ethernet" : "SNM"));
    return (channel == LogChannel::Snm ? snm : eth).StartLog(std::move(target));
}

QString CCom::LogError(LogChannel channel) const {
    return (channel == LogChannel::Snm ? snm : eth).LogError();
}

void CCom::StopLog(LogChannel channel) {
    (channel == LogChannel::Snm ? snm : eth).StopLog();
}

void CCom::CloseLogs() {
    snm.StopLog();
    eth.StopLog();
}

#include "CCom.h"

#include "LeadingInt.h"
#include "PollCycle.h"

#include <QByteArray>
#include <optional>
#include <utility>

namespace {

constexpr const char* kIdentifyCommand = "ID\r";
constexpr const char* kIdentification = "VKR_TOOL_1.0";
constexpr const char* kPollCommand = "DIAG\r";

} // namespace

CCom::CCom(CLinkHost& h, QObject* parent) : CCom(h, SystemClock(), parent) {}

CCom::CCom(CLinkHost& h, CClock& time, QObject* parent)
    : QObject(parent), host(h), comm(h.Comm()), timeSource(time),
      clock([] { return CLocalTime::Now(); }) {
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
    receiver.receiveBuffer.clear();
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
    identifyBuffer.clear();
    if (identified) {
        connection.flags = LINK_PORT_OPEN | LINK_ONLINE;
        ResetStatus();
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
        emit connectFinished({ConnectResult::NoUnit, {}});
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
    if (open)
        comm.Close();
}

void CCom::Disconnect() {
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
    if (!knownSerial.empty() && serial != knownSerial)
        emit unitChanged(QString::fromStdString(TextForPeople(knownSerial)),
                         QString::fromStdString(TextForPeople(serial)));
    knownSerial = serial;
}

PollOutcome CCom::PollTick() {
    return PollTick(clock());
}

PollOutcome CCom::PollTick(const CLocalTime& now) {
    PollOutcome outcome;
    if (!Online())
        return outcome;
    Send(kPollCommand);
    if (!Online()) // the transport failed under the send
        return outcome;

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

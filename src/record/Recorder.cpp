#include "Recorder.h"

#include "DiagLogic.h"
#include "TimeText.h"

#include <QDateTime>

#include <utility>

namespace record {

// Numbers for people with one decimal, however large: no buffer to cut them.
std::string Number(double v) {
    return QString::number(v, 'f', 1).toStdString();
}

std::string DecibelText(double db) {
    return Number(db) + " dB";
}

namespace {

std::string EthMode(std::optional<int> speed, std::optional<bool> full) {
    return (speed ? std::to_string(*speed) + " Mbit/s" : std::string("speed unknown")) + ", " +
           (full ? (*full ? "full duplex" : "half duplex") : "duplex unknown");
}

} // namespace

Recorder::Recorder(QObject* parent) : QObject(parent) {}

Recorder::~Recorder() {
    Stop();
}

std::int64_t Recorder::Now() const {
    return options.clock ? options.clock() : QDateTime::currentMSecsSinceEpoch();
}

bool Recorder::Start(const QString& file, Options opts, QString* error) {
    Stop();
    options = std::move(opts);
    path = file;
    ticks = events = 0;
    // A new recording reports the unit and its states afresh; what the
    // session is doing (link state, a connect under way) carries over.
    dslUp = ethUp = ethFull = std::nullopt;
    ethSpeed = std::nullopt;
    lff = std::nullopt;
    snmLow = false;
    identifyNext = true;
    noReplyRun = 0;
    lastSnm = std::nullopt;
    held.clear();
    if (!writer.Open(path, error))
        return false;
    CClock& clock = options.timers ? *options.timers : SystemClock();
    fileCheck = clock.MakeTimer(
        1000, false,
        [this] {
            if (writer.IsOpen())
                Check(writer.SyncIfDue(Now()));
        },
        CClock::Precision::Coarse);
    fileCheck->Start();
    const std::int64_t now = Now();
    if (const auto last = writer.LastTimeBeforeOpen())
        Record(kind::kGap, "nothing recorded from " + IsoLocalMs(*last).toStdString() + " to " +
                               IsoLocalMs(now).toStdString());
    Record(kind::kStarted, "recording " + options.port);
    if (!writer.IsOpen()) {
        if (error)
            *error = QString("%1: %2").arg(path, writer.Error());
        fileCheck.reset();
        writer.Close();
        return false;
    }
    return true;
}

void Recorder::Attach(CCom& com) {
    connect(&com, &CCom::connectFinished, this, &Recorder::OnConnectFinished);
    connect(&com, &CCom::polled, this, &Recorder::OnPolled);
    connect(&com, &CCom::linkStateChanged, this, &Recorder::OnLinkStateChanged);
    connect(&com, &CCom::linkDropped, this, &Recorder::OnLinkDropped);
    connect(&com, &CCom::waitingChanged, this, &Recorder::OnWaitingChanged);
    connect(&com, &CCom::unitChanged, this, &Recorder::OnUnitChanged);
    connect(&com, &CCom::identityGarbled, this, &Recorder::OnIdentityGarbled);
    connect(&com, &CCom::logFailed, this, &Recorder::OnLogFailed);
    linkState = com.State();
}

void Recorder::Stop() {
    if (!writer.IsOpen())
        return;
    fileCheck.reset();
    if (options.discardWithoutTicks && ticks == 0) {
        // Nothing was recorded: the held events go with the file.
        held.clear();
        writer.Discard();
        return;
    }
    EndNoReplyRun();
    Record(kind::kStopped, "recording stopped");
    writer.Close();
}

void Recorder::SetPort(const std::string& port, const std::string& adapter) {
    options.port = port;
    options.adapter = adapter;
}

void Recorder::Check(bool ok) {
    if (ok || writer.Error().isEmpty())
        return;
    const QString reason = writer.Error();
    if (options.discardWithoutTicks && ticks == 0)
        writer.Discard();
    else
        writer.Close();
    emit failed(QString("Recording to %1 stopped: %2").arg(path, reason));
}

void Recorder::Record(const char* kind, const std::string& details) {
    if (!writer.IsOpen())
        return;
    const Event e{Now(), kind, details};
    if (options.discardWithoutTicks && ticks == 0) {
        held.push_back(e);
        return;
    }
    const bool ok = writer.WriteEvent(e.timeMs, e.kind, e.details);
    if (ok) {
        ++events;
        emit eventRecorded(e);
    }
    Check(ok);
}

bool Recorder::WriteHeld() {
    for (const Event& e : std::exchange(held, {})) {
        const bool ok = writer.WriteEvent(e.timeMs, e.kind, e.details);
        Check(ok);
        if (!ok)
            return false;
        ++events;
        emit eventRecorded(e);
    }
    return true;
}

void Recorder::OnConnectFinished(const ConnectResult& result) {
    switch (result.outcome) {
    case ConnectResult::Identified:
        Record(waiting ? kind::kReconnected : kind::kConnected,
               (waiting ? "the unit answered again on " : "connected on ") + options.port);
        waiting = false;
        identifyNext = true;
        skipNextTick = true;
        break;
    case ConnectResult::NoUnit:
        Record(kind::kNoUnit, "no unit answered on " + options.port);
        break;
    case ConnectResult::OpenFailed:
        Record(kind::kOpenFailed, options.port + " did not open: " + result.reason);
        break;
    }
}

void Recorder::OnPolled(const UnitStatus& status, bool complete) {
    // Followed also while not recording, so that a recording started
    // mid-session keeps its first real tick.
    if (skipNextTick) {
        skipNextTick = false;
        return;
    }
    if (!writer.IsOpen() || !WriteHeld())
        return;
    const std::int64_t now = Now();
    bool ok = writer.WriteTick(now, options.port, options.adapter, linkState,
                               complete ? &status : nullptr);
    if (ok)
        ++ticks;
    Check(ok);
    if (!ok)
        return;
    if (complete) {
        const UnitReading r = ReadUnit(status);
        EndNoReplyRun();
        Derive(r, status);
        lastSnm = r.dslNoiseMarginDb;
    } else if (noReplyRun++ == 0) {
        Record(kind::kNoReply, "no complete reply");
    }
    if (writer.IsOpen())
        Check(writer.SyncIfDue(now));
    emit tickRecorded();
}

void Recorder::EndNoReplyRun() {
    if (noReplyRun == 0)
        return;
    const int run = noReplyRun;
    noReplyRun = 0;
    Record(kind::kNoReplyEnd,
           std::to_string(run) + (run == 1 ? " tick" : " ticks") + " without a complete reply");
}

void Recorder::Derive(const UnitReading& r, const UnitStatus&) {
    if (identifyNext) {
        identifyNext = false;
        Record(kind::kIdentified, r.Shown("unit") + ", serial number " + r.Shown("serialNumber") +
                                      ", firmware " + r.Shown("softwareVersion"));
    }
    // A first value is news only when it is bad.
    if (r.dslUp && r.dslUp != dslUp && (dslUp || !*r.dslUp))
        Record(*r.dslUp ? kind::kDslUp : kind::kDslDown,
               *r.dslUp ? "DSL link up" + (r.dslDataRateKbps
                                               ? ", " + Number(*r.dslDataRateKbps) + " kbit/s"
                                               : std::string())
                        : std::string("DSL link down"));
    if (r.dslUp)
        dslUp = r.dslUp;

    if (r.ethUp && r.ethUp != ethUp && (ethUp || !*r.ethUp))
        Record(*r.ethUp ? kind::kEthUp : kind::kEthDown,
               *r.ethUp ? "Ethernet link up, " + EthMode(r.ethSpeedMbps, r.ethFullDuplex)
                        : std::string("Ethernet link down"));
    else if (r.ethUp.value_or(false) && ethUp.value_or(false) && r.ethSpeedMbps &&
             r.ethFullDuplex && ethSpeed && ethFull &&
             (r.ethSpeedMbps != ethSpeed || r.ethFullDuplex != ethFull))
        Record(kind::kEthMode, "Ethernet " + EthMode(r.ethSpeedMbps, r.ethFullDuplex) +
                                   ", before " + EthMode(ethSpeed, ethFull));
    if (r.ethUp)
        ethUp = r.ethUp;
    if (r.ethSpeedMbps && r.ethFullDuplex) {
        ethSpeed = r.ethSpeedMbps;
        ethFull = r.ethFullDuplex;
    }

    if (r.lffState && r.lffState != lff && (lff || *r.lffState != LffState::Ok))
        Record(kind::kLff, std::string("LFF ") + LffWord(*r.lffState) +
                               (lff ? std::string(", before ") + LffWord(*lff) : std::string()));
    if (r.lffState)
        lff = r.lffState;

    // A line that is down reports no margin worth comparing.
    if (r.dslNoiseMarginDb && r.dslUp.value_or(true)) {
        const double snm = *r.dslNoiseMarginDb;
        const std::string threshold = DecibelText(options.snmThresholdDb);
        if (!snmLow && snm < options.snmThresholdDb) {
            snmLow = true;
            Record(kind::kSnmLow, "noise margin " + DecibelText(snm) + ", below " + threshold);
        } else if (snmLow && snm >= options.snmThresholdDb) {
            snmLow = false;
            Record(kind::kSnmOk,
                   "noise margin " + DecibelText(snm) + ", back at " + threshold + " or above");
        }
    }
}

void Recorder::OnLinkStateChanged(LinkState state) {
    linkState = state;
}

void Recorder::OnLinkDropped(const QString& reason) {
    EndNoReplyRun();
    Record(kind::kDropped, "the link dropped: " + reason.toStdString());
}

void Recorder::OnWaitingChanged(bool now) {
    // The session stops waiting just before it announces the reconnect, so
    // the flag is cleared there.
    if (now && !waiting)
        Record(kind::kWaiting, "waiting for the unit on " + options.port);
    if (now)
        waiting = true;
}

void Recorder::OnUnitChanged(const QString& formerSerial, const QString& serial) {
    Record(kind::kUnitChanged, "another unit answered: serial number " + serial.toStdString() +
                                   ", before " + formerSerial.toStdString());
}

void Recorder::OnIdentityGarbled(int changes, qint64 spanMs) {
    Record(kind::kUnitChanged, IdentityGarbledText(changes, spanMs));
}

void Recorder::OnLogFailed(LogChannel channel, const QString& logPath, const QString& reason) {
    Record(kind::kLogFailed,
           std::string(channel == LogChannel::Snm ? "SNM log " : "Ethernet log ") +
               logPath.toStdString() + ": " + reason.toStdString() + "; that log is off");
}

} // namespace record

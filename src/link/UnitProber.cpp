/*
 * Probes several serial ports at once on the event loop: Start claims each path, sends the ID
 * request and starts a deadline for each port. OnReadable gathers bytes, sends DIAG once the
 * identification string arrives and waits for a reply ending at the prompt. Finish is reached from
 * a complete reply, the deadline, a dead port or an oversized buffer; it turns what was gathered
 * into a ProbeResult, releases the claim and emits finished when the last pending probe ends.
 * Results and probes share one index per path, and the done flag keeps a probe from finishing
 * twice.
 */
#include "UnitProber.h"

#include "PortTable.h"
#include "ReceivePath.h"
#include "UnitStatus.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

constexpr std::string_view kIdentification = "VKR_TOOL_1.0";

// Drops trailing carriage returns and blanks that parsed fields may keep.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Maps an open failure onto the probe outcome of the same name; any other kind counts as Failed.
ProbeResult::Outcome OutcomeOf(OpenFailure::Kind kind) {
    switch (kind) {
    case OpenFailure::Busy:
        return ProbeResult::Busy;
    case OpenFailure::Forbidden:
        return ProbeResult::Forbidden;
    case OpenFailure::Missing:
        return ProbeResult::Missing;
    case OpenFailure::NotTerminal:
        return ProbeResult::NotTerminal;
    default:
        return ProbeResult::Failed;
    }
}

} // namespace

const char* OutcomeWord(ProbeResult::Outcome outcome) {
    switch (outcome) {
    case ProbeResult::Unit:
        return "unit";
    case ProbeResult::NoAnswer:
        return "no answer";
    case ProbeResult::Busy:
        return "busy";
    case ProbeResult::Forbidden:
        return "forbidden";
    case ProbeResult::Missing:
        return "missing";
    case ProbeResult::NotTerminal:
        return "not a serial port";
    case ProbeResult::Console:
        return "skipped";
    case ProbeResult::Failed:
        break;
    }
    return "failed";
}

std::string DescribeResult(const ProbeResult& r) {
    std::string text = r.path + ": ";
    if (r.outcome == ProbeResult::Unit)
        return text + (r.unit.empty() ? "a unit" : r.unit) +
               (r.serialNumber.empty() ? "" : ", serial " + r.serialNumber);
    text += OutcomeWord(r.outcome);
    if (!r.reason.empty())
        text += " (" + r.reason + ")";
    return text;
}

std::vector<std::string> UnitPaths(const std::vector<ProbeResult>& results) {
    std::vector<std::string> paths;
    for (const ProbeResult& r : results)
        if (r.outcome == ProbeResult::Unit)
            paths.push_back(r.path);
    return paths;
}

std::vector<std::string> ProbeCandidates(const CPortTable& table, bool all,
                                         const std::vector<std::string>& extra) {
    std::vector<std::string> paths;
    // The first occurrence is kept, so a path both in the table and in extra keeps its table
    // position.
    auto add = [&](const std::string& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    for (const CPortTable::Device& device : table.Devices())
        if (all || device.usb)
            add(device.path);
    for (const std::string& path : extra)
        add(path);
    return paths;
}

// Per-port state; done starts true so a skipped port is ignored by OnReadable and Finish, and only
// a port that was written to becomes pending.
struct CUnitProber::Probe {
    explicit Probe(CDeviceSystem& devices) : claim(devices) {}
    CPortClaim claim;
    std::unique_ptr<QSocketNotifier> notifier;
    // Started once with the probe: what the port sends never moves it.
    std::unique_ptr<CTimer> deadline;
    std::string buffer;
    bool identified = false;
    bool done = false;
};

CUnitProber::CUnitProber(CDeviceSystem& d, QObject* parent)
    : CUnitProber(d, SystemClock(), parent) {}

CUnitProber::CUnitProber(CDeviceSystem& d, CClock& c, QObject* parent)
    : QObject(parent), devices(d), clock(c) {}

CUnitProber::~CUnitProber() = default;

void CUnitProber::Start(const std::vector<std::string>& paths) {
    // A new start discards the previous probes and gives every path a fresh result at the same
    // position.
    probes.clear();
    results.assign(paths.size(), ProbeResult{});
    pending = 0;
    const std::set<std::string> consoles = ConsoleDevices(devices);
    // A path counts as the console either as given or after resolving links; if resolution fails
    // only the given path is checked.
    auto isConsole = [&](const std::string& path) {
        std::error_code ec;
        const std::string real = std::filesystem::weakly_canonical(path, ec).string();
        return consoles.count(path) > 0 || (!ec && consoles.count(real) > 0);
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ProbeResult& result = results[i];
        result.path = paths[i];
        probes.push_back(std::make_unique<Probe>(devices));
        Probe& probe = *probes.back();
        // Marked done until the port is actually asked, so each early continue leaves nothing
        // pending.
        probe.done = true;
        if (isConsole(paths[i])) {
            result.outcome = ProbeResult::Console;
            result.reason = "the kernel's console";
            continue;
        }
        OpenFailure failure;
        if (!probe.claim.Take(paths[i], failure)) {
            result.outcome = OutcomeOf(failure.kind);
            result.reason = failure.reason;
            if (failure.kind == OpenFailure::Forbidden && !failure.group.empty())
                result.reason += ", group " + failure.group;
            continue;
        }
        const int fd = probe.claim.Fd();
        // The line is configured before the ID request; a short write counts as failure and the
        // claim is dropped at once.
        if (!devices.ConfigureLine(fd) || devices.Write(fd, "ID\r", 3) != 3) {
            result.outcome = ProbeResult::Failed;
            result.reason = "cannot talk to the port";
            probe.claim.Release();
            continue;
        }
        probe.done = false;
        ++pending;
        probe.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(probe.notifier.get(), &QSocketNotifier::activated, this,
                [this, i] { OnReadable(i); });
        // Each port's deadline counts from here, and nothing in OnReadable restarts it.
        probe.deadline = clock.MakeTimer(timeoutMs, true, [this, i] { Finish(i); });
        probe.deadline->Start();
    }
    // With nothing pending no Finish will emit, so finished is queued instead, reaching a caller
    // that connects after Start returns.
    if (pending == 0)
        QMetaObject::invokeMethod(this, &CUnitProber::finished, Qt::QueuedConnection);
}

void CUnitProber::OnReadable(std::size_t index) {
    Probe& probe = *probes[index];
    if (probe.done)
        return;
    // Drains the descriptor while reads return data; zero means end of file, and an error other
    // than EAGAIN or EWOULDBLOCK means the port is gone.
    char chunk[512];
    long n = 0;
    while ((n = devices.Read(probe.claim.Fd(), chunk, sizeof chunk)) > 0)
        probe.buffer.append(chunk, static_cast<std::size_t>(n));
    const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (gone || probe.buffer.size() > CReceivePath::kMaxBuffer) {
        // The other side went away, or it talks without end.
        probe.notifier->setEnabled(false);
        return Finish(index);
    }
    // Before identification the bytes are only searched for the identification string; once it is
    // found the buffer is emptied, so the DIAG reply is parsed without the ID answer.
    if (!probe.identified) {
        if (probe.buffer.find(kIdentification) == std::string::npos)
            return;
        probe.identified = true;
        probe.buffer.clear();
        if (devices.Write(probe.claim.Fd(), "DIAG\r", 5) != 5)
            return Finish(index);
        return;
    }
    // A reply is complete once a prompt follows its first Unit keyword; a prompt before that
    // keyword does not end it.
    const std::size_t unit = probe.buffer.find("Unit");
    if (unit == std::string::npos)
        return;
    const std::size_t prompt = probe.buffer.find(CReceivePath::kPrompt, unit);
    if (prompt != std::string::npos)
        Finish(index);
}

// Guarded by done, since the deadline, the notifier and OnReadable can each reach it.
void CUnitProber::Finish(std::size_t index) {
    Probe& probe = *probes[index];
    if (probe.done)
        return;
    probe.done = true;
    if (probe.deadline)
        probe.deadline->Stop();
    // Dropping the notifier stops further read signals for this descriptor before the claim is
    // released.
    probe.notifier.reset();
    ProbeResult& result = results[index];
    if (probe.identified) {
        result.outcome = ProbeResult::Unit;
        // The reply runs from its first keyword to the prompt after it.
        std::string_view reply = probe.buffer;
        const std::size_t unit = reply.find("Unit");
        // Text before the first Unit keyword is dropped, and without that keyword an empty reply
        // is parsed, so nothing unrelated reaches ParseReply.
        reply = unit == std::string_view::npos ? std::string_view() : reply.substr(unit);
        const UnitStatus status = ParseReply(reply.substr(0, reply.find(CReceivePath::kPrompt)));
        // A unit that identified but did not describe itself in time is still a unit.
        result.unit = status.unit == "?" ? std::string() : Trimmed(status.unit);
        result.serialNumber =
            status.serialNumber == "?" ? std::string() : Trimmed(status.serialNumber);
    } else {
        result.outcome = ProbeResult::NoAnswer;
    }
    probe.claim.Release();
    // finished fires once, when the last pending probe ends, whatever order the ports answer in.
    if (--pending == 0)
        emit finished();
}

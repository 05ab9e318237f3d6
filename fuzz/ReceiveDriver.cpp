#include "ReceiveDriver.h"

#include "CCom.h"
#include "FakeHost.h"
#include "MetricsExporter.h"
#include "OutputInvariants.h"
#include "ReceivePath.h"
#include "UnitReading.h"

#include "Require.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "TestWallClock.h"

#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

constexpr std::size_t kFloodStep = 1024;
constexpr std::size_t kMaxFloodSteps = 96;
// More replies in one notification than the fuzzer's loop counters tell
// apart reach nothing new, and each costs as much as a KiB of bytes.
constexpr std::size_t kMaxFloodReplies = 128;
// What one input may ask for: enough for the histories to pass their cap by a
// minute of samples and for the buffer to pass its cap twice, and no more, so
// that no input takes much more than ten milliseconds under the sanitizers.
// A logged sample costs about as much as 4 KiB of bytes through the receive
// path, a reply 1 KiB.
constexpr std::size_t kMaxTicks = CCom::kMaxHistory + 60;
constexpr std::size_t kMaxReplies = 2 * kMaxTicks;
constexpr std::size_t kMaxBytes = 2 * CReceivePath::kMaxBuffer;
constexpr std::time_t kStart = 1700000000;

std::size_t Count(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Reads the input front to back; past its end every read is empty.
class CMoves {
  public:
    CMoves(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool AtEnd() const { return at >= size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Bytes(std::size_t count) {
        count = std::min(count, size - at);
        std::string text(reinterpret_cast<const char*>(data + at), count);
        at += count;
        return text;
    }

  private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// One session serves every input of a run: each input starts from the state
// a new session has once it identified its unit, but the logs stay open, as
// reopening them (create, truncate) cost more than most inputs.
class CSession {
  public:
    CSession() : com(host, wall) {
        host.comm.device = [](const std::string& sent) {
            return sent == "ID\r" ? BuildIdReply() : std::string();
        };
        QObject::connect(&com, &CCom::replyCompleted, [this](const UnitStatus&) {
            completed = true;
            ++replies;
        });
        QObject::connect(&com, &CCom::polled, [this](const UnitStatus& status, bool complete) {
            ++polls;
            if (complete)
                CheckOutputs(status);
        });
        Require(logs.isValid(), "the logs get a scratch folder");
    }

    // Puts the session back where a new one stands after connecting.
    void Begin() {
        com.Disconnect();
        // Disconnect keeps what a session shows; a new one has none of it.
        path.Clear();
        com.Snm().Clear();
        com.Eth().Clear();
        // Both trends sample every reply (divisor 1), so their sample counters
        // carry nothing from one input into the next.
        host.comm.pendingInput.clear();
        host.comm.calls.clear();
        host.comm.sent.clear();
        completed = false;
        last.clear();
        ticks = 0;
        replies = 0;
        bytes = 0;
        // Both logs on, every sample: the tick's whole work. Logs are regular
        // files only; they start again empty once they have grown (or when a
        // write failed and switched one off).
        if (logLines > kLogLinesBeforeRestart || !com.Snm().Logging() || !com.Eth().Logging()) {
            Require(com.StartLog(LogChannel::Snm, logs.filePath("snm.txt")) &&
                        com.StartLog(LogChannel::Eth, logs.filePath("eth.txt")),
                    "the logs open in a scratch folder");
            logLines = 0;
        }
        Require(Connect(), "the link connects to a unit that identifies");
    }

    bool Connect() {
        com.Connect("1");
        // The identification's waits pass on simulated time: no input waits.
        time.RunUntil([&] { return !com.Identifying(); });
        return com.Online();
    }

    bool OverBudget() const {
        return ticks >= kMaxTicks || replies > kMaxReplies || bytes > kMaxBytes;
    }

    // One receive notification bringing `text`.
    void Arrive(const std::string& text, bool remember = true) {
        // Bytes an earlier notification of another kind left in the control
        // come along with these.
        const std::size_t available =
            path.receiveBuffer.size() + host.comm.pendingInput.size() + text.size();
        completed = false;
        bytes += available;
        host.comm.Deliver(text);
        Require(path.receiveBuffer.size() <= CReceivePath::kMaxBuffer,
                "the receive buffer stays within its cap");
        if (completed) {
            Require(com.ReplyComplete(), "a completed notification leaves a reply marked complete");
            for (const UnitStatusField& field : kUnitStatusFields)
                Require((com.Status().*field.member).size() <= available,
                        "no parsed field is longer than what arrived");
        }
        if (remember && !text.empty())
            last = text;
    }

    void Tick() {
        if (com.ReplyComplete())
            ++logLines;
        const int before = polls;
        time.Advance(CCom::kPollPeriodMs);
        ++ticks;
        Require(polls == before + 1, "a poll period of simulated time makes one poll tick");
        Require(com.Snm().History().size() <= CCom::kMaxHistory, "the SNM history stays capped");
        Require(com.Eth().History(0).size() <= CCom::kMaxHistory,
                "the Ethernet history stays capped");
        Require(com.Eth().History(1).size() == com.Eth().History(0).size(),
                "the LFF history samples with the Ethernet history");
        Require(!com.ReplyComplete(), "a tick consumes the completed reply");
        host.comm.calls.clear();
        host.comm.sent.clear();
    }

    void FailingInput(const std::string& text) {
        host.comm.inputFails = true;
        host.comm.Deliver(text);
        host.comm.inputFails = false;
        Require(com.Flags() == LINK_OFFLINE && com.State() == LINK_STATE_OFFLINE,
                "a failing input call drops the link");
        Require(Connect(), "the link connects again after a failure");
    }

    void Flood(std::size_t kib) {
        const std::string unit = last.empty() ? std::string("\xff") : last;
        // Whole repeats of the unit up to the size asked for, built by
        // doubling: appending a short unit byte by byte cost more than the
        // receive path's whole work on it.
        const std::size_t wanted = std::min(kib, kMaxFloodSteps) * kFloodStep;
        const std::size_t length = (wanted + unit.size() - 1) / unit.size() * unit.size();
        // Kept from one flood to the next: a fresh buffer this size costs a
        // page fault per 4 KiB under the sanitizers.
        std::string& text = flood;
        text.clear();
        if (length == 0)
            return Arrive(text, false);
        text.reserve(length);
        text = unit;
        while (text.size() * 2 <= length)
            text.append(text);
        text.append(text, 0, length - text.size());
        // Prompts per repeat, one across the seam included: a prompt's
        // characters all differ, so none spans three repeats.
        constexpr std::string_view prompt = CReceivePath::kPrompt;
        const std::size_t perRepeat = Count(unit + unit, prompt) - Count(unit, prompt);
        if (perRepeat * (length / unit.size()) > kMaxFloodReplies) {
            std::size_t at = text.find(prompt);
            for (std::size_t n = 1; n < kMaxFloodReplies && at != std::string::npos; ++n)
                at = text.find(prompt, at + prompt.size());
            if (at != std::string::npos)
                text.resize(at + prompt.size());
        }
        Arrive(text, false);
    }

    void OtherEvent(const std::string& text) {
        const std::string before = path.receiveBuffer;
        host.comm.commEvent = CFakeComm::comEvReceive + 1;
        host.comm.Deliver(text);
        host.comm.commEvent = CFakeComm::comEvReceive;
        Require(path.receiveBuffer == before, "only a receive event reads the control");
    }

    const std::string& Last() const { return last; }

    // What a tick passes on of a reply: the typed reading and the monitor's
    // exposition carry no NaN, no infinity and no control character.
    void CheckOutputs(const UnitStatus& status) {
        const char* broken = BrokenReadingInvariant(ReadUnit(status));
        Require(!broken, broken ? broken : "");
        // A repeated reply scrapes as the one before: a scrape costs as
        // much as the tick itself.
        metrics.Record(status);
        if (status == scraped)
            return;
        scraped = status;
        broken = BrokenExpositionInvariant(exporter.Text());
        Require(!broken, broken ? broken : "");
    }

  private:
    // Log lines written before the logs start again empty: a few MiB.
    static constexpr std::size_t kLogLinesBeforeRestart = 20000;

    QTemporaryDir logs;
    CFakeHost host;
    CSimulatedClock time;
    // The poll timer runs on simulated time; its ticks are stamped one
    // second apart from the input's start.
    CTestWallClock wall{time, [this] { return (kStart + static_cast<qint64>(ticks)) * 1000; }};
    CCom com;
    CReceivePath& path = com.Receiver();
    monitor::CMetricsExporter exporter;
    monitor::CPortMetrics& metrics = exporter.AddPort("fuzz");
    UnitStatus scraped;
    bool completed = false;
    int polls = 0;
    std::string last;
    std::string flood;
    std::size_t ticks = 0;
    std::size_t replies = 0;
    std::size_t bytes = 0;
    std::size_t logLines = 0;
};

} // namespace

void RunReceiveInput(const std::uint8_t* data, std::size_t size) {
    static CSession session;
    session.Begin();
    CMoves moves(data, size);
    while (!moves.AtEnd() && !session.OverBudget()) {
        const int move = moves.Byte() & 7;
        switch (move) {
        case 0:
        case 1:
        case 2:
            session.Arrive(moves.Bytes(moves.Byte()));
            break;
        case 3:
            session.Tick();
            break;
        case 4:
            session.FailingInput(moves.Bytes(moves.Byte()));
            break;
        case 5:
            session.Flood(moves.Byte());
            break;
        case 6: {
            const int rounds = 2 * moves.Byte();
            const std::string text = session.Last();
            for (int i = 0; i < rounds && !session.OverBudget(); ++i) {
                session.Arrive(text);
                session.Tick();
            }
            break;
        }
        default:
            session.OtherEvent(moves.Bytes(moves.Byte()));
            break;
        }
    }
}

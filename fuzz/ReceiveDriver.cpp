#include "ReceiveDriver.h"

#include "CCom.h"
#include "FakeHost.h"
#include "ReceivePath.h"

#include "Require.h"
#include "SimUnit.h"
#include "SimulatedClock.h"

#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

constexpr std::size_t kFloodStep = 1024;
constexpr std::size_t kMaxFloodSteps = 96;
// The work one input may ask for, in bytes the receive path looks through
// (a tick counts as a part of a reply): enough to pass the buffer's cap several
// times and fill the histories, small enough for thousands of inputs a second.
constexpr std::size_t kWorkBudget = 512 * 1024;
constexpr std::size_t kTickWork = 64;
constexpr std::time_t kStart = 1700000000;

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

class CSession {
  public:
    CSession() : com(host, time) {
        host.comm.device = [](const std::string& sent) {
            return sent == "ID\r" ? BuildIdReply() : std::string();
        };
        QObject::connect(&com, &CCom::replyCompleted,
                         [this](const UnitStatus&) { completed = true; });
        com.SetPollPeriod(24 * 3600 * 1000); // the input ticks
        Require(Connect(), "the link connects to a unit that identifies");
        // Both logs on, every sample: the tick's whole work.
        // Logs are regular files only; each input starts them empty again.
        static const QTemporaryDir logs;
        Require(logs.isValid() && com.StartLog(LogChannel::Snm, logs.filePath("snm.txt")) &&
                    com.StartLog(LogChannel::Eth, logs.filePath("eth.txt")),
                "the logs open in a scratch folder");
    }

    bool Connect() {
        com.Connect("1");
        // The identification's waits pass on simulated time: no input waits.
        time.RunUntil([&] { return !com.Identifying(); });
        return com.Online();
    }

    bool OverBudget() const { return work > kWorkBudget; }

    // One receive notification bringing `text`.
    void Arrive(const std::string& text, bool remember = true) {
        // Bytes an earlier notification of another kind left in the control
        // come along with these.
        const std::size_t available =
            path.receiveBuffer.size() + host.comm.pendingInput.size() + text.size();
        completed = false;
        work += available;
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
        work += kTickWork;
        com.PollTick(CLocalTime::FromTime(kStart + ticks++));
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
        std::string text;
        while (text.size() < std::min(kib, kMaxFloodSteps) * kFloodStep)
            text += unit;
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

  private:
    CFakeHost host;
    CSimulatedClock time;
    CCom com;
    CReceivePath& path = com.Receiver();
    bool completed = false;
    std::string last;
    std::time_t ticks = 0;
    std::size_t work = 0;
};

} // namespace

void RunReceiveInput(const std::uint8_t* data, std::size_t size) {
    CMoves moves(data, size);
    CSession session;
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

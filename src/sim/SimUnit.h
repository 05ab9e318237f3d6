#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>

// How the simulated unit behaves.
enum class SimScenario {
    Healthy,  // answers every command, values move like a real line
    Flapping, // DSL and Ethernet go down and up, LFF cycles through 0, 1 and 2
    Silent,   // never answers anything
    NoPrompt, // identifies, but its DIAG replies never end with the prompt
    Garbage,  // identifies, then answers DIAG with random bytes
    Garbled,  // identifies, then a noisy line: noise around replies, very long
              // values, numbers out of range, fragments with other serial
              // numbers, prompts inside values
};

struct SimOptions {
    SimScenario scenario = SimScenario::Healthy;
    std::size_t chunk = 0; // bytes per write; 0 sends a reply at once
    int gapMs = 0;         // pause between chunks
    int unplugAfter = 0;   // close the device after this many DIAG replies; 0 never
    bool echo = false;     // echo each command before the answer
    int idByteMs = 0;      // send the ID answer one byte every this many ms; 0 at once
    std::string dip = "00011000 11000001";
    std::string serialNumber = "SIM-000001"; // tells several simulated units apart
    std::uint32_t seed = 1;
};

bool ParseScenario(const std::string& name, SimScenario& out);

// The values of one DIAG reply. Replies are built from this so that tests can
// check what the link makes of them.
struct SimLine {
    std::string unit = "VKR-SIM";
    std::string serialNumber = "SIM-000001";
    std::string softwareVersion = "1.0.0";
    std::string articleNumber = "0000-0001";
    long uptime = 0;
    std::string dip;
    bool dslUp = true;
    int dataRate = 0;
    double noiseMargin = 12.5;
    int negotiations = 1;
    long linkUptime = 0;
    bool ethUp = true;
    int ethSpeed = 1;
    int ethDuplex = 1;
    int lffEnabled = 1;
    int lffActive = 0;
};

// The reply to "DIAG\r": keyword lines (value 20 columns after the keyword),
// CR LF line ends, an empty line, then the prompt.
std::string BuildDiagReply(const SimLine& line, bool withPrompt = true);
// The reply to "ID\r".
std::string BuildIdReply();
// What a garbled line makes of the answer to the `poll`-th DIAG (from 0), ten
// kinds of damage in turn; `line` holds the values it carries.
std::string BuildGarbledAnswer(int poll, const SimLine& line, std::mt19937& random);
// The length of the long value a garbled answer carries under the link's
// receive cap, and of the one over it.
constexpr std::size_t kGarbledLongValue = 61440;
constexpr std::size_t kGarbledOverCapValue = 96 * 1024;
// The DSL data rate in kbit/s that the DIP switches select (the auto modes
// settle at the table's top rate).
int DipDataRate(const std::string& dip);
bool DipSwitchOn(const std::string& dip, int index); // index 0..15, S1-1 first

// A unit on the device side of a pseudo-terminal, served by a thread of its own.
class CSimUnit {
  public:
    explicit CSimUnit(SimOptions options = {});
    ~CSimUnit();
    CSimUnit(const CSimUnit&) = delete;
    CSimUnit& operator=(const CSimUnit&) = delete;

    // Opens the pseudo-terminal and starts answering. false with a reason on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    // Closes the unit's side at once, as a pulled cable does.
    void Unplug();
    // The DSL data rate (kbit/s) of the replies from now on, as a line that
    // retrained; 0 goes back to the rate the DIP switches select.
    void SetDataRate(int kbps) { dataRate = kbps; }

    // The path a client opens.
    std::string DevicePath() const { return devicePath; }
    int DiagCount() const { return diagCount.load(); }
    int IdCount() const { return idCount.load(); }
    bool Unplugged() const { return unplugged.load(); }
    // Still at what it was sent: a command waits to be read, or its answer
    // is being made or written. A test on a simulated clock waits for this
    // before it moves the session's time on, so a busy machine that is slow
    // to run the unit's thread cannot make a reply look late.
    bool Answering() const;
    // Whether any unit running in this process is answering.
    static bool AnyAnswering();

  private:
    void Run();
    void HandleCommand(const std::string& command);
    void Write(const std::string& bytes, std::size_t chunk, int gapMs);
    SimLine NextLine();
    void CloseFds();

    SimOptions options;
    std::string devicePath;
    int master = -1;
    int slave = -1;
    int wakePipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> unplugged{false};
    std::atomic<int> diagCount{0};
    std::atomic<int> idCount{0};
    std::atomic<int> dataRate{0};
    std::atomic<bool> handling{false};
    mutable std::mutex fdMutex;
    std::mt19937 random;
    long startSeconds = 0;
    double noiseMargin = 12.5;
    int negotiations = 1;
    long linkUpSince = 0;
    bool lastDslUp = true;
};

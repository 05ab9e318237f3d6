/*
 * Simulates a serial diagnostic unit on a pseudo-terminal. Start opens the master side, keeps the
 * device side open in raw mode and runs Run on its own thread. Run polls the master and a wake
 * pipe, splits input at CR into commands, and HandleCommand builds each answer and writes it.
 * Replies come from SimLine values that NextLine derives from the clock, a wandering noise margin
 * and the scenario; scenarios can silence the unit, drop its prompt, send random bytes or garble
 * replies. fdMutex guards the master between Write, Unplug and CloseFds, and a process-wide list
 * of running units lets AnyAnswering ask whether any is mid-answer.
 */
#include "SimUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Pads the keyword with spaces to column 20, or one space past a longer keyword, so every value
// starts at offset 20 of its line: "Unit" gets 16 spaces. BuildGarbledAnswer relies on that offset
// to find values.
std::string KeywordLine(const std::string& keyword, const std::string& value) {
    std::string line = keyword;
    line.resize(std::max<std::size_t>(20, keyword.size() + 1), ' ');
    return line + value + "\r\n";
}

// Only differences of these seconds are used, so the steady clock's epoch does not matter and
// wall-clock changes cannot make uptimes jump.
long NowSeconds() {
    using namespace std::chrono;
    return static_cast<long>(
        duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}

// Both tables have 17 entries, indexed 0 to 16 by DipDataRate.
const int kNormalRates[17] = {192,  384,  512,  768,  1024, 1280, 2048, 2304, 2688,
                              3072, 3456, 3840, 4224, 4608, 4992, 5376, 5760};
const int kTurboRates[17] = {6200,  6712,  7224,  7736,  8248,  8760,  9272,  9784, 10296,
                             10808, 11320, 11832, 12344, 13112, 13880, 14648, 15304};

// The units running in this process, for AnyAnswering.
std::mutex runningMutex;
// A function-local static guarded by runningMutex; units add themselves in Start and remove
// themselves in Stop.
std::vector<const CSimUnit*>& Running() {
    static std::vector<const CSimUnit*> units;
    return units;
}

} // namespace

// On an unknown name it returns false and leaves out unchanged.
bool ParseScenario(const std::string& name, SimScenario& out) {
    static const std::pair<const char*, SimScenario> names[] = {
        {"healthy", SimScenario::Healthy}, {"flapping", SimScenario::Flapping},
        {"silent", SimScenario::Silent},   {"noprompt", SimScenario::NoPrompt},
        {"garbage", SimScenario::Garbage}, {"garbled", SimScenario::Garbled},
    };
    for (const auto& [text, scenario] : names) {
        if (name == text) {
            out = scenario;
            return true;
        }
    }
    return false;
}

// Switches are the non-space characters of dip, counted from 0: in "10 01", index 3 is the fourth
// digit, '1', so it is on. An index past the end reads as off.
bool DipSwitchOn(const std::string& dip, int index) {
    int seen = 0;
    for (char c : dip) {
        if (c == ' ')
            continue;
        if (seen++ == index)
            return c == '1';
    }
    return false;
}

int DipDataRate(const std::string& dip) {
    // Switch 1 or 2 on selects the last entry; switch 0 chooses between the two tables.
    if (DipSwitchOn(dip, 1) || DipSwitchOn(dip, 2))
        return DipSwitchOn(dip, 0) ? kTurboRates[16] : kNormalRates[16];
    // Otherwise switches 11 to 15 form a five-bit index, switch 11 the lowest bit: 11 and 13 on
    // give 1 | 4 = 5. Indices 17 to 31 have no entry and give rate 0.
    int index = 0;
    for (int bit = 0; bit < 5; ++bit)
        if (DipSwitchOn(dip, 11 + bit))
            index |= 1 << bit;
    if (index > 16)
        return 0;
    return DipSwitchOn(dip, 0) ? kTurboRates[index] : kNormalRates[index];
}

std::string BuildIdReply() {
    return "\r\nVKR_TOOL_1.0\r\n\r\nVKR>";
}

// poll % 10 cycles through the faults: polls ending in 0 to 6 each break the reply a different
// way, and 7 to 9 send a clean reply.
std::string BuildGarbledAnswer(int poll, const SimLine& line, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    auto noise = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += static_cast<char>(byte(random));
        return text;
    };
    SimLine l = line;
    switch (poll % 10) {
    case 0: // noise on the line before a reply: NUL, 0xFF, lone CRs, escapes
        // The length 8 is given because the literal holds a NUL, which would otherwise end the
        // string early.
        return noise(40) + std::string("\r\0\xff\x1b[2J\r", 8) + noise(40) + BuildDiagReply(l);
    case 1: // a long value the receive cap lets through
        return [&] {
            std::string r = BuildDiagReply(l);
            const std::string key = "DSL Data Rate";
            // Offset 20 past the keyword is where its value starts, so the run of '9's lands ahead
            // of the real rate.
            r.insert(r.find(key) + 20, std::string(kGarbledLongValue, '9'));
            return r;
        }();
    case 2: // numbers out of any range
        return [&] {
            std::string r = BuildDiagReply(l);
            auto replace = [&](const std::string& key, const std::string& value) {
                // Each value is replaced from offset 20 up to its line's CRLF, keeping keyword and
                // line ending intact.
                const std::size_t at = r.find(key) + 20;
                r.replace(at, r.find("\r\n", at) - at, value);
            };
            replace("Uptime", "184467440737095516160");
            replace("DSL Data Rate", "-99999999999999999999");
            replace("DSL Noise Margin", "1e999 dB");
            replace("DSL Negotiations", "-2147483649");
            replace("DSL Link Uptime", "nan");
            replace("LFF Active", "4294967297");
            return r;
        }();
    case 3: // noise cut into many short "replies", each with another serial number
        return [&] {
            std::string r;
            std::uniform_int_distribution<int> letter('A', 'Z');
            // Forty fragments, each a Serial Number line with six random capital letters, a blank
            // line and a prompt.
            for (int i = 0; i < 40; ++i) {
                std::string serial;
                for (int k = 0; k < 6; ++k)
                    serial += static_cast<char>(letter(random));
                r += KeywordLine("Serial Number", serial) + "\r\n\r\nVKR>";
            }
            return r;
        }();
    case 4: // a prompt inside a value, then bare prompts
        return [&] {
            std::string r = BuildDiagReply(l);
            // Offset 21 is one character into the Data Rate value, so the prompt splits that
            // value.
            r.insert(r.find("DSL Data Rate") + 21, "\r\nVKR>");
            return r + "\r\nVKR>\r\n\r\nVKR>";
        }();
    case 5: // a value the receive cap cuts the reply's head off for
        return [&] {
            std::string r = BuildDiagReply(l);
            // The run of '7's, kGarbledOverCapValue long, goes in front of the Software Version
            // value.
            r.insert(r.find("Software Version") + 20, std::string(kGarbledOverCapValue, '7'));
            return r;
        }();
    case 6: // nothing but noise
        return noise(300);
    default:
        return BuildDiagReply(l);
    }
}

std::string BuildDiagReply(const SimLine& l, bool withPrompt) {
    char margin[32];
    // One decimal, e.g. a margin of 12.46 prints as "12.5 dB".
    std::snprintf(margin, sizeof margin, "%.1f dB", l.noiseMargin);
    std::string r;
    r += KeywordLine("Unit", l.unit);
    r += KeywordLine("Serial Number", l.serialNumber);
    r += KeywordLine("Software Version", l.softwareVersion);
    r += KeywordLine("Article Number", l.articleNumber);
    r += KeywordLine("Uptime", std::to_string(l.uptime));
    r += KeywordLine("DIP-Settings", l.dip + " ");
    // CO or CPE follows switch 3; Data Rate, Noise Margin and Link Uptime read 0 while DSL is
    // down.
    r += KeywordLine("CO/CPE", DipSwitchOn(l.dip, 3) ? "CO" : "CPE");
    r += KeywordLine("DSL Link State", l.dslUp ? "Up" : "Down");
    r += KeywordLine("DSL Data Rate", std::to_string(l.dslUp ? l.dataRate : 0));
    r += KeywordLine("DSL Noise Margin", l.dslUp ? margin : "0.0 dB");
    r += KeywordLine("DSL Negotiations", std::to_string(l.negotiations));
    r += KeywordLine("DSL Link Uptime", std::to_string(l.dslUp ? l.linkUptime : 0));
    r += KeywordLine("ETH Speed", std::to_string(l.ethSpeed));
    r += KeywordLine("ETH Duplex", std::to_string(l.ethDuplex));
    r += KeywordLine("ETH Link Status", std::to_string(l.ethUp ? 1 : 0) + " ");
    r += KeywordLine("LFF Enabled", std::to_string(l.lffEnabled));
    r += KeywordLine("LFF Active", std::to_string(l.lffActive));
    // A blank line ends the reply; NoPrompt answers stop there.
    r += "\r\n";
    if (withPrompt)
        r += "\r\nVKR>";
    return r;
}

CSimUnit::CSimUnit(SimOptions options) : options(std::move(options)), random(this->options.seed) {}

CSimUnit::~CSimUnit() {
    // Stop does the teardown, so destroying a running unit unregisters it, joins its thread and
    // closes its descriptors.
    Stop();
}

bool CSimUnit::Start(std::string* error) {
    // Records the failing call with errno's text and closes whatever was opened so far.
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        CloseFds();
        return false;
    };
    // Close-on-exec: a child process holding the device open would keep the
    // line alive after an unplug.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        return fail("grantpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        return fail("ptsname");
    devicePath = name;
    // Holding the device side open keeps the unit alive across client
    // reconnects; raw mode so nothing is echoed or translated.
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail("open");
    termios tio{};
    // If the attributes cannot be read the device is left as it was, and Start still succeeds.
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // The wake pipe lets Stop end Run's poll at once instead of waiting out its timeout.
    if (pipe2(wakePipe, O_CLOEXEC) != 0)
        return fail("pipe");
    // Set in the past, so the first reply's uptime starts at 273600 s rather than 0; the link
    // uptime counts from its own start until NextLine sees DSL come up.
    startSeconds = NowSeconds() - 273600;
    linkUpSince = NowSeconds() - 5400;
    // Run starts before the unit joins the running list, so AnyAnswering only sees units whose
    // thread exists.
    thread = std::thread([this] { Run(); });
    std::lock_guard running(runningMutex);
    Running().push_back(this);
    return true;
}

void CSimUnit::Stop() {
    {
        std::lock_guard running(runningMutex);
        // Leaving the list first means AnyAnswering no longer calls Answering on a unit being torn
        // down.
        std::erase(Running(), this);
    }
    stopping = true;
    if (wakePipe[1] >= 0) {
        const char c = 'x';
        // One byte on the wake pipe makes Run's poll return and leave its loop; the write's result
        // is not needed.
        [[maybe_unused]] auto n = write(wakePipe[1], &c, 1);
    }
    if (thread.joinable())
        thread.join();
    // Descriptors close only after the thread has joined, so Run is never left polling closed
    // ones.
    CloseFds();
}

void CSimUnit::CloseFds() {
    // Held so no Write is mid-piece when a descriptor closes; each is set to -1, so a second call
    // closes nothing again.
    std::lock_guard lock(fdMutex);
    for (int* fd : {&master, &slave, &wakePipe[0], &wakePipe[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void CSimUnit::Unplug() {
    std::lock_guard lock(fdMutex);
    // The flag also ends Run's loop at its next check.
    unplugged = true;
    // The far side goes: every open of the device now fails or hangs up.
    // Our own open of the device stays until the unit is stopped, so that
    // the kernel cannot give its number to another program's terminal while
    // a client may still retry the path.
    if (master >= 0)
        close(master);
    master = -1;
}

void CSimUnit::Run() {
    std::string pending;
    while (!stopping && !unplugged) {
        // The 200 ms timeout lets the loop recheck stopping and unplugged even when nothing
        // arrives.
        pollfd fds[2] = {{master, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the wake pipe means Stop was called.
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Set before the read empties the device side, so that Answering
        // never sees a command gone and its answer not yet begun.
        handling = true;
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            handling = false;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // Each CR ends a command and LFs are removed, so "DIAG\r\nID\r" gives "DIAG", then "\nID"
        // cleaned to "ID".
        for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
            std::string command = pending.substr(0, cr);
            pending.erase(0, cr + 1);
            command.erase(std::remove(command.begin(), command.end(), '\n'), command.end());
            HandleCommand(command);
            // An unplug or stop from HandleCommand drops the commands still waiting in pending.
            if (unplugged || stopping)
                break;
        }
        // Input with no CR is thrown away past 4096 bytes, so pending cannot grow without limit.
        if (pending.size() > 4096)
            pending.clear();
        handling = false;
    }
    // A finished Run leaves handling false, so a stopped unit never reads as busy through it.
    handling = false;
}

bool CSimUnit::Answering() const {
    if (handling)
        return true;
    // Held while an answer is written: answering. Not waited for, as a write
    // may wait for the client to read.
    std::unique_lock lock(fdMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return true;
    int unread = 0;
    // Bytes waiting on the master are a command Run has not read yet, so the unit counts as
    // answering; an unplugged or stopping unit never does.
    return master >= 0 && !stopping && ioctl(master, FIONREAD, &unread) == 0 && unread > 0;
}

bool CSimUnit::AnyAnswering() {
    std::lock_guard running(runningMutex);
    // Holding runningMutex keeps Stop from removing a unit, and so from tearing it down, while it
    // is asked.
    return std::any_of(Running().begin(), Running().end(),
                       [](const CSimUnit* unit) { return unit->Answering(); });
}

SimLine CSimUnit::NextLine() {
    const long now = NowSeconds();
    // diagCount as it was before HandleCommand increments it, so the first DIAG is poll 0.
    const int poll = diagCount.load();
    SimLine l;
    l.uptime = now - startSeconds;
    l.serialNumber = options.serialNumber;
    l.dip = options.dip;
    l.dataRate = dataRate > 0 ? dataRate.load() : DipDataRate(options.dip);
    l.lffEnabled = DipSwitchOn(options.dip, 4) ? 1 : 0;

    // The margin wanders around 12.5 dB and is pulled back towards it.
    std::normal_distribution<double> step(0.0, 0.3);
    // Each poll adds a random step and a tenth of the distance to 12.5: from 10.5 the pull is +0.2
    // plus the step; the result is kept within 6 to 18 dB.
    noiseMargin += step(random) + (12.5 - noiseMargin) * 0.1;
    noiseMargin = std::clamp(noiseMargin, 6.0, 18.0);
    l.noiseMargin = noiseMargin;

    if (options.scenario == SimScenario::Flapping) {
        // Eight polls a round: DSL up for five, down for three; Ethernet
        // follows it one poll later; LFF reports 0, 1 and 2 in turn.
        const int phase = poll % 8;
        l.dslUp = phase < 5;
        l.ethUp = phase >= 1 && phase < 6;
        // LFF Active steps every two polls: polls 0–1 give 0, 2–3 give 1, 4–5 give 2, 6–7 give 0
        // again.
        l.lffActive = (poll / 2) % 3;
        l.lffEnabled = 1;
    }
    // DSL going from down to up counts one more negotiation and restarts the link uptime.
    if (l.dslUp && !lastDslUp) {
        ++negotiations;
        linkUpSince = now;
    }
    lastDslUp = l.dslUp;
    l.negotiations = negotiations;
    l.linkUptime = now - linkUpSince;
    return l;
}

void CSimUnit::HandleCommand(const std::string& command) {
    // A silent unit still reads commands but never answers them.
    if (options.scenario == SimScenario::Silent)
        return;
    std::string answer = options.echo ? command + "\r\n" : std::string();
    if (command == "ID") {
        ++idCount;
        answer += BuildIdReply();
    } else if (command == "DIAG") {
        if (options.scenario == SimScenario::Garbled) {
            answer += BuildGarbledAnswer(diagCount.load(), NextLine(), random);
        } else if (options.scenario == SimScenario::Garbage) {
            std::uniform_int_distribution<int> byte(0, 255);
            for (int i = 0; i < 300; ++i)
                answer += static_cast<char>(byte(random));
        } else {
            answer += BuildDiagReply(NextLine(), options.scenario != SimScenario::NoPrompt);
        }
        // Counted after the reply is built, so BuildGarbledAnswer and NextLine see the count of
        // earlier DIAGs.
        ++diagCount;
    } else if (command.empty()) {
        answer += "\r\nVKR>";
    } else {
        answer += "\r\nUnknown command\r\n\r\nVKR>";
    }
    // A slow adapter: the ID answer trickles in, so it straddles reads.
    if (command == "ID" && options.idByteMs > 0)
        Write(answer, 1, options.idByteMs);
    else
        Write(answer, options.chunk, options.gapMs);
    // The unplug comes after the answer is written, so the client gets the last reply before the
    // far side goes.
    if (options.unplugAfter > 0 && command == "DIAG" && diagCount >= options.unplugAfter)
        Unplug();
}

void CSimUnit::Write(const std::string& bytes, std::size_t pieceSize, int gapMs) {
    // A piece size of 0 writes all the bytes as one piece.
    const std::size_t chunk = pieceSize ? pieceSize : bytes.size();
    for (std::size_t at = 0; at < bytes.size() && !stopping; at += chunk) {
        {
            // fdMutex is held for one piece only, so Unplug and Stop can act in the gaps between
            // pieces.
            std::lock_guard lock(fdMutex);
            if (master < 0)
                return;
            const std::size_t length = std::min(chunk, bytes.size() - at);
            std::size_t done = 0;
            while (done < length) {
                const ssize_t n = write(master, bytes.data() + at + done, length - done);
                // A failed or zero-length write ends the answer without any report.
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
        }
        // No pause follows the last piece.
        if (gapMs > 0 && at + chunk < bytes.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
}

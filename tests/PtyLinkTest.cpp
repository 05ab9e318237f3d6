// End to end: the Qt serial control on real pseudo-terminals, against the
// simulated unit and against raw bytes.
#include "ConnectAndWait.h"
#include "EventLoop.h"
#include "HeadlessLink.h"
#include "QtSerialComm.h"
#include "SessionEvents.h"
#include "SimUnit.h"
#include "SimulatedClock.h"
#include "SimulatedTimeOverPty.h"
#include "SystemOsServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Sums the whole process's user and system CPU time, seconds and microseconds apart; only the
// difference of two calls is used, as the CPU spent between them.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A link to a freshly started simulated unit; ticks every `periodMs`.
struct SimLink {
    // Starts the simulated unit before anything else; a failed start is reported once here and
    // kept in `started`, which each test asserts before touching the link. The unit's device goes
    // into a fresh port table, and the number it returns is what ConnectAndWait is given. Every
    // completed reply is appended to `replies`; the lambda holds `this`, so a SimLink must stay
    // where it was built.
    explicit SimLink(SimOptions options) : sim(options) {
        std::string error;
        started = sim.Start(&error);
        EXPECT_TRUE(started) << error;
        CPortTable table;
        port = table.Add(sim.DevicePath(), true);
        link = std::make_unique<CHeadlessLink>(table);
        QObject::connect(&link->Com(), &CCom::replyCompleted,
                         [this](const UnitStatus& r) { replies.push_back(r); });
    }
    CSimUnit sim;
    bool started = false;
    int port = 0;
    std::unique_ptr<CHeadlessLink> link;
    std::vector<UnitStatus> replies;
};

// A bare pseudo-terminal whose device side the test writes to.
struct RawPty {
    // Only the master descriptor is kept. The device side is opened once to put the terminal in
    // raw mode (no echo, no line editing, no byte translation) and closed again, so the transport
    // under test opens `path` itself later and gets the bytes exactly as Send wrote them.
    RawPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        close(slave);
    }
    // A test that closes the master itself sets it to -1 first, which keeps this from closing it
    // again.
    ~RawPty() {
        if (master >= 0)
            close(master);
    }
    // ASSERT_EQ in a void helper ends only this call, though it still marks the test failed; a
    // short write counts as a failure.
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    int master = -1;
    std::string path;
};

TEST(PtyLink, ConnectsAndParsesThreePolls) {
    SimLink s({});
    ASSERT_TRUE(s.started);
    CCom& com = s.link->Com();
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 150).outcome, ConnectResult::Identified);
    // Right after identification the flags already read open and online while the state is still
    // connecting; it reaches online only later, as checked below.
    EXPECT_EQ(com.Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    EXPECT_EQ(com.State(), LINK_STATE_CONNECTING);
    ASSERT_TRUE(WaitFor([&] { return s.replies.size() >= 3; }));
    for (const UnitStatus& r : s.replies) {
        // Fields keep the carriage returns the unit sent, so the expected strings carry them too.
        EXPECT_EQ(r.unit, "VKR-SIM\r");
        EXPECT_EQ(r.dslDataRate, "5760\r");
        EXPECT_EQ(r.ethLinkStatus, "1");
        EXPECT_EQ(r.dipSettings, "00011000 11000001");
        EXPECT_EQ(r.coCpe, "CO");
    }
    ASSERT_TRUE(WaitFor([&] { return com.State() == LINK_STATE_ONLINE; }));
    EXPECT_GE(com.Snm().History().size(), 1u);
    s.link->Disconnect();
    // Flags read offline right after the call, with no event loop turn in between.
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
}

// The options split the unit's replies into pieces with pauses between them; a reply counts as
// complete only once the session has joined its pieces.
TEST(PtyLink, ChunkedRepliesAreReassembled) {
    SimOptions options;
    options.chunk = 5;
    options.gapMs = 2;
    SimLink s(options);
    ASSERT_TRUE(s.started);
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 400).outcome, ConnectResult::Identified);
    ASSERT_TRUE(WaitFor([&] { return s.replies.size() >= 2; }));
    EXPECT_EQ(s.replies.back().lffActive, "0");
    EXPECT_EQ(s.replies.back().serialNumber, "SIM-000001");
}

TEST(PtyLink, LogsAreWrittenLineByLine) {
    QTemporaryDir dir;
    SimLink s({});
    ASSERT_TRUE(s.started);
    CCom& com = s.link->Com();
    // Logs are started before connecting, so lines from the first poll on go into them.
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, dir.filePath("snm.txt")));
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, dir.filePath("eth.txt")));
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 120).outcome, ConnectResult::Identified);
    // Three counted samples give each log the three lines its pattern requires.
    ASSERT_TRUE(WaitFor([&] { return com.Snm().Counter() >= 3; }));
    s.link->Disconnect();

    // An unreadable file yields an empty array, which neither pattern matches.
    auto lines = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // Anchored at both ends and repeated at least three times: the whole file must be such lines,
    // each stamped with date and time and ended by CR LF, while the unit's fields keep their own
    // CR inside a line, as in "Up\r".
    const QRegularExpression snm(
        "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, Up\\r, 5760\\r , \\d+\\.\\d\\r\\n){3,}$");
    const QRegularExpression eth("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, UP, OK\\r\\n){3,}$");
    EXPECT_TRUE(snm.match(QString::fromLatin1(lines(dir.filePath("snm.txt")))).hasMatch());
    EXPECT_TRUE(eth.match(QString::fromLatin1(lines(dir.filePath("eth.txt")))).hasMatch());
}

TEST(PtyLink, UnplugDropsTheLinkWithoutBurningCpu) {
    SimOptions options;
    options.unplugAfter = 2;
    SimLink s(options);
    ASSERT_TRUE(s.started);
    CCom& com = s.link->Com();
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 100).outcome, ConnectResult::Identified);
    // The unit must really be gone first, then the session must notice it on its own.
    ASSERT_TRUE(WaitFor([&] { return s.sim.Unplugged(); }));
    ASSERT_TRUE(WaitFor([&] { return !com.Online(); }));
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_EQ(com.State(), LINK_STATE_OFFLINE);

    // Polling stopped with the drop; an unplugged port must not spin either.
    EXPECT_FALSE(com.PollTimerActive());
    // The predicate is never true, so the wait lasts its full 1000 ms; a port read in a busy loop
    // would use about that much CPU, so under half a second shows the session is not spinning.
    const double cpuBefore = CpuSeconds();
    WaitFor([] { return false; }, 1000);
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.5);
    s.link->Disconnect();
}

TEST(PtyLink, TwoSessionsSideBySide) {
    QTemporaryDir dir;
    SimOptions pulled;
    pulled.unplugAfter = 3;
    pulled.dip = "11111111 00000000"; // the records tell the units apart
    SimLink a({});
    SimLink b(pulled);
    ASSERT_TRUE(a.started && b.started);
    CCom& comA = a.link->Com();
    CCom& comB = b.link->Com();
    // Each session's drops are counted on their own; only B's unit is set to unplug.
    int dropsA = 0, dropsB = 0;
    QObject::connect(&comA, &CCom::linkDropped, [&] { ++dropsA; });
    QObject::connect(&comB, &CCom::linkDropped, [&] { ++dropsB; });
    ASSERT_TRUE(comA.StartLog(LogChannel::Snm, dir.filePath("a.txt")));
    ASSERT_TRUE(comB.StartLog(LogChannel::Snm, dir.filePath("b.txt")));
    std::vector<UnitStatus> seenA, seenB;
    // Only complete polls are collected, to match the counters compared below.
    QObject::connect(&comA, &CCom::polled, [&](const UnitStatus& r, bool complete) {
        if (complete)
            seenA.push_back(r);
    });
    QObject::connect(&comB, &CCom::polled, [&](const UnitStatus& r, bool complete) {
        if (complete)
            seenB.push_back(r);
    });
    ASSERT_EQ(ConnectAndWait(*a.link, a.port, 100).outcome, ConnectResult::Identified);
    ASSERT_EQ(ConnectAndWait(*b.link, b.port, 100).outcome, ConnectResult::Identified);
    EXPECT_NE(a.sim.DevicePath(), b.sim.DevicePath());

    ASSERT_TRUE(WaitFor([&] { return b.sim.Unplugged(); }));
    ASSERT_TRUE(WaitFor([&] { return dropsB == 1; }));
    // B's history and A's poll count are taken right after the drop, to show that B froze while A
    // went on.
    const std::size_t historyB = comB.Snm().History().size();
    const std::size_t polledA = seenA.size();
    // Session A goes on polling its unit after B's cable was pulled.
    ASSERT_TRUE(WaitFor([&] { return seenA.size() >= polledA + 3; }));
    EXPECT_EQ(dropsA, 0);
    EXPECT_TRUE(comA.Online());
    EXPECT_EQ(comA.State(), LINK_STATE_ONLINE);
    EXPECT_FALSE(comB.Online());
    EXPECT_EQ(comB.State(), LINK_STATE_OFFLINE);
    EXPECT_EQ(dropsB, 1);
    EXPECT_FALSE(comB.PollTimerActive());
    // B keeps what it sampled; A's history grows on its own.
    EXPECT_EQ(comB.Snm().History().size(), historyB);
    EXPECT_GE(historyB, 1u);
    EXPECT_GT(comA.Snm().History().size(), historyB);
    for (const UnitStatus& r : seenA)
        EXPECT_EQ(r.dipSettings, "00011000 11000001");
    for (const UnitStatus& r : seenB)
        EXPECT_EQ(r.dipSettings, "11111111 00000000");
    // Each counter equals its own session's count of complete polls, so neither counted the
    // other's replies.
    EXPECT_EQ(comA.Snm().Counter(), seenA.size());
    EXPECT_EQ(comB.Snm().Counter(), seenB.size());
    a.link->Disconnect();
    // Logs are closed before their lines are counted, so the files hold everything the sessions
    // wrote.
    comA.CloseLogs();
    comB.CloseLogs();
    auto lineCount = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // One CR LF per line: a log with one line per complete poll has as many as seenA or seenB
        // holds.
        return f.readAll().count("\r\n");
    };
    EXPECT_EQ(lineCount(dir.filePath("a.txt")), qsizetype(seenA.size()));
    EXPECT_EQ(lineCount(dir.filePath("b.txt")), qsizetype(seenB.size()));
}

TEST(PtyLink, SilentUnitFailsAfterThreeAttempts) {
    SimOptions options;
    options.scenario = SimScenario::Silent;
    SimLink s(options);
    ASSERT_TRUE(s.started);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ConnectAndWait(*s.link, s.port).outcome, ConnectResult::NoUnit);
    const qint64 elapsed = timer.elapsed();
    // The bounds show the session went through its repeated identification attempts rather than
    // failing at once, yet gave up well within two seconds.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(s.link->Com().Flags(), LINK_OFFLINE);
}

TEST(PtyLink, ASlowIdAnswerStraddlingTwoReadsIsRecognised) {
    // 10 ms a byte: the 23-byte answer is still arriving when the first
    // attempt reads, and its rest comes with the second.
    SimOptions options;
    options.idByteMs = 10;
    SimLink s(options);
    ASSERT_TRUE(s.started);
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 200).outcome, ConnectResult::Identified);
    EXPECT_EQ(s.link->Com().Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    // The poll goes on as usual after the slow start.
    EXPECT_TRUE(WaitFor([&] { return !s.replies.empty(); }));
    // The first read could not have held it, but bytes were still coming:
    // the session waited for the rest instead of asking again.
    EXPECT_EQ(s.sim.IdCount(), 1);
    s.link->Disconnect();
}

TEST(PtyLink, MissingDeviceFailsToOpen) {
    CPortTable table;
    // A path that cannot exist: opening fails and the reason comes back non-empty.
    const int port = table.Add("/nonexistent/ttyVKR", true);
    CHeadlessLink link(table);
    const ConnectResult missing = ConnectAndWait(link, port);
    EXPECT_EQ(missing.outcome, ConnectResult::OpenFailed);
    EXPECT_FALSE(missing.reason.empty());
    EXPECT_EQ(link.Com().Flags(), LINK_OPEN_FAILED);
    // A number without a device.
    EXPECT_EQ(ConnectAndWait(link, port + 1).outcome, ConnectResult::OpenFailed);
    // A second failure leaves the same flags, not added to the first.
    EXPECT_EQ(link.Com().Flags(), LINK_OPEN_FAILED);
}

// What a transport announced, in order.
struct Heard {
    // Collects what the transport signals: received bytes appended as raw bytes, so NULs and high
    // bytes survive, and each failure as its operation and reason, in order.
    explicit Heard(CMSComm& comm) {
        QObject::connect(&comm, &CMSComm::bytesReceived,
                         [this](const QByteArray& b) { bytes += b.toStdString(); });
        QObject::connect(&comm, &CMSComm::failed, [this](ControlOp op, const QString& reason) {
            failures.push_back({op, reason.toStdString()});
        });
    }
    std::string bytes;
    std::vector<std::pair<ControlOp, std::string>> failures;
};

// Reads what the device side got within `timeoutMs`.
std::string ReadMaster(int master, std::size_t want, int timeoutMs = 2000) {
    std::string got;
    QElapsedTimer timer;
    timer.start();
    // Polls in 50 ms slices so the deadline is checked even when nothing arrives; a read of zero
    // or an error ends early. One read may bring more than `want`: asking for 3 while 8 bytes wait
    // returns all 8.
    while (got.size() < want && timer.elapsed() < timeoutMs) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// A session on a transport over a pty the test holds, on simulated time.
struct PtySession final : CLinkHost {
    // The transport looks its device up through this lambda when it opens, reading pty.path; `pty`
    // is built first because it is declared before `comm`. `com` is declared last: it is built
    // with this host and the clock, and reaches the transport and OS services above it through
    // Comm() and OsServices().
    PtySession() : comm([this](int) { return QString::fromStdString(pty.path); }) {}
    CMSComm& Comm() override { return comm; }
    COsServices& OsServices() override { return *os; }

    RawPty pty;
    CQtSerialComm comm;
    CPortTable table;
    std::unique_ptr<COsServices> os = MakeSystemOsServices(table);
    CSimulatedClock time;
    CCom com{*this, time};
};

} // namespace

TEST(QtSerialComm, BytesArriveBySignalAsTheDeviceSentThem) {
    RawPty pty;
    CQtSerialComm comm([&](int) { return QString::fromStdString(pty.path); });
    Heard heard(comm);
    // Settings read as baud rate, parity, data bits and stop bits.
    ASSERT_TRUE(comm.SelectPort(1) && comm.Open());
    ASSERT_TRUE(comm.ApplySettings("115200,N,8,1"));
    // Sent before the transport receives: held, not lost, not announced.
    // (Nothing happening takes a while to show: 100 ms of event loop turns.)
    pty.Send("early:");
    // Nothing is announced within 100 ms, so the wait ends false.
    EXPECT_FALSE(WaitFor([&] { return !heard.bytes.empty(); }, 100));
    ASSERT_TRUE(comm.StartReceiving());

    // High bytes and a NUL pass unchanged: the cut at a NUL is the session's.
    const std::string bytes = std::string("A\x80\xC4\xFF", 4) + std::string("b\0c", 3);
    pty.Send(bytes);
    const std::string expected = "early:" + bytes;
    // The early bytes come first, then the new ones, as one stream.
    EXPECT_TRUE(WaitFor([&] { return heard.bytes.size() >= expected.size(); }));
    EXPECT_EQ(heard.bytes, expected);
    EXPECT_TRUE(heard.failures.empty());
    EXPECT_TRUE(comm.Close());
}

TEST(QtSerialComm, OutputReachesTheDevice) {
    RawPty pty;
    CQtSerialComm comm([&](int) { return QString::fromStdString(pty.path); });
    ASSERT_TRUE(comm.Open());
    // A freshly opened port has no output queued.
    EXPECT_EQ(comm.PendingOutput(), 0);
    EXPECT_TRUE(comm.Write("DIAG\r"));
    EXPECT_EQ(ReadMaster(pty.master, 5), "DIAG\r");
}

// Every refusal returns false and says once, with the step, why.
TEST(QtSerialComm, RefusalsReturnFalseAndSayWhy) {
    RawPty pty;
    // `open` says whether the port is opened before the step; `op` and `reason` are the single
    // failure expected from it.
    struct Case {
        const char* name;
        bool open; // the port is open before the step
        std::function<bool(CQtSerialComm&)> step;
        ControlOp op;
        std::string reason;
    };
    // StartReceiving on a closed port is refused under the Settings operation; PendingOutput
    // refuses by returning an empty optional.
    const Case cases[] = {
        {"port number 0", false, [](auto& c) { return c.SelectPort(0); }, ControlOp::SelectPort,
         "invalid port number"},
        {"another number while open", true, [](auto& c) { return c.SelectPort(2); },
         ControlOp::SelectPort, "port is already open"},
        {"no device for the number", false, [](auto& c) { return c.SelectPort(2) && c.Open(); },
         ControlOp::Open, "COM2: no such port\nThe device is not there: is the cable plugged in?"},
        {"open twice", true, [](auto& c) { return c.Open(); }, ControlOp::Open,
         "port is already open"},
        {"write to a closed port", false, [](auto& c) { return c.Write("x"); }, ControlOp::Output,
         "port is not open"},
        {"pending output of a closed port", false,
         [](auto& c) { return c.PendingOutput().has_value(); }, ControlOp::OutCount,
         "port is not open"},
        {"receive on a closed port", false, [](auto& c) { return c.StartReceiving(); },
         ControlOp::Settings, "port is not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh transport for each case; only number 1 maps to the pty and any other to an empty
        // name, which makes the "no device" case fail on Open.
        CQtSerialComm comm(
            [&](int n) { return n == 1 ? QString::fromStdString(pty.path) : QString(); });
        ASSERT_TRUE(!c.open || comm.Open());
        // Heard is attached after the preparing Open, so only the step's failures are counted, and
        // exactly one is expected.
        Heard heard(comm);
        EXPECT_FALSE(c.step(comm));
        EXPECT_EQ(heard.failures,
                  (std::vector<std::pair<ControlOp, std::string>>{{c.op, c.reason}}));
    }

    CQtSerialComm comm([&](int) { return QString::fromStdString(pty.path); });
    Heard heard(comm);
    // Each string lacks a part or has one out of range; every one fails once, with the same
    // reason.
    const char* invalid[] = {
        "", "115200", "abc,N,8,1", "115200,Q,8,1", "115200,N,9,1", "115200,N,8,3", "0,N,8,1"};
    for (const char* settings : invalid) {
        SCOPED_TRACE(settings);
        heard.failures.clear();
        EXPECT_FALSE(comm.ApplySettings(settings));
        EXPECT_EQ(heard.failures, (std::vector<std::pair<ControlOp, std::string>>{
                                      {ControlOp::Settings, "invalid settings"}}));
    }
    heard.failures.clear();
    // Valid settings are accepted while the port is still closed.
    EXPECT_TRUE(comm.ApplySettings("9600,E,7,2"));
    ASSERT_TRUE(comm.Open());

    // The same device cannot be opened twice.
    CQtSerialComm second([&](int) { return QString::fromStdString(pty.path); });
    Heard secondHeard(second);
    // Opening a device that is already held fails on the second transport only; the first one
    // reports nothing.
    EXPECT_FALSE(second.Open());
    ASSERT_EQ(secondHeard.failures.size(), 1u);
    EXPECT_EQ(secondHeard.failures[0].first, ControlOp::Open);
    EXPECT_EQ(MeaningOf(secondHeard.failures[0].first), ControlFailure::OpenFailed);
    EXPECT_TRUE(heard.failures.empty());
}

// The other side hangs up (the test closes the master it made; the path is
// never opened again): the transport closes the port and says so once, as
// an input failure, which drops the session's link at once, without a poll.
TEST(QtSerialComm, HangUpOfTheOtherSideDropsTheLinkOnce) {
    PtySession s;
    Heard heard(s.comm);
    CSessionEvents events(s.com);
    // An hour between polls: no poll comes during the test, so the drop can only come from the
    // failed input.
    s.com.SetPollPeriod(3600 * 1000);
    s.com.Connect("1");
    // Connecting writes the identification request, which the test reads off the device side and
    // answers with the banner and prompt.
    ASSERT_EQ(ReadMaster(s.pty.master, 3), "ID\r");
    s.pty.Send("\r\nVKR_TOOL_1.0\r\n\r\nVKR>");
    ASSERT_TRUE(Drive(
        s.time, [&] { return s.com.Online(); }, 1000));
    // Connection events are cleared so only what the hang-up causes is compared.
    events.events.clear();

    ::close(s.pty.master);
    // Marked closed so RawPty's destructor does not close it again.
    s.pty.master = -1;
    ASSERT_TRUE(WaitFor([&] { return !heard.failures.empty(); }));
    // A further 200 ms bring no second failure: the hang-up is reported once.
    EXPECT_FALSE(WaitFor([&] { return heard.failures.size() > 1; }, 200));
    ASSERT_EQ(heard.failures.size(), 1u);
    EXPECT_EQ(heard.failures[0].first, ControlOp::Input);
    EXPECT_EQ(MeaningOf(heard.failures[0].first), ControlFailure::LinkLost);
    EXPECT_EQ(events.events, (std::vector<std::string>{"state:Offline", "dropped"}));
    EXPECT_EQ(events.dropReason, "device failed");
    EXPECT_EQ(s.com.Flags(), LINK_OFFLINE);
    // An empty open path shows that the transport closed the port itself.
    EXPECT_TRUE(s.comm.OpenPath().isEmpty());
}

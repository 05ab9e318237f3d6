// End to end: the Qt serial control on real pseudo-terminals, against the
// simulated unit and against raw bytes.
#include "ConnectAndWait.h"
#include "EventLoop.h"
#include "HeadlessLink.h"
#include "QtSerialComm.h"
#include "SimUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A link to a freshly started simulated unit; ticks every `periodMs`.
struct SimLink {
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
    ~RawPty() {
        if (master >= 0)
            close(master);
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    int master = -1;
    std::string path;
};

} // namespace

TEST(PtyLink, ConnectsAndParsesThreePolls) {
    SimLink s({});
    ASSERT_TRUE(s.started);
    CCom& com = s.link->Com();
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 150).outcome, ConnectResult::Identified);
    EXPECT_EQ(com.Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    EXPECT_EQ(com.State(), LINK_STATE_CONNECTING);
    ASSERT_TRUE(WaitFor([&] { return s.replies.size() >= 3; }, 5000));
    for (const UnitStatus& r : s.replies) {
        EXPECT_EQ(r.unit, "VKR-SIM\r");
        EXPECT_EQ(r.dslDataRate, "5760\r");
        EXPECT_EQ(r.ethLinkStatus, "1");
        EXPECT_EQ(r.dipSettings, "00011000 11000001");
        EXPECT_EQ(r.coCpe, "CO");
    }
    ASSERT_TRUE(WaitFor([&] { return com.State() == LINK_STATE_ONLINE; }, 2000));
    EXPECT_GE(com.Snm().History().size(), 1u);
    s.link->Disconnect();
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
}

TEST(PtyLink, ChunkedRepliesAreReassembled) {
    SimOptions options;
    options.chunk = 5;
    options.gapMs = 2;
    SimLink s(options);
    ASSERT_TRUE(s.started);
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 400).outcome, ConnectResult::Identified);
    ASSERT_TRUE(WaitFor([&] { return s.replies.size() >= 2; }, 5000));
    EXPECT_EQ(s.replies.back().lffActive, "0");
    EXPECT_EQ(s.replies.back().serialNumber, "SIM-000001");
}

TEST(PtyLink, LogsAreWrittenLineByLine) {
    QTemporaryDir dir;
    SimLink s({});
    ASSERT_TRUE(s.started);
    CCom& com = s.link->Com();
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, dir.filePath("snm.txt")));
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, dir.filePath("eth.txt")));
    ASSERT_EQ(ConnectAndWait(*s.link, s.port, 120).outcome, ConnectResult::Identified);
    ASSERT_TRUE(WaitFor([&] { return com.Snm().Counter() >= 3; }, 5000));
    s.link->Disconnect();

    auto lines = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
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
    ASSERT_TRUE(WaitFor([&] { return s.sim.Unplugged(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return !com.Online(); }, 3000));
    EXPECT_EQ(com.Flags(), LINK_OFFLINE);
    EXPECT_EQ(com.State(), LINK_STATE_OFFLINE);

    // Polling stopped with the drop; an unplugged port must not spin either.
    EXPECT_FALSE(com.PollTimerActive());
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
    int dropsA = 0, dropsB = 0;
    QObject::connect(&comA, &CCom::linkDropped, [&] { ++dropsA; });
    QObject::connect(&comB, &CCom::linkDropped, [&] { ++dropsB; });
    ASSERT_TRUE(comA.StartLog(LogChannel::Snm, dir.filePath("a.txt")));
    ASSERT_TRUE(comB.StartLog(LogChannel::Snm, dir.filePath("b.txt")));
    std::vector<UnitStatus> seenA, seenB;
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

    ASSERT_TRUE(WaitFor([&] { return b.sim.Unplugged(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return dropsB == 1; }, 3000));
    const std::size_t historyB = comB.Snm().History().size();
    const std::size_t polledA = seenA.size();
    // Session A goes on polling its unit after B's cable was pulled.
    ASSERT_TRUE(WaitFor([&] { return seenA.size() >= polledA + 3; }, 5000));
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
    EXPECT_EQ(comA.Snm().Counter(), seenA.size());
    EXPECT_EQ(comB.Snm().Counter(), seenB.size());
    a.link->Disconnect();
    comA.CloseLogs();
    comB.CloseLogs();
    auto lineCount = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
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
    // The first read could not have held it: a second "ID\r" went out.
    EXPECT_TRUE(WaitFor([&] { return s.sim.IdCount() >= 2; }, 2000));
    // The poll goes on as usual after the slow start.
    EXPECT_TRUE(WaitFor([&] { return !s.replies.empty(); }, 5000));
    s.link->Disconnect();
}

TEST(PtyLink, MissingDeviceFailsToOpen) {
    CPortTable table;
    const int port = table.Add("/nonexistent/ttyVKR", true);
    CHeadlessLink link(table);
    const ConnectResult missing = ConnectAndWait(link, port);
    EXPECT_EQ(missing.outcome, ConnectResult::OpenFailed);
    EXPECT_FALSE(missing.reason.empty());
    EXPECT_EQ(link.Com().Flags(), LINK_OPEN_FAILED);
    // A number without a device.
    EXPECT_EQ(ConnectAndWait(link, port + 1).outcome, ConnectResult::OpenFailed);
    EXPECT_EQ(link.Com().Flags(), LINK_OPEN_FAILED);
}

TEST(QtSerialComm, ReadsBytesAsTheyAreAndStopsAtNul) {
    RawPty pty;
    CQtSerialComm comm([&](int) { return QString::fromStdString(pty.path); });
    comm.SetCommPort(1);
    comm.SetPortOpen(true);
    comm.SetSettings("115200,N,8,1");
    // Bytes come in on the event loop: the notification says they are there.
    int notified = 0;
    comm.onComm = [&] { ++notified; };
    comm.SetRThreshold(1);

    pty.Send("A\x80\xC4\xFF"
             "B");
    ASSERT_TRUE(WaitFor([&] { return notified > 0; }, 2000));
    EXPECT_EQ(comm.GetInput(), "A\x80\xC4\xFF"
                               "B");

    const int before = notified;
    pty.Send(std::string("abc\0def", 7));
    ASSERT_TRUE(WaitFor([&] { return notified > before; }, 2000));
    EXPECT_EQ(comm.GetInput(), "abc");
    EXPECT_EQ(comm.GetInput(), "");
    comm.SetPortOpen(false);
}

TEST(QtSerialComm, OutputReachesTheDevice) {
    RawPty pty;
    CQtSerialComm comm([&](int) { return QString::fromStdString(pty.path); });
    comm.SetPortOpen(true);
    EXPECT_EQ(comm.GetOutBufferCount(), 0);
    comm.SetOutput("DIAG\r");
    char buffer[16] = {};
    QThread::msleep(20);
    EXPECT_EQ(read(pty.master, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "DIAG\r");
}

TEST(QtSerialComm, RefusesWhatAControlRefuses) {
    RawPty pty;
    CQtSerialComm comm(
        [&](int n) { return n == 1 ? QString::fromStdString(pty.path) : QString(); });
    EXPECT_THROW(comm.SetCommPort(0), CCommError);
    EXPECT_THROW(comm.GetInput(), CCommError);     // port closed
    EXPECT_THROW(comm.SetOutput("x"), CCommError); // port closed
    comm.SetCommPort(2);
    EXPECT_THROW(comm.SetPortOpen(true), CCommError); // no device for 2
    comm.SetCommPort(1);
    comm.SetPortOpen(true);
    const char* invalid[] = {
        "", "115200", "abc,N,8,1", "115200,Q,8,1", "115200,N,9,1", "115200,N,8,3", "0,N,8,1"};
    for (const char* settings : invalid) {
        SCOPED_TRACE(settings);
        EXPECT_THROW(comm.SetSettings(settings), CCommError);
    }
    EXPECT_NO_THROW(comm.SetSettings("9600,E,7,2"));

    // The same device cannot be opened twice.
    CQtSerialComm second([&](int) { return QString::fromStdString(pty.path); });
    EXPECT_THROW(second.SetPortOpen(true), CCommError);
}

TEST(QtSerialComm, PulledDeviceMakesTheNextCallThrow) {
    auto pty = std::make_unique<RawPty>();
    const std::string path = pty->path;
    CQtSerialComm comm([&](int) { return QString::fromStdString(path); });
    int notifications = 0;
    comm.onComm = [&] { ++notifications; };
    comm.SetRThreshold(1);
    comm.SetPortOpen(true);
    pty.reset(); // the other side goes away
    EXPECT_TRUE(WaitFor([&] { return comm.Failed(); }, 2000));
    EXPECT_THROW(comm.GetOutBufferCount(), CCommError);
    EXPECT_NO_THROW(comm.SetPortOpen(false));
}

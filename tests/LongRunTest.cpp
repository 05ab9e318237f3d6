// A day of polling at 1 Hz in a few seconds: the simulated unit's replies in
// memory, a simulated clock, both logs on real files.
#include "CCom.h"
#include "EventLoop.h"
#include "FakeHost.h"
#include "LeadingInt.h"
#include "PollCycle.h"
#include "ReceivePath.h"
#include "SimUnit.h"
#include "SimulatedClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <string>

// The sanitizer's allocator replaces malloc's bookkeeping, so under it the
// heap in use is asked of the sanitizer instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VKR_HEAP_FROM_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VKR_HEAP_FROM_SANITIZER
#endif

#ifdef VKR_HEAP_FROM_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

std::size_t HeapInUse() {
#ifdef VKR_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

constexpr int kTicks = 86400;
constexpr std::time_t kStart = 1718748000; // any second will do
constexpr std::size_t kHeapSlack = 1024 * 1024;

// What the unit reports on poll `n`: values that change, as on a live line.
SimLine LineAt(int n) {
    SimLine l;
    l.uptime = 100000 + n;
    l.dip = "00011000 11000001";
    l.dataRate = 5696;
    l.noiseMargin = 6.0 + n % 13;
    l.dslUp = n % 8 < 5;
    l.ethUp = n % 8 >= 1 && n % 8 < 6;
    l.lffActive = (n / 2) % 3;
    l.linkUptime = n % 8;
    return l;
}

std::string Stamp(std::time_t t) {
    const CLocalTime c = CLocalTime::FromTime(t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    return buffer;
}

QList<QByteArray> Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

} // namespace

TEST(LongRun, ADayOfPollingKeepsHistoriesLogsAndHeapBounded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CFakeHost host;
    CSimulatedClock time;
    CCom com(host, time);
    int diagAnswered = 0;
    host.comm.device = [](const std::string& sent) {
        return sent == "ID\r" ? BuildIdReply() : std::string();
    };
    com.SetPollPeriod(24 * 3600 * 1000); // the test ticks
    com.Connect("1");
    ASSERT_TRUE(time.RunUntil([&] { return !com.Identifying(); }));
    ASSERT_TRUE(com.Online());
    ASSERT_TRUE(com.StartLog(LogChannel::Snm, dir.filePath("snm.txt")));
    ASSERT_TRUE(com.StartLog(LogChannel::Eth, dir.filePath("eth.txt")));

    host.comm.sent.clear();
    const std::size_t heapAtStart = HeapInUse();
    for (int tick = 0; tick < kTicks; ++tick) {
        const PollOutcome outcome = com.PollTick(CLocalTime::FromTime(kStart + tick));
        ASSERT_FALSE(outcome.snmLogWriteFailed || outcome.ethLogWriteFailed) << "tick " << tick;
        // The reply to this tick's poll comes in two notifications, the
        // first ending inside a keyword line.
        ASSERT_EQ(host.comm.sent, std::vector<std::string>{"DIAG\r"}) << "tick " << tick;
        const std::string reply = BuildDiagReply(LineAt(diagAnswered++));
        host.comm.Deliver(reply.substr(0, 200));
        host.comm.Deliver(reply.substr(200));
        // The fake's own records would grow; the program keeps none of them.
        host.comm.calls.clear();
        host.comm.sent.clear();
    }
    const std::size_t heapAtEnd = HeapInUse();
    com.CloseLogs();

    EXPECT_EQ(com.State(), LINK_STATE_ONLINE);
    // The first tick has no reply to sample yet.
    const int samples = kTicks - 1;
    const SimLine last = LineAt(samples - 1);
    EXPECT_EQ(com.Snm().History().size(), CCom::kMaxHistory);
    EXPECT_EQ(com.Eth().History(0).size(), CCom::kMaxHistory);
    EXPECT_EQ(com.Eth().History(1).size(), CCom::kMaxHistory);
    ASSERT_FALSE(com.Snm().History().empty() || com.Eth().History(1).empty());
    EXPECT_EQ(com.Snm().History().back(), last.dslUp ? static_cast<int>(last.noiseMargin) : 0);
    EXPECT_EQ(com.Eth().History(1).back(), last.lffActive);

    const QList<QByteArray> snm = Lines(dir.filePath("snm.txt"));
    const QList<QByteArray> eth = Lines(dir.filePath("eth.txt"));
    ASSERT_EQ(snm.size(), samples);
    ASSERT_EQ(eth.size(), samples);
    // The reply of tick n is sampled, and stamped, at tick n + 1.
    EXPECT_TRUE(snm.front().startsWith(QByteArray::fromStdString(Stamp(kStart + 1))));
    EXPECT_TRUE(eth.back().startsWith(QByteArray::fromStdString(Stamp(kStart + kTicks - 1))));
    for (const QList<QByteArray>* log : {&snm, &eth}) {
        for (qsizetype i = 0; i < log->size(); ++i) {
            if (!(*log)[i].endsWith('\r')) {
                ADD_FAILURE() << "line " << i
                              << " is not a whole line: " << (*log)[i].toStdString();
                break;
            }
        }
    }

    const auto grown = static_cast<long long>(heapAtEnd) - static_cast<long long>(heapAtStart);
    EXPECT_LT(grown, static_cast<long long>(kHeapSlack)) << "heap grew by " << grown << " bytes";
}

// Scrape latency of 64 units while a crowd is held against the server:
//   build/bench/crowd_scrape_bench [IDLE [SLOW [TRICKLE_MS [SECONDS [reopen]]]]]
// (defaults 2000 200 5000 20). With "reopen" every connection the server
// closes is opened again at once, so the crowd never thins out.
#include "LoopbackAbuse.h"
#include "MetricsExporter.h"
#include "MetricsServer.h"
#include "WorkedExample.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    const int idle = arg(1, 2000);
    const int slow = arg(2, 200);
    const int trickleMs = arg(3, 5000);
    const int seconds = arg(4, 20);
    // Missing arguments take the defaults; std::atoi turns a non-numeric one into 0. Only a fifth
    // argument spelled exactly "reopen" turns reopening on.
    const bool reopen = argc > 5 && std::string(argv[5]) == "reopen";

    const monitor::CMetricsServer::Limits limits;
    // The server runs in this process, so both ends of every crowd connection and every connection
    // the server accepts, up to its cap, use descriptors here, plus 200 spare.
    const rlim_t wanted = static_cast<rlim_t>(idle + slow + limits.maxConnections + 200);
    if (abuse::RaiseDescriptorLimit(wanted) < wanted) {
        std::fprintf(stderr, "needs %llu descriptors; raise ulimit -n\n",
                     static_cast<unsigned long long>(wanted));
        return 1;
    }

    monitor::CMetricsExporter exporter;
    // Each of the 64 ports records the same parsed reply, differing only in serial number.
    UnitStatus status = ParseReply(WorkedExampleReply());
    for (int i = 0; i < 64; ++i) {
        status.serialNumber = "BENCH-" + std::to_string(i + 1);
        exporter.AddPort("/dev/ttyUSB" + std::to_string(i)).Record(status);
    }
    monitor::CMetricsServer server([&] { return exporter.Text(); }, limits);
    std::string error;
    // Port 0 lets the system pick a free port; Port() reads back the one chosen.
    if (!server.Listen("127.0.0.1:0", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int port = server.Port();

    std::vector<double> ms;
    int unanswered = 0;
    int most = 0;
    abuse::Crowd crowd(port, idle, slow, std::chrono::milliseconds(trickleMs), reopen);
    QElapsedTimer since;
    since.start();
    std::future<abuse::ScrapeResult> pending;
    qint64 nextAt = 0;
    // Past the deadline the loop keeps turning until the scrape in flight returns, so its result
    // is still counted.
    while (since.elapsed() < seconds * 1000LL || pending.valid()) {
        // The server is served by this thread's event loop, so the blocking Get runs on another
        // thread through std::async.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        most = std::max(most, server.Connections());
        if (pending.valid() &&
            pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            const abuse::ScrapeResult r = pending.get();
            // Only a 200 status counts as answered; a timeout or any other reply adds to
            // unanswered.
            if (r.answered && r.statusLine == "HTTP/1.1 200 OK")
                ms.push_back(r.ms);
            else
                ++unanswered;
        }
        // At most one scrape is in flight. nextAt grows by 250 ms per scrape, so after a slow
        // scrape the next ones start at once until the schedule is caught up.
        if (!pending.valid() && since.elapsed() >= nextAt && since.elapsed() < seconds * 1000LL) {
            pending = std::async(std::launch::async,
                                 [port] { return abuse::Get(port, "/metrics", 5000); });
            nextAt += 250;
        }
        QThread::msleep(1);
    }
    std::sort(ms.begin(), ms.end());
    // Nearest rank: with 41 samples, q 0.95 gives index 38 (0.95 × 41 = 38.95, truncated); the min
    // keeps q near 1 inside the vector.
    const auto at = [&](double q) {
        return ms.empty() ? 0.0
                          : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
    };
    std::printf("crowd: %d idle + %d slow (a byte every %d ms)%s; opened %d, closed by the server "
                "%d, not opened %d\n",
                idle, slow, trickleMs, reopen ? ", reopened" : "", crowd.Opened(),
                crowd.ClosedByServer(), crowd.Failed());
    std::printf("scrapes: %zu answered, %d not within 5 s; latency ms p50 %.1f p95 %.1f max %.1f\n",
                ms.size(), unanswered, at(0.5), at(0.95), ms.empty() ? 0.0 : ms.back());
    // The figure a scrape is held to on a quiet machine; the tests allow a
    // busy one more.
    constexpr double kQuietBoundMs = 1000;
    std::printf("scrapes over %.0f ms: %td\n", kQuietBoundMs,
                std::count_if(ms.begin(), ms.end(), [&](double m) { return m >= kQuietBoundMs; }));
    std::printf("server connections at most %d (cap %d)\n", most, limits.maxConnections);
    return 0;
}

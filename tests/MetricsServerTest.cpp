// The monitor's HTTP side on loopback: what each request gets, and that
// scrapes keep being answered while silent and trickling clients crowd in.
#include "MetricsServer.h"
#include "EventLoop.h"
#include "LoopbackAbuse.h"
#include "MetricsExporter.h"
#include "WorkedExample.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <future>

using namespace monitor;

namespace {

// Runs `request` on a thread of its own while this thread's event loop
// serves; the server never sees a client on its own thread.
template <typename F> auto WhileServing(F request, int timeoutMs = kPatientMs) {
    auto result = std::async(std::launch::async, request);
    WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            timeoutMs);
    return result.get();
}

// One request written as given; the whole reply until the server closes.
QByteArray Exchange(int port, const QByteArray& request) {
    const int fd = abuse::ConnectLoopback(port, true);
    if (fd < 0)
        return {};
    timeval limit{kPatientMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, n);
    ::close(fd);
    return reply;
}

} // namespace

TEST(MetricsServer, AnswersEachRequestAsHttpSays) {
    CMetricsExporter exporter;
    exporter.AddPort("p1").Record(ParseReply(WorkedExampleReply()));
    std::string error;
    ASSERT_TRUE(exporter.Listen("127.0.0.1:0", &error)) << error;
    const int port = exporter.ListeningPort();
    ASSERT_GT(port, 0);
    struct Row {
        const char* name;
        QByteArray request;
        const char* status;
        const char* contains; // in the reply, head or body
        const char* absent;   // not in the reply
    };
    const QByteArray close = " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const Row rows[] = {
        {"metrics", "GET /metrics" + close, "HTTP/1.1 200 OK", "\nvkr_up{port=\"p1\"", ""},
        {"metrics with a query", "GET /metrics?x=1" + close, "HTTP/1.1 200 OK",
         "Content-Type: text/plain; version=0.0.4", ""},
        {"index page", "GET /" + close, "HTTP/1.1 200 OK", "<a href=\"/metrics\">", "vkr_up"},
        {"head", "HEAD /metrics" + close, "HTTP/1.1 200 OK", "Content-Length: ", "vkr_up"},
        {"other path", "GET /metricsx" + close, "HTTP/1.1 404 Not Found", "", "vkr_up"},
        {"favicon", "GET /favicon.ico" + close, "HTTP/1.1 404 Not Found", "", "vkr_up"},
        {"post", "POST /metrics" + close, "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD",
         "vkr_up"},
        {"a body", "GET /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request", "", "vkr_up"},
        {"not http", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", "", "vkr_up"},
        {"head too long", "GET /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'a'), "HTTP/1.1 431 ",
         "", "vkr_up"},
        {"http/1.0 closes", "GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "Connection: close",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray reply = WhileServing([&] { return Exchange(port, row.request); });
        EXPECT_TRUE(reply.startsWith(row.status)) << reply.left(200).toStdString();
        EXPECT_TRUE(reply.contains(row.contains));
        if (*row.absent) {
            EXPECT_FALSE(reply.contains(row.absent));
        }
    }
}

TEST(MetricsServer, KeepsAConnectionAliveForTheNextScrape) {
    CMetricsServer server([] { return std::string("vkr_up 1\n"); }, {});
    std::string error;
    ASSERT_TRUE(server.Listen("127.0.0.1:0", &error)) << error;
    // Two requests in one write, the way a client reusing its connection may
    // send them: both answered, in order, on the one connection.
    const QByteArray two = "GET /metrics HTTP/1.1\r\nHost: h\r\n\r\n"
                           "GET /nothing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const QByteArray reply = WhileServing([&] { return Exchange(server.Port(), two); });
    const qsizetype second = reply.indexOf("HTTP/1.1 404");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK")) << reply.toStdString();
    EXPECT_GT(second, reply.indexOf("vkr_up 1"));
    EXPECT_TRUE(reply.contains("Connection: keep-alive"));
}

// The scrape keeps being answered while a crowd of silent and trickling
// clients is held against the server; the crowd is sent away within a few
// seconds and never takes more than the connection cap.
TEST(MetricsServer, ScrapesAreAnsweredWhileACrowdIsHeld) {
    const CMetricsServer::Limits limits;
    // A server the crowd held would answer a scrape only once the crowd's
    // heads timed out, or never; one that is not held answers at once, well
    // within this even on a busy machine. How fast it answers is
    // crowd_scrape_bench's to measure.
    const double scrapeBoundMs = limits.requestTimeoutMs * 2.0 / 3.0;
    // Long enough that a held scrape is timed, not cut off.
    const int scrapeLimitMs = limits.requestTimeoutMs + 2000;
    int idle = 2000;
    const int slow = 200;
    // The crowd, the server's share and the process's own descriptors.
    const rlim_t have =
        abuse::RaiseDescriptorLimit(static_cast<rlim_t>(idle + slow + limits.maxConnections + 200));
    if (have < static_cast<rlim_t>(idle + slow + limits.maxConnections + 200))
        idle = static_cast<int>(have) - slow - limits.maxConnections - 200;
    if (idle < 2 * limits.maxConnections)
        GTEST_SKIP() << "only " << have << " descriptors: too few for a crowd past the cap";

    CMetricsExporter exporter;
    exporter.AddPort("p1").Record(ParseReply(WorkedExampleReply()));
    CMetricsServer server([&] { return exporter.Text(); }, limits);
    std::string error;
    ASSERT_TRUE(server.Listen("127.0.0.1:0", &error)) << error;
    const int port = server.Port();

    int most = 0;
    std::vector<abuse::ScrapeResult> scrapes;
    QElapsedTimer since;
    {
        // A byte every half second: a deadline moved by each byte would never expire.
        abuse::Crowd crowd(port, idle, slow, std::chrono::milliseconds(500));
        EXPECT_EQ(crowd.Failed(), 0);
        // The scrapes start once the server has met the whole crowd (holds
        // each or has sent it away): on a busy machine, taking 2,200
        // connections off the listen queue alone can outlast any bound.
        EXPECT_TRUE(WaitFor([&] {
            most = std::max(most, server.Connections());
            return server.Connections() + crowd.ClosedByServer() >= crowd.Opened();
        })) << server.Connections() << " held and " << crowd.ClosedByServer() << " sent away of "
            << crowd.Opened();
        since.start();
        // Scrapes for twice the request time-out, so the last ones meet a
        // crowd already sent away and the first ones meet all of it.
        const int lastAt = 2 * limits.requestTimeoutMs;
        std::future<abuse::ScrapeResult> pending;
        int nextAt = 0;
        WaitFor(
            [&] {
                most = std::max(most, server.Connections());
                if (pending.valid() &&
                    pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    scrapes.push_back(pending.get());
                if (!pending.valid() && since.elapsed() >= nextAt && nextAt <= lastAt) {
                    pending = std::async(std::launch::async, [port, scrapeLimitMs] {
                        return abuse::Get(port, "/metrics", scrapeLimitMs);
                    });
                    nextAt += 500;
                }
                return nextAt > lastAt && !pending.valid() &&
                       crowd.ClosedByServer() == crowd.Opened();
            },
            lastAt + kPatientMs);
        EXPECT_EQ(crowd.ClosedByServer(), crowd.Opened())
            << "still held by the server after " << since.elapsed() << " ms";
        if (pending.valid())
            scrapes.push_back(pending.get());
    }
    EXPECT_LE(most, limits.maxConnections);
    ASSERT_GE(scrapes.size(), 10u);
    for (std::size_t i = 0; i < scrapes.size(); ++i) {
        SCOPED_TRACE("scrape " + std::to_string(i));
        EXPECT_TRUE(scrapes[i].answered);
        EXPECT_EQ(scrapes[i].statusLine, "HTTP/1.1 200 OK");
        EXPECT_TRUE(scrapes[i].body.contains("vkr_up{port=\"p1\""));
        EXPECT_LT(scrapes[i].ms, scrapeBoundMs);
    }
}

// Clients that pipeline scrapes and never read the answers: what the server
// keeps for them stays within its limit however long they go on, and each is
// closed once it has stayed held back past the time-out. The request and idle
// time-outs are far off, so only that rule can close them.
TEST(MetricsServer, PipeliningClientsThatNeverReadAreHeldBackThenClosed) {
    CMetricsServer::Limits limits;
    limits.requestTimeoutMs = 60000;
    limits.idleTimeoutMs = 60000;
    limits.stalledTimeoutMs = 1000;
    // A scrape answer of some size, as a monitor of many ports gives.
    const std::string text = "vkr_up 1\n# " + std::string(16 * 1024, 'x') + "\n";
    CMetricsServer server([&] { return text; }, limits);
    std::string error;
    ASSERT_TRUE(server.Listen("127.0.0.1:0", &error)) << error;
    const qint64 answer = static_cast<qint64>(text.size()) + 200; // with its head
    const int clients = 4;

    qint64 most = 0;
    QElapsedTimer since;
    since.start();
    {
        abuse::Pipeliners abusers(server.Port(), clients, 300, std::chrono::milliseconds(100),
                                  200);
        ASSERT_EQ(abusers.Opened(), clients);
        const bool closed = WaitFor(
            [&] {
                most = std::max(most, server.UnsentBytes());
                return abusers.ClosedByServer() == clients && server.Connections() == 0;
            },
            20000);
        EXPECT_TRUE(closed) << abusers.ClosedByServer() << " of " << clients
                            << " closed after " << since.elapsed() << " ms, "
                            << server.UnsentBytes() << " bytes unsent";
        // They did press: far more was asked for than the server kept.
        EXPECT_GT(abusers.RequestsSent() * answer, clients * (limits.maxUnsentBytes + answer));
    }
    EXPECT_GT(most, 0);
    EXPECT_LE(most, clients * (limits.maxUnsentBytes + answer));
    // Not before the time-out: held back first, closed after.
    EXPECT_GE(since.elapsed(), limits.stalledTimeoutMs);
}

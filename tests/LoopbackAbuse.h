#pragma once

// Hostile clients for a server on loopback, on a thread of their own so the
// server's event loop runs undisturbed in the caller's: connections that stay
// silent, connections that trickle a request head one byte at a time, and a
// plain scrape timed from the client side. POSIX sockets, no Qt, so that what
// is measured is the server.

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace abuse {

using Clock = std::chrono::steady_clock;

inline int ConnectLoopback(int port, bool blocking) {
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Raises the soft descriptor limit towards `wanted` (never past the hard
// one); the limit in force afterwards.
inline rlim_t RaiseDescriptorLimit(rlim_t wanted) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < wanted) {
        r.rlim_cur = r.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
        ::getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur;
}

struct ScrapeResult {
    bool answered = false; // a whole response arrived before the time limit
    QByteArray statusLine;
    QByteArray body;
    double ms = 0;
};

// One GET with its own connection, closed afterwards.
inline ScrapeResult Get(int port, const char* path, int timeoutMs) {
    ScrapeResult result;
    const Clock::time_point start = Clock::now();
    const auto left = [&] {
        return timeoutMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                Clock::now() - start)
                                                .count());
    };
    const int fd = ConnectLoopback(port, false);
    if (fd < 0)
        return result;
    const QByteArray request =
        QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    qsizetype sent = 0;
    QByteArray reply;
    while (left() > 0) {
        pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, left()) <= 0)
            continue;
        if (sent < request.size()) {
            const ssize_t n = ::send(fd, request.constData() + sent,
                                     static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN)
                break;
            if (n > 0)
                sent += n;
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, n);
            continue;
        }
        if (n == 0 || errno != EAGAIN) {
            result.answered = n == 0 && reply.contains("\r\n\r\n");
            break;
        }
    }
    ::close(fd);
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    result.statusLine = reply.left(reply.indexOf("\r\n"));
    if (headEnd >= 0)
        result.body = reply.mid(headEnd + 4);
    return result;
}

// Holds `idle` silent connections and `slow` ones that send one byte of a
// request head every `trickle`, until destroyed. Counts the connections the
// server closed. With `reopen`, each closed one is opened again at once, so
// the pressure never lets up.
class Crowd {
  public:
    Crowd(int port, int idle, int slow, std::chrono::milliseconds trickle, bool reopen = false)
        : port(port), trickle(trickle), reopen(reopen) {
        for (int i = 0; i < idle + slow; ++i)
            sockets.push_back({ConnectLoopback(port, false), i >= idle, 0});
        for (const Socket& s : sockets)
            ++(s.fd >= 0 ? opened : failed);
        worker = std::thread([this] { Run(); });
    }
    ~Crowd() {
        stop = true;
        worker.join();
        for (const Socket& s : sockets)
            if (s.fd >= 0)
                ::close(s.fd);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    int Opened() const { return opened; }
    // Connections the server has closed so far.
    int ClosedByServer() const { return closed; }
    // Connections that could not be opened (refused or out of descriptors).
    int Failed() const { return failed; }

  private:
    struct Socket {
        int fd;
        bool slow;
        int sent; // bytes of the head sent so far
    };

    void Run() {
        static const char head[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        Clock::time_point nextByte = Clock::now() + trickle;
        std::vector<pollfd> polled;
        std::vector<std::size_t> which;
        while (!stop) {
            polled.clear();
            which.clear();
            for (std::size_t i = 0; i < sockets.size(); ++i)
                if (sockets[i].fd >= 0) {
                    polled.push_back({sockets[i].fd, POLLIN, 0});
                    which.push_back(i);
                }
            ::poll(polled.data(), polled.size(), 50);
            for (std::size_t k = 0; k < polled.size(); ++k) {
                if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Socket& s = sockets[which[k]];
                char buffer[4096];
                const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
                if (n > 0 || (n < 0 && errno == EAGAIN))
                    continue; // an answer to a trickled head: the connection stays
                ::close(s.fd);
                s.fd = -1;
                ++closed;
                if (reopen) {
                    s = {ConnectLoopback(port, false), s.slow, 0};
                    ++(s.fd >= 0 ? opened : failed);
                }
            }
            if (Clock::now() >= nextByte) {
                nextByte += trickle;
                for (Socket& s : sockets)
                    if (s.slow && s.fd >= 0) {
                        const char byte = head[s.sent % (sizeof head - 1)];
                        if (::send(s.fd, &byte, 1, MSG_NOSIGNAL) == 1)
                            ++s.sent;
                    }
            }
        }
    }

    const int port;
    const std::chrono::milliseconds trickle;
    const bool reopen;
    std::vector<Socket> sockets;
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<int> failed{0};
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Holds `count` connections with a receive buffer of a few KiB that send
// `batch` requests for /metrics every `period` and never read an answer, for
// at most `rounds` periods or until destroyed. Counts the connections the
// server closed (a reset or an end seen while sending or polling).
class Pipeliners {
  public:
    Pipeliners(int port, int count, int batch, std::chrono::milliseconds period, int rounds)
        : period(period), rounds(rounds) {
        requests = QByteArray(kRequest).repeated(batch);
        for (int i = 0; i < count; ++i) {
            const int fd =
                ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            // Before the connection: the window it offers is fixed then.
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS) {
                ::close(fd);
                continue;
            }
            fds.push_back(fd);
        }
        opened = static_cast<int>(fds.size());
        worker = std::thread([this] { Run(); });
    }
    ~Pipeliners() {
        stop = true;
        worker.join();
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    Pipeliners(const Pipeliners&) = delete;
    Pipeliners& operator=(const Pipeliners&) = delete;

    int Opened() const { return opened; }
    int ClosedByServer() const { return closed; }
    // Whole requests the server's side accepted so far.
    long long RequestsSent() const { return sent / (sizeof kRequest - 1); }

  private:
    static constexpr char kRequest[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    void Gone(std::size_t i) {
        ::close(fds[i]);
        fds[i] = -1;
        ++closed;
    }

    void Run() {
        std::vector<qsizetype> offset(fds.size(), 0);
        // Sends for `rounds` periods, then only watches for the server's close.
        for (int round = 0; !stop; ++round) {
            for (std::size_t i = 0; i < fds.size() && round < rounds; ++i) {
                // A batch as far as the socket takes it; the rest next period.
                while (fds[i] >= 0) {
                    const ssize_t n =
                        ::send(fds[i], requests.constData() + offset[i],
                               static_cast<size_t>(requests.size() - offset[i]), MSG_NOSIGNAL);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS)
                            Gone(i);
                        break;
                    }
                    sent += n;
                    offset[i] = (offset[i] + n) % requests.size();
                    if (offset[i] == 0)
                        break;
                }
            }
            const Clock::time_point next = Clock::now() + period;
            while (!stop && Clock::now() < next) {
                // No events asked for: nothing is read, a reset or end still shows.
                std::vector<pollfd> watched;
                std::vector<std::size_t> which;
                for (std::size_t i = 0; i < fds.size(); ++i)
                    if (fds[i] >= 0) {
                        watched.push_back({fds[i], 0, 0});
                        which.push_back(i);
                    }
                ::poll(watched.data(), watched.size(), 10);
                for (std::size_t k = 0; k < watched.size(); ++k)
                    if (watched[k].revents & (POLLERR | POLLHUP))
                        Gone(which[k]);
            }
        }
    }

    const std::chrono::milliseconds period;
    const int rounds;
    QByteArray requests;
    std::vector<int> fds;
    int opened = 0;
    std::atomic<int> closed{0};
    std::atomic<long long> sent{0};
    std::atomic<bool> stop{false};
    std::thread worker;
};

} // namespace abuse

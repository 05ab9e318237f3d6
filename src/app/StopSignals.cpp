/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a socket pair. The handler writes the
 * signal number as one byte into pair[0]. A QSocketNotifier on pair[1] wakes the event loop, and
 * OnReadable reads the byte and emits received.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only write: the signal number goes through a socket pair
// to the event loop, which does the rest.
int pair[2] = {-1, -1};

void OnSignal(int signal) {
    // write may change errno; restoring it leaves the interrupted code's errno as it was.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pair[0], &byte, 1);
    errno = saved;
}

} // namespace

CStopSignals::CStopSignals(QObject* parent) : QObject(parent) {
    // An open pair means another instance already owns the handlers; this one stays uninstalled,
    // with a null notifier.
    if (pair[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CStopSignals::OnReadable);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

CStopSignals::~CStopSignals() {
    if (!notifier)
        return;
    for (const int s : kSignals)
        std::signal(s, SIG_DFL);
    ::close(pair[0]);
    ::close(pair[1]);
    pair[0] = pair[1] = -1;
}

void CStopSignals::OnReadable() {
    char byte = 0;
    // One byte per read; a further pending byte makes the notifier fire again.
    if (::read(pair[1], &byte, 1) == 1)
        emit received(byte);
}

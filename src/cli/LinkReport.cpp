/*
 * Holds what the connecting commands share. A failed connect becomes standard-error lines and an
 * exit code, and a first connect is handled by a self-removing signal handler. With --reconnect,
 * drops, waits, returns and unit changes are reported. SIGINT and SIGTERM are routed into the Qt
 * event loop through a socket pair.
 */
#include "LinkReport.h"

#include "CCom.h"
#include "CliCommon.h"
#include "ConnectFailure.h"
#include "HeadlessLink.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

int ReportConnectFailure(const ConnectResult& result) {
    // Every line carries the program's name, the window's wording after it.
    for (const std::string& line : ConnectFailureLines(result))
        cli::Error(QString::fromStdString(line));
    // NoUnit gets an extra hint and kExitNoUnit; every other outcome passed here maps to
    // kExitOpenFailed.
    if (result.outcome == ConnectResult::NoUnit) {
        cli::Error("Check the cable, the unit's power and the port: 'vkr-cli find' asks every "
                   "USB port which one holds a unit.");
        return cli::kExitNoUnit;
    }
    return cli::kExitOpenFailed;
}

void ConnectOrExit(CHeadlessLink& link, int number, int periodMs,
                   std::function<void()> identified, bool waitForUnit) {
    CCom& com = link.Com();
    // The connection is held in a shared_ptr the lambda captures, so the handler can disconnect
    // itself once it has decided.
    auto first = std::make_shared<QMetaObject::Connection>();
    *first = QObject::connect(
        &com, &CCom::connectFinished, &link,
        [first, &com, waitForUnit, identified = std::move(identified)](const ConnectResult& result) {
            // A unit still starting up, or still busy, answers later: only
            // its answer, or a port that does not open, ends this.
            if (waitForUnit && result.outcome == ConnectResult::NoUnit) {
                // Returning without disconnecting keeps this handler, so the next connectFinished
                // after the wait comes back here.
                com.WaitForUnit();
                return;
            }
            // identified is copied out before the disconnect, so the call does not rely on the
            // lambda's own captures after it is disconnected.
            const std::function<void()> then = identified;
            QObject::disconnect(*first);
            // Any outcome other than Identified, including NoUnit without waitForUnit, schedules
            // the exit with ReportConnectFailure's code.
            if (result.outcome == ConnectResult::Identified)
                then();
            else
                cli::ExitLater(ReportConnectFailure(result));
        });
    // The handler is connected before Connect, so even a result signalled from within Connect
    // reaches it.
    link.Connect(number, periodMs);
}

void ReportReconnects(CCom& com, const QString& where) {
    // Before any answer the wait is for a unit not there yet, not a dropped
    // link; only a return after a loss is one "again".
    struct Seen {
        // Set by the first identification and never cleared.
        bool answered = false;
        // A wait has begun since the last identification; cleared when a unit answers.
        bool waited = false;
    };
    auto seen = std::make_shared<Seen>();
    QObject::connect(&com, &CCom::waitingChanged, &com, [&com, where, seen](bool waiting) {
        if (waiting) {
            cli::Error(seen->answered ? "the link dropped; waiting for the unit on " + where
                                      : "no unit answers on " + where + " yet; waiting for it");
            seen->waited = true;
        } else if (!com.Online()) {
            cli::Error("stopped waiting for the unit on " + where);
        }
    });
    QObject::connect(&com, &CCom::connectFinished, &com,
                     [where, seen](const ConnectResult& result) {
                         if (result.outcome != ConnectResult::Identified)
                             return;
                         // An identification with no wait before it says nothing. For example, no
                         // unit at start prints "no unit answers on X yet", then "the unit answers
                         // on X"; after a drop comes "the link dropped", then "the unit answers
                         // again on X".
                         if (seen->waited)
                             cli::Error((seen->answered ? "the unit answers again on "
                                                        : "the unit answers on ") +
                                        where);
                         seen->answered = true;
                         seen->waited = false;
                     });
    QObject::connect(&com, &CCom::unitChanged, &com,
                     [](const QString& former, const QString& serial) {
                         cli::Error("a different unit answers now: serial number " + serial +
                                    " (was " + former + ")");
                     });
    QObject::connect(&com, &CCom::identityGarbled, &com, [](int changes, qint64 spanMs) {
        cli::Error(QString::fromStdString(IdentityGarbledText(changes, spanMs)));
    });
}

void ReportLinkDropped(const QString& command, bool canWait) {
    cli::Error("the link dropped");
    cli::Error(
        canWait ? QString("Check the cable and the unit's power; with --reconnect, %1 "
                          "waits for the unit and goes on.")
                      .arg(command)
                : QString("Check the cable and the unit's power, then run %1 again.").arg(command));
}

namespace {

// Index 1 is written by the signal handler and index 0 is watched by the event loop; -1 means not
// set up yet.
int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    // The byte's value does not matter, and the write's result is ignored, since a handler can do
    // nothing with it.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(stopPipe[1], &c, 1);
}

} // namespace

void QuitOnStopSignals() {
    // A signal handler may only write to a descriptor; the event loop reads it.
    if (stopPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0)
        return;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // Parented to the application instance, so it lives as long as the application does; each
    // activation asks the loop to exit with 0.
    auto* stop =
        new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(stop, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
}

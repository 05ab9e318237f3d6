#include "LinkReport.h"

#include "CCom.h"
#include "CliCommon.h"
#include "ConnectFailure.h"
#include "HeadlessLink.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

int ReportConnectFailure(const ConnectResult& result) {
    // Every line carries the program's name, the window's wording after it.
    for (const std::string& line : ConnectFailureLines(result))
        cli::Error(QString::fromStdString(line));
    if (result.outcome == ConnectResult::NoUnit) {
        cli::Error("Check the cable, the unit's power and the port: 'vkr-cli find' asks every "
                   "USB port which one holds a unit.");
        return cli::kExitNoUnit;
    }
    return cli::kExitOpenFailed;
}

void ConnectOrExit(CHeadlessLink& link, int number, int periodMs,
                   std::function<void()> identified) {
    QObject::connect(
        &link.Com(), &CCom::connectFinished, &link,
        [identified = std::move(identified)](const ConnectResult& result) {
            if (result.outcome == ConnectResult::Identified)
                identified();
            else
                cli::ExitLater(ReportConnectFailure(result));
        },
        Qt::SingleShotConnection);
    link.Connect(number, periodMs);
}

void ReportReconnects(CCom& com, const QString& where) {
    QObject::connect(&com, &CCom::waitingChanged, &com, [&com, where](bool waiting) {
        if (waiting)
            cli::Error("the link dropped; waiting for the unit on " + where);
        else if (!com.Online())
            cli::Error("stopped waiting for the unit on " + where);
    });
    QObject::connect(&com, &CCom::connectFinished, &com, [where](const ConnectResult& result) {
        if (result.outcome == ConnectResult::Identified)
            cli::Error("the unit answers again on " + where);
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

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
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
    auto* stop =
        new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(stop, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
}

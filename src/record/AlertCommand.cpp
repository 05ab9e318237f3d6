/*
 * Runs an external command for each alert, handing the alert over in environment variables, with
 * at most kMaxRunning processes at once and a bounded queue behind them. Run builds a Job and
 * either starts it or queues it. Start creates the process, its time-out timer and its signal
 * connections, all keyed by the process in the running map. Every end passes through Finished or
 * Failed into Done: a normal exit, a crash, a kill at the time-out or a failed start. Done reports
 * through the failed signal where needed, drops the map entry and starts the next waiting job.
 */
#include "AlertCommand.h"

#include <QDateTime>
#include <QProcess>

#include <unistd.h>
#include <utility>

namespace record {

AlertCommand::AlertCommand(Options opts, QObject* parent)
    : QObject(parent), options(std::move(opts)) {}

AlertCommand::~AlertCommand() {
    for (auto& [process, run] : running) {
        // Its finished signal would come into an object half gone.
        process->disconnect(this);
        // Deleting a QProcess that still runs kills it. The Started entries, and the time-out
        // timers they own, go when the map is destroyed.
        delete process;
    }
}

void AlertCommand::Run(const Alert& alert, const QString& port, const QString& serial) {
    Job job;
    job.what = QString("%1 %2").arg(AlertWord(alert.name), alert.firing ? "firing" : "resolved");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VKR_ALERT", AlertWord(alert.name));
    env.insert("VKR_ALERT_STATE", alert.firing ? "firing" : "resolved");
    env.insert("VKR_PORT", port);
    env.insert("VKR_SERIAL", serial);
    env.insert("VKR_VALUE", QString::number(alert.value));
    env.insert("VKR_THRESHOLD", QString::number(alert.threshold));
    // Milliseconds since the epoch, printed as UTC; for example, 0 gives 1970-01-01T00:00:00.000Z.
    env.insert("VKR_TIME",
               QDateTime::fromMSecsSinceEpoch(alert.timeMs, Qt::UTC).toString(Qt::ISODateWithMs));
    env.insert("VKR_DETAILS", QString::fromStdString(alert.details));
    job.environment = env;
    // Below kMaxRunning the job starts at once. Otherwise it is queued, or dropped with a failed
    // message once kMaxWaiting jobs already wait.
    if (Running() < kMaxRunning) {
        Start(std::move(job));
        return;
    }
    if (Waiting() >= kMaxWaiting) {
        emit failed(QString("on-alert command for %1 not run: %2 already wait for %3 running")
                        .arg(job.what)
                        .arg(kMaxWaiting)
                        .arg(kMaxRunning));
        return;
    }
    waiting.push_back(std::move(job));
}

void AlertCommand::Start(Job job) {
    auto* process = new QProcess(this);
    process->setProgram(options.command.value(0));
    process->setArguments(options.command.mid(1));
    process->setProcessEnvironment(job.environment);
    process->setStandardInputFile(QProcess::nullDevice());
    // Our standard output carries the recording's events; what the command
    // says goes beside our own messages on standard error.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // This runs in the child before the command starts: the child's standard output becomes a copy
    // of the standard error it shares with us.
    process->setChildProcessModifier([] { ::dup2(STDERR_FILENO, STDOUT_FILENO); });
    CClock& clock = options.timers ? *options.timers : SystemClock();
    // operator[] creates the entry, and std::map never moves its nodes, so the reference stays
    // valid while the lambdas below are set up.
    Started& run = running[process];
    run.what = job.what;
    // The process is looked up again on firing and ignored if Done has already removed it. The
    // timedOut mark lets Finished report the kill as a time-out.
    run.timeout = clock.MakeTimer(options.timeoutMs, true, [this, process] {
        auto it = running.find(process);
        if (it == running.end())
            return;
        it->second.timedOut = true;
        process->kill();
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                Finished(process, exitCode, status == QProcess::CrashExit);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        // A crash or a kill ends in finished as well; only a command that
        // never ran ends here.
        if (e == QProcess::FailedToStart)
            Failed(process);
    });
    // The timer starts before the process does, so a slow start also counts against the time-out.
    run.timeout->Start();
    process->start();
}

void AlertCommand::Finished(QProcess* process, int exitCode, bool crashed) {
    auto it = running.find(process);
    if (it == running.end())
        return;
    // run refers into the entry that Done erases, so it is read only before Done is called.
    const Started& run = it->second;
    const QString who =
        QString("on-alert command %1 for %2").arg(options.command.value(0), run.what);
    // The time-out is checked first because kill() also ends as a crash exit, which would
    // otherwise be reported as ended by a signal. For example, timeoutMs 30000 reads "killed after
    // 30 s". An exit status of 0 with no crash or time-out reports nothing.
    if (run.timedOut)
        emit failed(QString("%1: killed after %2 s, its time-out")
                        .arg(who)
                        .arg(options.timeoutMs / 1000.0));
    else if (crashed)
        emit failed(who + ": ended by a signal");
    else if (exitCode != 0)
        emit failed(QString("%1: exited with status %2").arg(who).arg(exitCode));
    Done(process);
}

void AlertCommand::Failed(QProcess* process) {
    auto it = running.find(process);
    if (it == running.end())
        return;
    emit failed(QString("on-alert command %1 for %2: did not start: %3")
                    .arg(options.command.value(0), it->second.what, process->errorString()));
    Done(process);
}

void AlertCommand::Done(QProcess* process) {
    // Erasing the entry also destroys its time-out timer. deleteLater is used instead of delete
    // because this runs from inside the process's own signal.
    running.erase(process);
    process->disconnect(this);
    process->deleteLater();
    // Each call frees at most one slot, so at most one waiting job starts here, the oldest first.
    if (!waiting.empty() && Running() < kMaxRunning) {
        Job next = std::move(waiting.front());
        waiting.pop_front();
        Start(std::move(next));
    }
}

} // namespace record

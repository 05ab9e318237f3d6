#pragma once

#include "AlertRules.h"
#include "Clock.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>

class QProcess;

namespace record {

// Runs the user's command for each alert, directly (no shell), with the
// alert in its environment: VKR_ALERT, VKR_ALERT_STATE (firing/resolved),
// VKR_PORT, VKR_SERIAL, VKR_VALUE, VKR_THRESHOLD, VKR_TIME (ISO 8601, UTC),
// VKR_DETAILS. Nothing here waits: a command runs beside the polling, its
// output goes to our standard error, and one that outlives its time-out is
// killed.
class AlertCommand final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultTimeoutMs = 30'000;
    // A few at once: a mail or a webhook each; more means they hang.
    static constexpr int kMaxRunning = 3;
    // Alerts come in pairs (firing, resolved) and a receiver that missed a
    // resolve believes the line still bad, so extra ones wait their turn;
    // only beyond this many waiting are new ones dropped, and said.
    static constexpr int kMaxWaiting = 32;

    struct Options {
        QStringList command; // the program, then its arguments
        int timeoutMs = kDefaultTimeoutMs;
        // Runs the time-outs; the system's when null.
        CClock* timers = nullptr;
    };

    explicit AlertCommand(Options options, QObject* parent = nullptr);
    // Commands still running are ended.
    ~AlertCommand() override;

    // Starts the command for `alert`, or queues it while kMaxRunning run.
    void Run(const Alert& alert, const QString& port, const QString& serial);

    int Running() const { return static_cast<int>(running.size()); }
    int Waiting() const { return static_cast<int>(waiting.size()); }

  signals:
    // The command did not start, was killed at its time-out, ended by a
    // signal or with a non-zero status, or was dropped: one line for people.
    void failed(const QString& message);

  private:
    struct Job {
        QString what; // "unreachable firing", for messages
        QProcessEnvironment environment;
    };
    struct Started {
        QString what;
        std::unique_ptr<CTimer> timeout;
        bool timedOut = false;
    };

    void Start(Job job);
    void Finished(QProcess* process, int exitCode, bool crashed);
    void Failed(QProcess* process);
    void Done(QProcess* process);

    Options options;
    std::map<QProcess*, Started> running;
    std::deque<Job> waiting;
};

} // namespace record

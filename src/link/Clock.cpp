/*
 * Supplies the real clock and its timers. Monotonic time comes from a QElapsedTimer started when
 * the clock is built, wall time from QDateTime, and each timer wraps its own QTimer. SystemClock
 * hands out one shared instance, so every caller measures NowMs from the same start.
 */
#include "Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace {

class CQtTimer final : public CTimer {
  public:
    CQtTimer(int intervalMs, bool singleShot, std::function<void()> onTimeout,
             CClock::Precision precision) {
        timer.setInterval(intervalMs);
        timer.setSingleShot(singleShot);
        timer.setTimerType(precision == CClock::Precision::Precise ? Qt::PreciseTimer
                                                                   : Qt::CoarseTimer);
        // The handler is moved into the connection and runs on each timeout for as long as this
        // timer object lives.
        QObject::connect(&timer, &QTimer::timeout, std::move(onTimeout));
    }
    void Start() override { timer.start(); }
    void Stop() override { timer.stop(); }
    bool Active() const override { return timer.isActive(); }
    void SetInterval(int ms) override { timer.setInterval(ms); }
    int Interval() const override { return timer.interval(); }

  private:
    QTimer timer;
};

class CSystemClock final : public CClock {
  public:
    CSystemClock() { started.start(); }
    // Milliseconds since construction, so only differences between readings mean anything.
    qint64 NowMs() const override { return started.elapsed(); }
    qint64 WallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool singleShot,
                                      std::function<void()> onTimeout,
                                      Precision precision) override {
        return std::make_unique<CQtTimer>(intervalMs, singleShot, std::move(onTimeout), precision);
    }

  private:
    QElapsedTimer started;
};

} // namespace

CClock& SystemClock() {
    // A function-local static, built on the first call and shared by all callers after that.
    static CSystemClock clock;
    return clock;
}

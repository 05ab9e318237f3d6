#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

// A timer made by a CClock: calls its handler when its interval has passed,
// once or until stopped.
class CTimer {
  public:
    virtual ~CTimer() = default;
    // (Re)starts counting the interval from now.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
};

// Where the link's time comes from: the time now and the timers that run
// on it. Sessions, the prober and the monitor take one, so tests advance a
// simulated clock instead of waiting.
class CClock {
  public:
    enum class Precision { Precise, Coarse };

    virtual ~CClock() = default;
    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual qint64 NowMs() const = 0;
    // A stopped timer calling `onTimeout` on this thread's event loop.
    virtual std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool singleShot,
                                              std::function<void()> onTimeout,
                                              Precision precision = Precision::Precise) = 0;
};

// The real clock: QTimer on the event loop, QElapsedTimer's monotonic time.
CClock& SystemClock();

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

// Where time comes from: the time now, the timers that run on it and the
// wall clock that stamps log lines and recordings. Sessions, the prober, the
// monitor and the recorder take one, so tests advance a simulated clock
// instead of waiting and stamp at moments they choose.
class CClock {
  public:
    enum class Precision { Precise, Coarse };

    virtual ~CClock() = default;
    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual qint64 NowMs() const = 0;
    // The wall clock: UTC milliseconds since the epoch.
    virtual qint64 WallMs() const = 0;
    // A stopped timer calling `onTimeout` on this thread's event loop.
    virtual std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool singleShot,
                                              std::function<void()> onTimeout,
                                              Precision precision = Precision::Precise) = 0;
};

// The real clock: QTimer on the event loop, QElapsedTimer's monotonic time.
CClock& SystemClock();

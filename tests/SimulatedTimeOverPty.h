#pragma once

#include "SimUnit.h"
#include "SimulatedClock.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// Simulated time for a session on a simulated unit's pseudo-terminal: the
// session's timers wait on the test's clock, the unit's answers on the real one.

// Runs the event loop until every simulated unit has answered what it was
// sent and nothing has happened for a few milliseconds: the unit is a thread
// of its own, and what it sends arrives in real time, however late a busy
// machine runs it. Bounded, for a unit that never finishes answering.
inline void Settle() {
    constexpr qint64 kQuietMs = 3;
    constexpr qint64 kLimitMs = 5000;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer quiet, total;
    quiet.start();
    total.start();
    while (quiet.elapsed() < kQuietMs && total.elapsed() < kLimitMs) {
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            quiet.restart();
            continue;
        }
        if (CSimUnit::AnyAnswering())
            quiet.restart();
        // Nothing pending: block until the unit sends or a millisecond passes.
        bool woke = false;
        QTimer wake;
        wake.setSingleShot(true);
        QObject::connect(&wake, &QTimer::timeout, [&woke] { woke = true; });
        wake.start(1);
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        if (!woke)
            quiet.restart();
    }
}

// Moves the session's time on in 10 ms steps, letting the unit's answers
// arrive between them, until `done` holds; false when `limitMs` of the
// session's time passed first.
inline bool Drive(CSimulatedClock& time, const std::function<bool()>& done, qint64 limitMs) {
    for (qint64 spent = 0; spent < limitMs; spent += 10) {
        Settle();
        if (done())
            return true;
        time.Advance(10);
    }
    Settle();
    return done();
}

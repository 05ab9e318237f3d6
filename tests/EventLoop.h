#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// How long a test waits for what a real process or thread is to do: far past
// what even a busy machine needs, so that only a fault runs it out.
constexpr int kPatientMs = 30000;

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = kPatientMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Then block until something happens or 2 ms pass: a server or a
        // session under test is served as soon as a client or a unit calls,
        // not after a sleep a busy machine stretches.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(2);
        QAbstractEventDispatcher::instance()->processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

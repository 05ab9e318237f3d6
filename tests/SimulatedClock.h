#pragma once

#include "Clock.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Time a test moves by hand: Advance fires every timer that falls due on the
// way, earliest first (ties in the order they were started), each at its own
// moment, so a handler that starts or stops timers sees the time it expects.
class CSimulatedClock final : public CClock {
  public:
    qint64 NowMs() const override { return now; }
    // The wall clock moves with the simulated time, from where SetWallMs put it.
    qint64 WallMs() const override { return wallAtZero + now; }
    void SetWallMs(qint64 ms) { wallAtZero = ms - now; }

    std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool singleShot,
                                      std::function<void()> onTimeout, Precision) override {
        return std::make_unique<Timer>(*this, intervalMs, singleShot, std::move(onTimeout));
    }

    // Moves time on by `ms`, firing what falls due.
    void Advance(qint64 ms) {
        const qint64 target = now + ms;
        while (Timer* next = NextDue(target)) {
            now = next->due;
            if (next->singleShot)
                next->active = false;
            else
                next->Arm();
            // A copy: the handler may destroy its own timer.
            const std::function<void()> handler = next->onTimeout;
            handler();
        }
        now = target;
    }
    // Moves time to the next timer's moment and fires it (and any due with
    // it); false when no timer runs.
    bool AdvanceToNext() {
        Timer* next = NextDue(INT64_MAX);
        if (!next)
            return false;
        Advance(next->due - now);
        return true;
    }
    // Fires timers in order until `done` holds; false when `limitMs` of
    // simulated time passed first.
    bool RunUntil(const std::function<bool()>& done, qint64 limitMs = 60000) {
        const qint64 end = now + limitMs;
        while (!done()) {
            Timer* next = NextDue(end);
            if (!next) {
                now = end;
                return done();
            }
            Advance(next->due - now);
        }
        return true;
    }
    // Timers running now.
    int ActiveTimers() const {
        return static_cast<int>(
            std::count_if(timers.begin(), timers.end(), [](const Timer* t) { return t->active; }));
    }

  private:
    struct Timer final : CTimer {
        Timer(CSimulatedClock& c, int ms, bool once, std::function<void()> f)
            : clock(c), interval(ms), singleShot(once), onTimeout(std::move(f)) {
            clock.timers.push_back(this);
        }
        ~Timer() override { std::erase(clock.timers, this); }
        void Start() override {
            active = true;
            Arm();
        }
        void Stop() override { active = false; }
        bool Active() const override { return active; }
        void SetInterval(int ms) override {
            interval = ms;
            if (active) // as QTimer: a running timer counts the new interval from now
                Arm();
        }
        int Interval() const override { return interval; }
        void Arm() {
            // A repeating zero interval would fire forever within one Advance.
            due = clock.now + std::max(interval, singleShot ? 0 : 1);
            order = ++clock.started;
        }

        CSimulatedClock& clock;
        int interval;
        bool singleShot;
        std::function<void()> onTimeout;
        bool active = false;
        qint64 due = 0;
        std::uint64_t order = 0;
    };

    Timer* NextDue(qint64 limit) const {
        Timer* best = nullptr;
        for (Timer* t : timers)
            if (t->active && t->due <= limit &&
                (!best || t->due < best->due || (t->due == best->due && t->order < best->order)))
                best = t;
        return best;
    }

    qint64 now = 0;
    qint64 wallAtZero = 0;
    std::uint64_t started = 0;
    std::vector<Timer*> timers;
};

#pragma once

#include "Clock.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <functional>
#include <memory>
#include <utility>

// Another clock's timers with a wall time the test gives as a function:
// stamps at moments the test chooses while the timers run as they would.
class CTestWallClock final : public CClock {
  public:
    CTestWallClock(CClock& timers, std::function<qint64()> wall)
        : timers(timers), wall(std::move(wall)) {}

    qint64 NowMs() const override { return timers.NowMs(); }
    qint64 WallMs() const override { return wall(); }
    std::unique_ptr<CTimer> MakeTimer(int intervalMs, bool singleShot,
                                      std::function<void()> onTimeout,
                                      Precision precision) override {
        return timers.MakeTimer(intervalMs, singleShot, std::move(onTimeout), precision);
    }

  private:
    CClock& timers;
    std::function<qint64()> wall;
};

// A local date and time as UTC milliseconds, in the zone the test runs in.
inline qint64 LocalMs(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

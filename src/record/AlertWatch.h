#pragma once

#include "AlertRules.h"
#include "CCom.h"
#include "Clock.h"
#include "UnitReading.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace record {

// Feeds a session's ticks to the alert rules and announces what fires and
// resolves. While the session has no link (dropped, waiting, connecting) no
// poll ticks come, so the watch ticks once a second itself: a unit away is
// what the unreachable rule is for.
class AlertWatch final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kIdleTickMs = 1000;

    struct Options {
        AlertLimits limits;
        // Stamps the alerts (its wall time) and runs the tick while there is
        // no link; the system's when null.
        CClock* clock = nullptr;
    };

    explicit AlertWatch(Options options, QObject* parent = nullptr);
    ~AlertWatch() override;

    // Follows the session's ticks and link state from now on.
    void Attach(CCom& com);
    // A tick with a complete reply, and one without; Attach connects them,
    // the monitor calls them from its port's signals.
    void Answered(const UnitReading& reading);
    void NotAnswered();

    // The serial number of the unit that answered last, as people read it.
    const std::string& Serial() const { return serial; }
    const AlertRules& Rules() const { return rules; }

  signals:
    void alert(const record::Alert& alert);

  private:
    std::int64_t Now() const;
    void Feed(const AlertInput& in);
    void LinkState(::LinkState state);

    Options options;
    AlertRules rules;
    std::vector<Alert> fired;
    std::unique_ptr<CTimer> idle;
    std::string serial;
};

} // namespace record

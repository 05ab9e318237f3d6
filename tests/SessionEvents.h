/*
 * Records each signal a CCom emits as a short word in `events`, in the order emitted, and keeps
 * the last connect result, polled status, drop reason and failed log path beside it. Every
 * connection uses the private `anchor` as its context object, so Qt disconnects the handlers when
 * this object is destroyed, and none can then run on a dead `this`. A test builds it over the CCom
 * before driving the session, then checks `events` or `Count`. A test may also set `onEvent` to
 * react to each word as it arrives.
 */
#pragma once

#include "CCom.h"

#include <QObject>
#include <functional>
#include <string>
#include <vector>

// Everything a session announced, in order, as short words:
// "state:Connecting", "finished:Identified", "reply", "polled", "dropped",
// "log:Snm".
class CSessionEvents {
  public:
    explicit CSessionEvents(CCom& com) {
        // The LinkState value indexes this table directly, so the names must stay in the enum's
        // order.
        static const char* const states[] = {"Offline", "Online", "Connecting", "Error"};
        QObject::connect(&com, &CCom::linkStateChanged, &anchor,
                         [this](LinkState s) { Add(std::string("state:") + states[s]); });
        QObject::connect(&com, &CCom::connectFinished, &anchor, [this](const ConnectResult& r) {
            // The outcome indexes this table the same way, so its order must match ConnectResult's
            // outcomes.
            static const char* const outcomes[] = {"Identified", "NoUnit", "OpenFailed"};
            last = r;
            Add(std::string("finished:") + outcomes[r.outcome]);
        });
        QObject::connect(&com, &CCom::replyCompleted, &anchor,
                         [this](const UnitStatus&) { Add("reply"); });
        QObject::connect(&com, &CCom::polled, &anchor, [this](const UnitStatus& s, bool) {
            polledStatus = s;
            Add("polled");
        });
        QObject::connect(&com, &CCom::linkDropped, &anchor, [this](const QString& reason) {
            dropReason = reason.toStdString();
            Add("dropped");
        });
        QObject::connect(&com, &CCom::logFailed, &anchor,
                         [this](LogChannel c, const QString& path, const QString&) {
                             logPath = path.toStdString();
                             Add(c == LogChannel::Snm ? "log:Snm" : "log:Eth");
                         });
    }

    std::vector<std::string> events;
    ConnectResult last;
    UnitStatus polledStatus;
    std::string dropReason;
    std::string logPath;
    std::function<void(const std::string&)> onEvent;

    // Compares whole words only: after "state:Online", Count("state") is 0 and
    // Count("state:Online") is 1.
    int Count(const std::string& word) const {
        int n = 0;
        for (const auto& e : events)
            n += e == word;
        return n;
    }

  private:
    // The word is appended before onEvent runs, so a callback already finds its own word at the
    // end of `events`.
    void Add(const std::string& word) {
        events.push_back(word);
        if (onEvent)
            onEvent(word);
    }
    QObject anchor;
};

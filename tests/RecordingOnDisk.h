/*
 * Writes a loaded record::Recording back out through record::Writer. WriteTicks walks a slice of
 * ticks and a slice of events together by time; WriteRecordingFile opens a writer, passes it the
 * whole recording and closes it.
 */
#pragma once

#include "Recording.h"
#include "RecordingWriter.h"
#include "UnitStatus.h"

#include <QString>
#include <cstdio>
#include <string>

// Writes ticks and events through the recorder's own writer, so a test reads
// back a file as a recording session leaves it. The newest reading's texts
// go into every complete tick.
inline bool WriteTicks(record::Writer& w, const record::Recording& r, std::size_t fromTick,
                       std::size_t toTick, std::size_t fromEvent, std::size_t toEvent) {
    // Each tick starts from the newest reading's clean texts; a field that reading lacks keeps its
    // default.
    UnitStatus base;
    if (r.latest)
        for (std::size_t k = 0; k < kUnitStatusFields.size(); ++k)
            if (r.latest->clean[k])
                base.*kUnitStatusFields[k].member = *r.latest->clean[k];
    std::size_t e = fromEvent;
    for (std::size_t i = fromTick; i < toTick; ++i) {
        const record::Tick& t = r.ticks[i];
        // An event at a tick's millisecond goes before that tick; `e` carries across ticks, so
        // each event is written once.
        for (; e < toEvent && r.events[e].timeMs <= t.timeMs; ++e)
            if (!w.WriteEvent(r.events[e].timeMs, r.events[e].kind, r.events[e].details))
                return false;
        UnitStatus s = base;
        // Only complete ticks get their parsed values back as texts, "?" where one is absent.
        if (t.complete) {
            char text[32];
            s.dslLinkState = t.dslUp ? (*t.dslUp ? "Up" : "Down") : "?";
            s.dslNoiseMargin = "?";
            if (t.noiseMarginDb) {
                // For example, 12.5 dB gives "12.5", while 5760 kbit/s prints as "5760" with %.0f.
                std::snprintf(text, sizeof text, "%.1f", *t.noiseMarginDb);
                s.dslNoiseMargin = text;
            }
            s.dslDataRate = "?";
            if (t.dataRateKbps) {
                std::snprintf(text, sizeof text, "%.0f", *t.dataRateKbps);
                s.dslDataRate = text;
            }
            s.ethLinkStatus = t.ethUp ? (*t.ethUp ? "1" : "0") : "?";
            s.lffActive = t.lffState ? std::to_string(*t.lffState) : "?";
        }
        if (!w.WriteTick(t.timeMs, r.port, r.adapter, t.linkState, t.complete ? &s : nullptr))
            return false;
    }
    // Events after the range's last tick go at the end.
    for (; e < toEvent; ++e)
        if (!w.WriteEvent(r.events[e].timeMs, r.events[e].kind, r.events[e].details))
            return false;
    return true;
}

inline bool WriteRecordingFile(const QString& path, const record::Recording& r) {
    record::Writer w;
    QString error;
    if (!w.Open(path, &error) || !WriteTicks(w, r, 0, r.ticks.size(), 0, r.events.size()))
        return false;
    w.Close();
    return true;
}

#pragma once

#include "Recording.h"
#include "UnitReading.h"

#include <cmath>
#include <cstdint>
#include <string>

// Sets the clean text of one field of the recording's newest reading.
inline void SetLatestField(record::Recording& r, std::string_view name, std::string value) {
    for (std::size_t k = 0; k < kUnitStatusFields.size(); ++k)
        if (name == kUnitStatusFields[k].name)
            r.latest->clean[k] = std::move(value);
}

// A recording as the recorder would leave it after `seconds` at 1 Hz, without
// a unit: the noise margin wanders, the DSL link drops for a minute every
// `dslDropEvery` seconds, the link to the unit drops for ten minutes (a gap
// without ticks) every `gapEvery` seconds, and every tick that saw the link
// change has its event.
inline record::Recording SyntheticRecording(std::int64_t startMs, int seconds,
                                            int dslDropEvery = 3 * 3600, int gapEvery = 24 * 3600) {
    record::Recording r;
    r.path = "synthetic.vkrrec";
    r.port = "/dev/ttyUSB0";
    r.adapter = "FTDI FT232R USB UART";
    r.names.ports[1] = r.port;
    r.ticks.reserve(std::size_t(seconds));
    r.events.push_back({startMs, "started", "Recording started"});
    std::optional<bool> dslBefore;
    for (int i = 0; i < seconds; ++i) {
        const std::int64_t ms = startMs + std::int64_t(i) * 1000;
        if (gapEvery > 0 && i % gapEvery >= gapEvery - 600) {
            if (i % gapEvery == gapEvery - 600)
                r.events.push_back({ms, "dropped", "The unit stopped answering"});
            if (i % gapEvery == gapEvery - 1)
                r.events.push_back({ms + 1000, "reconnected", "Reconnected"});
            continue;
        }
        record::Tick t;
        t.timeMs = ms;
        t.portId = 1;
        t.linkState = 1;
        t.complete = i % 997 != 500; // now and then a tick without a complete reply
        if (t.complete) {
            const bool dslUp = dslDropEvery <= 0 || i % dslDropEvery >= 60;
            t.dslUp = dslUp;
            t.ethUp = true;
            t.lffState = dslUp ? 0 : 2;
            if (dslUp) {
                t.noiseMarginDb = std::round((9 + 3 * std::sin(i / 2000.0)) * 10) / 10;
                t.dataRateKbps = 5696 - 64 * (i / 1800 % 3);
            }
            if (dslBefore && *dslBefore != dslUp)
                r.events.push_back(
                    {ms, dslUp ? "dsl_up" : "dsl_down", dslUp ? "DSL link up" : "DSL link down"});
            dslBefore = dslUp;
        }
        r.ticks.push_back(t);
    }
    r.latest.emplace();
    const auto set = [&r](std::string_view name, std::string value) {
        SetLatestField(r, name, std::move(value));
    };
    set("unit", "VKR DSL-ETH");
    set("serialNumber", "123456");
    set("softwareVersion", "V1.05");
    set("articleNumber", "7701-22");
    set("uptime", "90061");
    set("dipSettings", "10000000 10100001");
    set("coCpe", "CPE");
    set("dslLinkState", "Up");
    set("dslDataRate", "5696");
    set("dslNoiseMargin", "9.5");
    set("dslNegotiations", "4");
    set("dslLinkUptime", "3600");
    set("ethLinkStatus", "1");
    set("ethSpeed", "1");
    set("ethDuplex", "1");
    set("lffEnabled", "1");
    set("lffActive", "0");
    r.latest->dslUp = true;
    r.latest->dslDataRateKbps = 5696;
    r.latest->dslNoiseMarginDb = 9.5;
    return r;
}

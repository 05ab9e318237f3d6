#pragma once

#include "SimUnit.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

// Simulated units behind a stable name, for tests of a cable pulled and a
// unit plugged back in.

inline std::unique_ptr<CSimUnit> StartSim(const std::string& serial, int unplugAfter = 0) {
    SimOptions options;
    options.serialNumber = serial;
    options.unplugAfter = unplugAfter;
    auto sim = std::make_unique<CSimUnit>(options);
    std::string error;
    EXPECT_TRUE(sim->Start(&error)) << error;
    return sim;
}

// The stable name a port is connected by, re-pointed as udev does when the
// adapter comes back.
inline void PointLink(const std::string& link, const std::string& device) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(device, link);
}

// A new unit, reachable through `link`.
inline std::unique_ptr<CSimUnit> PlugBehind(const std::string& link, const std::string& serial,
                                            int unplugAfter = 0) {
    auto sim = StartSim(serial, unplugAfter);
    PointLink(link, sim->DevicePath());
    return sim;
}

#pragma once

#include <string>
#include <vector>

struct ConnectResult;

// The one wording of a connect that did not reach a unit, for the window's
// message box, every command of vkr-cli and the monitor.

// The lines a person is shown: "No VKR unit found!", or "Unable to open
// COM-port..." followed by the device with the system's reason and, where
// there is one, what to do about it. Empty for a unit that answered.
std::vector<std::string> ConnectFailureLines(const ConnectResult& result);

// The same in one line for a log or a metric label: what failed and why,
// without the advice ("the port did not open: /dev/ttyUSB0: Permission
// denied", "no VKR unit answered").
std::string ConnectFailureSummary(const ConnectResult& result);

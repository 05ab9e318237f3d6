#pragma once

#include <QStringList>

// vkr-cli monitor: watches units on many ports and serves their metrics.
// `args` starts with the program name. Returns the exit code.
int RunMonitor(const QStringList& args);

#pragma once

#include <QStringList>

// `vkr-cli check`: connects to a unit, takes one record and compares its DSL
// data rate with the reach calculator's prediction for a cable, an environment
// and a length. `args` start with the program name; the result is the exit code.
int CheckCommand(const QStringList& args);

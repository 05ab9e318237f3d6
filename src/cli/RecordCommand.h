#pragma once

#include <QStringList>

// vkr-cli record: a unit's session into a recording until SIGINT or SIGTERM.
int RecordCommand(const QStringList& args);

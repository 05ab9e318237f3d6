#pragma once

#include <QStringList>

// vkr-cli export: a recording's ticks or events as CSV or JSON lines.
int ExportCommand(const QStringList& args);

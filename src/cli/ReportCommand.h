#pragma once

#include <QStringList>

// vkr-cli report: the support report of a recording as one HTML file.
int ReportCommand(const QStringList& args);

#pragma once

#include "Report.h"

#include <QString>

#include <optional>
#include <string>

// The report of a recording file, read row by row: a year of ticks or a
// million events in the memory of a few tables, the same page as
// RenderHtml gives for the loaded recording.
namespace report {

// nullopt with the reason when the file cannot be read.
std::optional<std::string> RenderFile(const QString& path, const Options& options, QString* error);

} // namespace report

#pragma once

#include "AlertSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The alert limits and the --on-alert command of `record` and `monitor`:
// options, and keys of the same names in the [alerts] group of a settings
// file; an option given wins over the file.
namespace cli {

using record::AlertSetup;

// The settings file read when --alert-settings names none.
using record::DefaultAlertSettingsPath;

// --on-alert CMD [ARG...] takes everything after it, up to a lone "--" or
// the end: CMD's own options are its, not ours. Removes it from `args` and
// returns it; `given` tells an --on-alert without a command from none.
QStringList TakeOnAlert(QStringList& args, bool& given);

// The options for the limits, --alert-settings and --on-alert-timeout, and
// --on-alert itself for the help (TakeOnAlert has taken it off before parsing).
QList<QCommandLineOption> AlertOptions();

// The limits from the file, then the options. nullopt after reporting the
// first bad value with its key or option and the reason (exit kExitUsage).
std::optional<AlertSetup> ReadAlertSetup(const QCommandLineParser& parser,
                                         const QStringList& command);

} // namespace cli

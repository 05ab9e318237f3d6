#pragma once

#include "AlertRules.h"

#include <QString>
#include <QStringList>

#include <vector>

// The alert limits as people set them: keys of the [alerts] group of a
// settings file, named as the options of `record` and `monitor`. The command
// line and the window read the same file through this.
namespace record {

struct AlertSetup {
    AlertLimits limits;
    QStringList command; // the program and its arguments; empty when none
    int commandTimeoutMs = 30'000;
};

// One limit: its key (and option) name, the name of its value and its help.
struct AlertLimitName {
    const char* name;
    const char* valueName;
    const char* help;
};
std::vector<AlertLimitName> AlertLimitNames();

inline constexpr char kAlertSettingsGroup[] = "alerts";

// The file read when none is named:
// ~/.config/Zelmoran/vkr-alerts.conf ($XDG_CONFIG_HOME honoured).
QString DefaultAlertSettingsPath();

// Sets the limit `name` from `text`; false, with why not ("takes seconds,
// 0 to ..."), for a value out of its range or no number.
bool SetAlertLimit(AlertSetup& setup, const QString& name, const QString& text, QString& reason);

// Reads the [alerts] group of the INI file at `path` into `setup`. A file
// that does not exist is no fault unless `required`. The first fault as
// people read it (the file, the key and the reason), or "" when none.
QString ReadAlertSettings(const QString& path, bool required, AlertSetup& setup);

} // namespace record

/*
 * Handles alert arguments in two stages. TakeOnAlert pulls the --on-alert command out of the raw
 * arguments before the parser runs, so the command's own options never reach it. AlertOptions
 * declares every alert option for the parser and its help. After parsing, ReadAlertSetup reads the
 * settings file first and then applies the limit options over it, keeping the command TakeOnAlert
 * returned.
 */
#include "AlertOptions.h"

#include "CliCommon.h"

#include <QFileInfo>

namespace cli {

namespace {

// One name serves both AlertOptions, which declares the option, and ReadAlertSetup, which reads it
// back.
const char* const kSettingsOption = "alert-settings";

} // namespace

QStringList TakeOnAlert(QStringList& args, bool& given) {
    given = false;
    // From 1: the first is the program's name.
    for (qsizetype at = 1; at < args.size(); ++at) {
        const QString& arg = args.at(at);
        if (arg == "--")
            return {}; // what follows a lone -- is no option of ours
        const bool joined = arg.startsWith("--on-alert=");
        if (arg != "--on-alert" && !joined)
            continue;
        given = true;
        // Example: [prog, --on-alert, notify, -x, --, --json] with at 1 gives end 4 and command
        // [notify, -x], and removes the four entries through the --, leaving [prog, --json].
        // Without a later --, everything to the end is taken and removed.
        const qsizetype end = args.indexOf("--", at + 1);
        QStringList command = args.mid(at + 1, end < 0 ? -1 : end - at - 1);
        if (joined)
            command.prepend(arg.mid(qsizetype(sizeof "--on-alert=") - 1));
        args.remove(at, (end < 0 ? args.size() : end + 1) - at);
        return command;
    }
    return {};
}

QList<QCommandLineOption> AlertOptions() {
    QList<QCommandLineOption> options;
    for (const record::AlertLimitName& limit : record::AlertLimitNames())
        options << QCommandLineOption(limit.name, limit.help, limit.valueName);
    options << QCommandLineOption(
        kSettingsOption,
        "Read the alert limits from the [alerts] group of this INI file (keys named as these "
        "options) instead of " +
            DefaultAlertSettingsPath() + "; options given win over the file.",
        "FILE");
    // Taken off the arguments before parsing; here for the help alone.
    options << QCommandLineOption(
        "on-alert",
        "Run CMD with its arguments, without a shell, for each alert that fires or resolves; "
        "it takes everything after it, up to a lone -- or the end. The alert is in its "
        "environment: VKR_ALERT, VKR_ALERT_STATE (firing or resolved), VKR_PORT, VKR_SERIAL, "
        "VKR_VALUE, VKR_THRESHOLD, VKR_TIME (ISO 8601, UTC), VKR_DETAILS. At most 3 run at "
        "once, the next wait; output goes to standard error.",
        "CMD [ARG...] [--]");
    return options;
}

std::optional<AlertSetup> ReadAlertSetup(const QCommandLineParser& parser,
                                         const QStringList& command) {
    AlertSetup setup;
    setup.command = command;
    const bool named = parser.isSet(kSettingsOption);
    const QString path = named ? parser.value(kSettingsOption) : DefaultAlertSettingsPath();
    const QString fault = record::ReadAlertSettings(path, named, setup);
    if (!fault.isEmpty()) {
        // Only a file the user named can be missing; said under its option.
        UsageError((named && !QFileInfo(path).isFile() ? "--alert-settings: " : "") + fault);
        return std::nullopt;
    }
    // The options are applied after the file, so a limit given on the command line overrides the
    // file's key of that name; the first bad value stops the setup.
    for (const record::AlertLimitName& limit : record::AlertLimitNames()) {
        if (!parser.isSet(limit.name))
            continue;
        const QString text = parser.value(limit.name);
        QString reason;
        if (!record::SetAlertLimit(setup, limit.name, text, reason)) {
            UsageError(QString("--%1 %2, not '%3'").arg(limit.name, reason, text));
            return std::nullopt;
        }
    }
    return setup;
}

} // namespace cli

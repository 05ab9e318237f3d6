#include "AlertOptions.h"

#include "AppSettings.h"
#include "CliCommon.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace cli {

namespace {

// What a limit's value is, and the range no one means beyond.
enum class Kind { Seconds, PositiveSeconds, Count, Db, Hysteresis, Rate };

// Whole numbers, so that the reasons print them as such.
constexpr int kMaxSeconds = 365 * 24 * 3600; // a year
constexpr int kMaxShortSeconds = 24 * 3600;  // a window or a time-out: a day
constexpr int kMaxCountLimit = 100000;

std::int64_t Ms(double seconds) {
    return std::llround(seconds * 1000);
}

struct Limit {
    const char* name; // the option and the key
    const char* valueName;
    const char* help;
    Kind kind;
    void (*set)(AlertSetup&, double);
};

const Limit kLimits[] = {
    {"unreachable-after", "S", "Alert when the unit has not answered for S seconds (default 30).",
     Kind::Seconds, [](AlertSetup& s, double v) { s.limits.unreachableMs = Ms(v); }},
    {"dsl-down-after", "S", "Alert when the unit says DSL down for S seconds (default 30).",
     Kind::Seconds, [](AlertSetup& s, double v) { s.limits.dslDownMs = Ms(v); }},
    {"flap-drops", "K", "Alert when DSL went down K times within the flapping window (default 3).",
     Kind::Count, [](AlertSetup& s, double v) { s.limits.flapDrops = static_cast<int>(v); }},
    {"flap-resyncs", "K",
     "Alert when the unit's DSL negotiation count rose by K within the flapping window "
     "(default 3).",
     Kind::Count, [](AlertSetup& s, double v) { s.limits.flapResyncs = static_cast<int>(v); }},
    {"flap-window", "S",
     "The flapping window in seconds (default 900); the alert resolves after a whole window "
     "without a drop or a resync.",
     Kind::PositiveSeconds, [](AlertSetup& s, double v) { s.limits.flapWindowMs = Ms(v); }},
    {"margin-below", "DB",
     "Alert when the noise margin of an up DSL link stays below DB (default 6) for "
     "--margin-for seconds.",
     Kind::Db, [](AlertSetup& s, double v) { s.limits.marginBelowDb = v; }},
    {"margin-for", "S", "How long the margin stays low before its alert (default 60).",
     Kind::Seconds, [](AlertSetup& s, double v) { s.limits.marginForMs = Ms(v); }},
    {"margin-hysteresis", "DB",
     "The margin alert resolves only at --margin-below plus DB (default 1).", Kind::Hysteresis,
     [](AlertSetup& s, double v) { s.limits.marginHysteresisDb = v; }},
    {"rate-below", "KBIT",
     "Alert when the data rate of an up DSL link stays below KBIT kbit/s for --rate-for "
     "seconds (off unless given).",
     Kind::Rate, [](AlertSetup& s, double v) { s.limits.rateBelowKbps = v; }},
    {"rate-for", "S", "How long the rate stays low before its alert (default 0).", Kind::Seconds,
     [](AlertSetup& s, double v) { s.limits.rateForMs = Ms(v); }},
    {"on-alert-timeout", "S",
     "Kill an --on-alert command still running after S seconds (default 30).",
     Kind::PositiveSeconds,
     [](AlertSetup& s, double v) { s.commandTimeoutMs = static_cast<int>(Ms(v)); }},
};

const char* const kSettingsOption = "alert-settings";
const char* const kGroup = "alerts";

// The value, or why not.
std::optional<double> ValueOf(Kind kind, const QString& text, QString& reason) {
    bool ok = false;
    if (kind == Kind::Count) {
        const int n = text.trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= kMaxCountLimit)
            return n;
        reason = QString("takes a whole number, 1 to %1").arg(kMaxCountLimit);
        return std::nullopt;
    }
    const double v = text.trimmed().toDouble(&ok);
    ok = ok && std::isfinite(v);
    switch (kind) {
    case Kind::Seconds:
        if (ok && v >= 0 && v <= kMaxSeconds)
            return v;
        reason = QString("takes seconds, 0 to %1").arg(kMaxSeconds);
        break;
    case Kind::PositiveSeconds:
        if (ok && v >= 0.001 && v <= kMaxShortSeconds)
            return v;
        reason = QString("takes seconds, 0.001 to %1").arg(kMaxShortSeconds);
        break;
    case Kind::Db:
        if (ok && std::abs(v) <= kMaxNoiseMarginDb)
            return v;
        reason = QString("takes dB, -%1 to %1").arg(int(kMaxNoiseMarginDb));
        break;
    case Kind::Hysteresis:
        if (ok && v >= 0 && v <= kMaxNoiseMarginDb)
            return v;
        reason = QString("takes dB, 0 to %1").arg(int(kMaxNoiseMarginDb));
        break;
    case Kind::Rate:
        if (ok && v > 0 && v <= kMaxDataRateKbps)
            return v;
        reason = QString("takes kbit/s, more than 0 and at most %1").arg(int(kMaxDataRateKbps));
        break;
    case Kind::Count:
        break;
    }
    return std::nullopt;
}

// A QSettings value as it was written: a value with a comma reads as a list.
QString Text(const QVariant& value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(',')
                                                    : value.toString();
}

} // namespace

QString DefaultAlertSettingsPath() {
    // Beside the window's own vkr-tool.conf, named the same way.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
           settings::kOrganization + "/vkr-alerts.conf";
}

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
    for (const Limit& limit : kLimits)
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
    const QFileInfo file(path);
    if (named && !file.isFile()) {
        UsageError("--alert-settings: " + path + ": " +
                   (file.exists() ? "not a regular file" : "no such file"));
        return std::nullopt;
    }
    if (file.exists()) {
        QSettings store(path, QSettings::IniFormat);
        if (!file.isReadable() || store.status() != QSettings::NoError) {
            UsageError(path + ": cannot be read as a settings file (INI: [alerts], key=value)");
            return std::nullopt;
        }
        store.beginGroup(kGroup);
        QStringList known;
        for (const Limit& limit : kLimits)
            known << limit.name;
        for (const QString& key : store.childKeys()) {
            if (known.contains(key))
                continue;
            const QString nearest = NearestOption(key, known);
            UsageError(QString("%1: [%2] %3: unknown key").arg(path, kGroup, key) +
                       (nearest.isEmpty() ? "; the keys are the names of the limit options"
                                          : "; did you mean " + nearest + "?"));
            return std::nullopt;
        }
        for (const Limit& limit : kLimits) {
            if (!store.contains(limit.name))
                continue;
            const QString text = Text(store.value(limit.name));
            QString reason;
            const std::optional<double> v = ValueOf(limit.kind, text, reason);
            if (!v) {
                UsageError(QString("%1: [%2] %3: %4, not '%5'")
                               .arg(path, kGroup, limit.name, reason, text));
                return std::nullopt;
            }
            limit.set(setup, *v);
        }
    }
    for (const Limit& limit : kLimits) {
        if (!parser.isSet(limit.name))
            continue;
        const QString text = parser.value(limit.name);
        QString reason;
        const std::optional<double> v = ValueOf(limit.kind, text, reason);
        if (!v) {
            UsageError(QString("--%1 %2, not '%3'").arg(limit.name, reason, text));
            return std::nullopt;
        }
        limit.set(setup, *v);
    }
    return setup;
}

} // namespace cli

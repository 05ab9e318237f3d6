/*
 * Describes each alert limit once, in a table holding its option name, value name, help text, kind
 * and setter. That table serves the option list, single assignments and the INI settings file.
 * ValueOf checks the text against the kind's range before any setter runs, so a bad value leaves
 * the setup as it was and yields a reason. ReadAlertSettings stops at the first unknown key in its
 * group, suggesting the nearest known one. Otherwise it applies the keys present in table order
 * and stops at the first bad value.
 */
#include "AlertSettings.h"

#include "AppSettings.h"
#include "NearestWord.h"
#include "UnitReading.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <optional>

namespace record {

namespace {

// What a limit's value is, and the range no one means beyond.
enum class Kind { Seconds, PositiveSeconds, Count, Db, Hysteresis, Rate };

// Whole numbers, so that the reasons print them as such.
constexpr int kMaxSeconds = 365 * 24 * 3600; // a year
// This is the upper bound for the PositiveSeconds kind.
constexpr int kMaxShortSeconds = 24 * 3600;  // a window or a time-out: a day
constexpr int kMaxCountLimit = 100000;

// Rounds to the nearest millisecond; for example, 2.5 gives 2500 and 0.0004 gives 0. Even a year,
// 31536000 s, fits the int64 result.
std::int64_t Ms(double seconds) {
    return std::llround(seconds * 1000);
}

// set holds a captureless lambda, which converts to a plain function pointer.
struct Limit {
    const char* name; // the option and the key
    const char* valueName;
    const char* help;
    Kind kind;
    void (*set)(AlertSetup&, double);
};

// The order of this table is the order of AlertLimitNames and the order in which a settings file
// is applied. on-alert-timeout narrows to int, which its one-day cap of 86400000 ms fits.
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

// The value, or why not.
std::optional<double> ValueOf(Kind kind, const QString& text, QString& reason) {
    bool ok = false;
    // A count must parse as an int, so " 4 " gives 4, while "3.5" and "3.0" are rejected.
    if (kind == Kind::Count) {
        const int n = text.trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= kMaxCountLimit)
            return n;
        reason = QString("takes a whole number, 1 to %1").arg(kMaxCountLimit);
        return std::nullopt;
    }
    const double v = text.trimmed().toDouble(&ok);
    // An infinite or NaN value is treated as unparsed and gets the kind's range as its reason.
    ok = ok && std::isfinite(v);
    switch (kind) {
    case Kind::Seconds:
        if (ok && v >= 0 && v <= kMaxSeconds)
            return v;
        reason = QString("takes seconds, 0 to %1").arg(kMaxSeconds);
        break;
    case Kind::PositiveSeconds:
        // The lower bound of 0.001 keeps Ms at 1 ms or more, so a window or time-out of zero is
        // rejected.
        if (ok && v >= 0.001 && v <= kMaxShortSeconds)
            return v;
        reason = QString("takes seconds, 0.001 to %1").arg(kMaxShortSeconds);
        break;
    case Kind::Db:
        // The range is symmetric, so negative margins are accepted.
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
        // Zero is excluded; the rate limit must be strictly positive.
        if (ok && v > 0 && v <= kMaxDataRateKbps)
            return v;
        reason = QString("takes kbit/s, more than 0 and at most %1").arg(int(kMaxDataRateKbps));
        break;
    // Counts return above; this case only completes the switch.
    case Kind::Count:
        break;
    }
    return std::nullopt;
}

// A QSettings value as it was written: a value with a comma reads as a list.
QString Text(const QVariant& value) {
    // QSettings reads an INI value such as 1,5 as the list ["1", "5"]. Joining gives back "1,5",
    // so the reason quotes the text as written.
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(',')
                                                    : value.toString();
}

} // namespace

std::vector<AlertLimitName> AlertLimitNames() {
    std::vector<AlertLimitName> names;
    for (const Limit& limit : kLimits)
        names.push_back({limit.name, limit.valueName, limit.help});
    return names;
}

// The path is GenericConfigLocation, then the settings::kOrganization folder, then
// vkr-alerts.conf.
QString DefaultAlertSettingsPath() {
    // Beside the window's own vkr-tool.conf, named the same way.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
           settings::kOrganization + "/vkr-alerts.conf";
}

// The setter runs only on a valid value. reason is written only when the result is false, either
// for a bad value or for an unknown name.
bool SetAlertLimit(AlertSetup& setup, const QString& name, const QString& text, QString& reason) {
    for (const Limit& limit : kLimits) {
        if (name != QLatin1String(limit.name))
            continue;
        const std::optional<double> v = ValueOf(limit.kind, text, reason);
        if (v)
            limit.set(setup, *v);
        return v.has_value();
    }
    reason = "is no alert limit";
    return false;
}

QString ReadAlertSettings(const QString& path, bool required, AlertSetup& setup) {
    const QFileInfo file(path);
    // A missing file is an error only when required. An optional path that exists but is not a
    // regular file goes on to the readability check below.
    if (required && !file.isFile())
        return path + ": " + (file.exists() ? "not a regular file" : "no such file");
    if (!file.exists())
        return {};
    QSettings store(path, QSettings::IniFormat);
    if (!file.isReadable() || store.status() != QSettings::NoError)
        return path + ": cannot be read as a settings file (INI: [alerts], key=value)";
    // childKeys then lists only the direct keys of this group, so keys elsewhere in the file are
    // ignored.
    store.beginGroup(kAlertSettingsGroup);
    QStringList known;
    for (const Limit& limit : kLimits)
        known << limit.name;
    // An unknown key ends reading before any limit is applied, so a file with a misspelt key
    // changes nothing.
    for (const QString& key : store.childKeys()) {
        if (known.contains(key))
            continue;
        const QString nearest = NearestWord(key, known);
        return QString("%1: [%2] %3: unknown key").arg(path, kAlertSettingsGroup, key) +
               (nearest.isEmpty() ? "; the keys are the names of the limit options"
                                  : "; did you mean " + nearest + "?");
    }
    // Limits are applied in table order. When a bad value returns, the limits from the file that
    // were applied before it stay in the setup.
    for (const Limit& limit : kLimits) {
        if (!store.contains(limit.name))
            continue;
        const QString text = Text(store.value(limit.name));
        QString reason;
        if (!SetAlertLimit(setup, limit.name, text, reason))
            return QString("%1: [%2] %3: %4, not '%5'")
                .arg(path, kAlertSettingsGroup, limit.name, reason, text);
    }
    return {};
}

} // namespace record

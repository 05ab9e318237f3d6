/*
 * Reads a typed or picked range against a recording and writes ranges back as the window's text.
 * ParseViewRange lowercases the text and turns dashes into hyphens. It then tries each form in a
 * fixed order: whole, a night or stretch of the day, "last N unit", two times, one time alone.
 * Every range it builds is then cut to the recording's bounds. A lone time instead keeps the
 * current span and centres it through CentreOn. Times pass through AsIso, so the window's own
 * written form reaches ParseIsoTime as ISO 8601.
 */
#include "RangeText.h"

#include "TimeText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace history {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// The window's form ("2026-12-15 08:00:01 UTC+01:00") and a space for the
// "T" made ISO 8601, which the parser takes.
QString AsIso(QString text) {
    text = text.trimmed().toUpper();
    static const QRegularExpression dateSpace(R"(^(\d{4}-\d{2}-\d{2}) +(?=\d))");
    // For example, "2026-12-15 08:00:01 UTC+01:00" becomes "2026-12-15T08:00:01+01:00" once the
    // UTC word is removed below.
    text.replace(dateSpace, "\\1T");
    static const QRegularExpression utcWord(R"( *UTC(?=[+-]\d))", QRegularExpression::CaseInsensitiveOption);
    text.remove(utcWord);
    // A bare trailing zone word, as in "03:00 UTC", becomes ISO's "Z".
    if (text.endsWith(" UTC", Qt::CaseInsensitive))
        text = text.chopped(4) + "Z";
    return text;
}

std::optional<std::int64_t> Time(const QString& text, std::int64_t lastDayMs) {
    // lastDayMs goes on to ParseIsoTime unchanged.
    return ParseIsoTime(AsIso(text), lastDayMs);
}

std::optional<std::int64_t> UnitMs(const QString& word) {
    static const std::pair<QRegularExpression, std::int64_t> units[] = {
        {QRegularExpression("^(s|sec|secs|second|seconds)$"), 1000},
        {QRegularExpression("^(m|min|mins|minute|minutes)$"), kMinuteMs},
        {QRegularExpression("^(h|hr|hrs|hour|hours)$"), kHourMs},
        {QRegularExpression("^(d|day|days)$"), kDayMs},
        {QRegularExpression("^(w|week|weeks)$"), 7 * kDayMs},
    };
    // Words match whole, and the first table row that matches wins, so "m" means minutes and "min"
    // gives 60,000.
    for (const auto& [pattern, ms] : units)
        if (pattern.match(word).hasMatch())
            return ms;
    return std::nullopt;
}

// The latest stretch from `from` to `to` o'clock (through midnight when `to`
// comes first) that began by `newestMs`.
TimeRange LatestStretch(QTime from, QTime to, std::int64_t newestMs) {
    const QDate lastDay = QDateTime::fromMSecsSinceEpoch(newestMs).date();
    // Walks back a day at a time until the stretch's start is not after newestMs. With 18:00 to
    // 08:00 and newest at 03:00 on the 16th, the 16th starts too late, so the result is the 15th
    // 18:00 to the 16th 08:00. The end may lie past newestMs.
    for (QDate day = lastDay;; day = day.addDays(-1)) {
        const QDateTime start(day, from);
        if (start.toMSecsSinceEpoch() > newestMs)
            continue;
        // Equal times never get here, because the caller rejects them.
        const QDateTime end(to > from ? day : day.addDays(1), to);
        return {start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()};
    }
}

QTime ClockTime(const QString& text) {
    // Takes both "8:05" and "08:05:30"; an invalid QTime tells the caller neither format fits.
    for (const char* format : {"H:mm", "H:mm:ss"}) {
        const QTime t = QTime::fromString(text, format);
        if (t.isValid())
            return t;
    }
    return {};
}

} // namespace

QString RangeText(TimeRange range) {
    return TimeText(range.startMs, TimeStyle::Readable) + " to " +
           TimeText(range.endMs, TimeStyle::Readable);
}

QStringList RangePresets() {
    return {"Whole recording", "Last hour", "Last 6 hours", "Last day", "Last night 18:00-08:00",
            "Last week"};
}

std::optional<TimeRange> ParseViewRange(const QString& typed, TimeRange bounds, TimeRange current,
                                        QString* why) {
    QString unwanted;
    // Lets each failure assign a reason whether or not the caller asked for one.
    QString& reason = why ? *why : unwanted;
    // Turns en and em dashes into hyphens, so "18:00–08:00" matches the night pattern.
    const QString text = typed.simplified().toLower().replace(QChar(0x2013), '-').replace(
        QChar(0x2014), '-');
    const std::int64_t newest = bounds.endMs;
    std::optional<TimeRange> wanted;

    static const QRegularExpression last(R"(^last(?: (\d+))? ?([a-z]+)$)");
    // The night pattern comes before `last` because "last night" also fits `last`, as a unit word
    // the unit table would reject.
    static const QRegularExpression night(
        R"(^(?:last night)? ?(?:(\d{1,2}:\d{2}(?::\d{2})?) ?- ?(\d{1,2}:\d{2}(?::\d{2})?))?$)");
    // Two times: " to " or a dash with room around it (ISO dates hold dashes).
    static const QRegularExpression between(R"(^(.+?)(?: to | - )(.+)$)");

    if (text.isEmpty()) {
        reason = "Type a range, such as \"last hour\" or \"18:00-08:00\".";
        return std::nullopt;
    }
    if (text == "whole" || text == "whole recording" || text == "all") {
        wanted = bounds;
    } else if (const auto m = night.match(text); m.hasMatch()) {
        // With no times given, "last night" means 18:00 to 08:00.
        const bool times = !m.captured(1).isEmpty();
        const QTime from = times ? ClockTime(m.captured(1)) : QTime(18, 0);
        const QTime to = times ? ClockTime(m.captured(2)) : QTime(8, 0);
        if (!from.isValid() || !to.isValid() || from == to) {
            reason = "\"" + typed.trimmed() + "\" is no stretch of the day.";
            return std::nullopt;
        }
        wanted = LatestStretch(from, to, newest);
    } else if (const auto m = last.match(text); m.hasMatch()) {
        const std::optional<std::int64_t> unit = UnitMs(m.captured(2));
        const qint64 count = m.captured(1).isEmpty() ? 1 : m.captured(1).toLongLong();
        // A count of 0 or above 100,000 is refused, as is any unit word outside the table.
        if (!unit || count <= 0 || count > 100'000) {
            reason = "\"" + typed.trimmed() +
                     "\": say how far back in minutes, hours, days or weeks, such as "
                     "\"last 30 min\".";
            return std::nullopt;
        }
        // For example, "last 6 hours" starts 21,600,000 ms before newest.
        wanted = TimeRange{newest - count * *unit, newest};
    } else if (const auto m = between.match(text); m.hasMatch()) {
        const auto from = Time(m.captured(1), newest);
        const auto to = Time(m.captured(2), newest);
        if (!from || !to) {
            // Names whichever side failed to parse, the first one when both did.
            reason = "\"" + (from ? m.captured(2) : m.captured(1)).trimmed() +
                     "\" is no time: write it as 2026-12-15 03:00 or 03:00.";
            return std::nullopt;
        }
        if (*from >= *to) {
            reason = "The range must start before it ends.";
            return std::nullopt;
        }
        wanted = TimeRange{*from, *to};
    } else if (const auto at = Time(text, newest)) {
        if (!bounds.Contains(*at)) {
            reason = "The recording runs from " + RangeText(bounds) + ".";
            return std::nullopt;
        }
        // A lone time skips the cut below, since CentreOn gets the bounds itself.
        return CentreOn(current, *at, bounds);
    } else {
        reason = "\"" + typed.trimmed() +
                 "\" is no range here: try \"last hour\", \"last night\", \"18:00-08:00\" or "
                 "\"2026-12-15 03:00 to 04:00\".";
        return std::nullopt;
    }
    // Intersects with the recording, so "last week" on two days of recording gives those two days.
    const TimeRange cut{std::max(wanted->startMs, bounds.startMs),
                        std::min(wanted->endMs, bounds.endMs)};
    if (cut.endMs <= cut.startMs) {
        reason = "Nothing was recorded from " + RangeText(*wanted) +
                 "; the recording runs from " + RangeText(bounds) + ".";
        return std::nullopt;
    }
    return cut;
}

} // namespace history

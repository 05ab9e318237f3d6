/*
 * Computes the shared time axis: Clamp is the last step of ZoomAround, Pan and CentreOn, so every
 * move ends inside the recording and no narrower than kMinSpanMs. For labels, ChooseLabelStep
 * picks a spacing from the ladder, LabelTimes places it in local time in the given zone, and
 * LabelText formats each time; AxisLabels chains these three.
 */
#include "TimeAxis.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>

namespace history {

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Ascending order matters: ChooseLabelStep returns the first rung that fits.
constexpr std::array<LabelStep, 19> kLadder{{
    {1 * kSecond, LabelUnit::Seconds},  {2 * kSecond, LabelUnit::Seconds},
    {5 * kSecond, LabelUnit::Seconds},  {10 * kSecond, LabelUnit::Seconds},
    {15 * kSecond, LabelUnit::Seconds}, {30 * kSecond, LabelUnit::Seconds},
    {1 * kMinute, LabelUnit::Minutes},  {2 * kMinute, LabelUnit::Minutes},
    {5 * kMinute, LabelUnit::Minutes},  {10 * kMinute, LabelUnit::Minutes},
    {15 * kMinute, LabelUnit::Minutes}, {30 * kMinute, LabelUnit::Minutes},
    {1 * kHour, LabelUnit::Hours},      {2 * kHour, LabelUnit::Hours},
    {3 * kHour, LabelUnit::Hours},      {6 * kHour, LabelUnit::Hours},
    {12 * kHour, LabelUnit::Hours},     {1 * kDay, LabelUnit::Days},
    {7 * kDay, LabelUnit::Days},
}};

// Floor division that rounds towards minus infinity for times before 1970.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // E.g. -5 / 2 truncates to -2 with remainder -1; signs differ, so the result is -3.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

TimeRange Clamp(TimeRange range, TimeRange bounds) {
    // Checked first: bounds of 4000 ms give a range from their start running 6000 ms past their
    // end.
    if (bounds.Span() < kMinSpanMs)
        return {bounds.startMs, bounds.startMs + kMinSpanMs};
    if (range.Span() < kMinSpanMs) {
        // E.g. range 100 to 4100 has centre 2100 and widens to -2900 to 7100 before being slid
        // into bounds.
        const std::int64_t centre = range.startMs + range.Span() / 2;
        range = {centre - kMinSpanMs / 2, centre - kMinSpanMs / 2 + kMinSpanMs};
    }
    if (range.Span() >= bounds.Span())
        return bounds;
    if (range.startMs < bounds.startMs)
        return {bounds.startMs, bounds.startMs + range.Span()};
    if (range.endMs > bounds.endMs)
        return {bounds.endMs - range.Span(), bounds.endMs};
    return range;
}

TimeRange ZoomAround(TimeRange range, std::int64_t anchorMs, double factor, TimeRange bounds) {
    // Written so NaN fails too: a non-positive or NaN factor only re-clamps.
    if (!(factor > 0))
        return Clamp(range, bounds);
    anchorMs = std::clamp(anchorMs, range.startMs, range.endMs);
    // Scaling each side separately keeps the anchor's fraction: range 0 to 1000, anchor 250,
    // factor 0.8 gives 50 to 850, anchor still a quarter in.
    const double left = double(anchorMs - range.startMs) * factor;
    const double right = double(range.endMs - anchorMs) * factor;
    TimeRange zoomed{anchorMs - std::llround(left), anchorMs + std::llround(right)};
    if (zoomed.Span() < kMinSpanMs && range.Span() > 0) {
        // Keep the anchor's place on the axis at the narrowest span too.
        const double share = double(anchorMs - range.startMs) / double(range.Span());
        // E.g. anchor at 30% of the old range puts it 3000 ms into the 10,000 ms span.
        zoomed.startMs = anchorMs - std::llround(share * double(kMinSpanMs));
        zoomed.endMs = zoomed.startMs + kMinSpanMs;
    }
    return Clamp(zoomed, bounds);
}

TimeRange Pan(TimeRange range, std::int64_t deltaMs, TimeRange bounds) {
    return Clamp({range.startMs + deltaMs, range.endMs + deltaMs}, bounds);
}

TimeRange CentreOn(TimeRange range, std::int64_t atMs, TimeRange bounds) {
    const std::int64_t half = range.Span() / 2;
    // The end uses the full span, so an odd span survives integer halving.
    return Clamp({atMs - half, atMs - half + range.Span()}, bounds);
}

double WheelFactor(int angleDelta) {
    // One notch (120) gives 0.8, two give 0.64, and a reverse notch gives 1.25.
    return std::pow(kWheelNotchFactor, double(angleDelta) / 120.0);
}

LabelStep ChooseLabelStep(std::int64_t spanMs, int maxLabels) {
    maxLabels = std::max(maxLabels, 1);
    // E.g. one hour with room for 8 labels: 5 min reaches only 40 min, so 10 min is chosen.
    for (const LabelStep& step : kLadder)
        if (spanMs <= step.stepMs * maxLabels)
            return step;
    // Longer than the ladder: whole weeks.
    const std::int64_t weeks = (spanMs / maxLabels + 7 * kDay - 1) / (7 * kDay);
    return {weeks * 7 * kDay, LabelUnit::Days};
}

namespace {

// Multiples of `step` in local time at a fixed offset, inside `range`.
void AppendFixedOffsetTimes(TimeRange range, std::int64_t step, std::int64_t offsetMs,
                            std::vector<std::int64_t>& times) {
    const std::int64_t localStart = range.startMs + offsetMs;
    // Rounding up in local time then shifting back places labels on local multiples: at +05:30,
    // hourly labels fall at half past in UTC.
    std::int64_t t = FloorDiv(localStart, step) * step;
    if (t < localStart)
        t += step;
    for (; t - offsetMs <= range.endMs; t += step)
        times.push_back(t - offsetMs);
}

QTimeZone ValidOrUtc(const QTimeZone& zone) {
    return zone.isValid() ? zone : QTimeZone::utc();
}

} // namespace

std::vector<std::int64_t> LabelTimes(TimeRange range, LabelStep step, const QTimeZone& zone) {
    std::vector<std::int64_t> times;
    // No labels for a non-positive step or a reversed range.
    if (step.stepMs <= 0 || range.Span() < 0)
        return times;
    const QTimeZone z = ValidOrUtc(zone);
    if (step.stepMs % kDay == 0) {
        // Whole days: the local dates a multiple of the step from the origin,
        // each at its first moment (a day is 23 or 25 hours at a change).
        // Weeks start on the local Monday: 1970-01-05 was one.
        const std::int64_t days = step.stepMs / kDay;
        const qint64 origin =
            (days % 7 == 0 ? QDate(1970, 1, 5) : QDate(1970, 1, 1)).toJulianDay();
        QDate day = QDateTime::fromMSecsSinceEpoch(range.startMs, z).date();
        // Taken modulo twice so dates before the origin also give a remainder from 0 to days-1;
        // e.g. 10 days past the origin with weekly steps gives 3, so 4 days are added.
        const std::int64_t past = ((day.toJulianDay() - origin) % days + days) % days;
        if (past != 0)
            day = day.addDays(days - past);
        // Stops if date arithmetic runs past the valid dates.
        for (; day.isValid(); day = day.addDays(days)) {
            const std::int64_t t = day.startOfDay(z).toMSecsSinceEpoch();
            if (t > range.endMs)
                break;
            // The first candidate date can start before range.startMs, since it is the date
            // containing the range start.
            if (t >= range.startMs)
                times.push_back(t);
        }
        return times;
    }
    // Shorter steps: stretch by stretch between the zone's changes of offset,
    // each under its own offset.
    for (std::int64_t from = range.startMs;;) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(from, Qt::UTC);
        std::int64_t to = range.endMs;
        const QTimeZone::OffsetData next = z.nextTransition(at);
        if (next.atUtc.isValid())
            to = std::min<std::int64_t>(to, next.atUtc.toMSecsSinceEpoch() - 1);
        // offsetFromUtc is in seconds.
        AppendFixedOffsetTimes({from, to}, step.stepMs, std::int64_t(z.offsetFromUtc(at)) * kSecond,
                               times);
        if (to >= range.endMs)
            break;
        from = to + 1;
    }
    return times;
}

QString LabelText(std::int64_t ms, LabelStep step, const QTimeZone& zone) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, ValidOrUtc(zone));
    // The C locale keeps day and month names the same whatever the system language.
    const QLocale c = QLocale::c();
    switch (step.unit) {
    case LabelUnit::Days:
        return c.toString(local, "ddd d MMM");
    case LabelUnit::Hours:
    case LabelUnit::Minutes:
        // Midnight names the day, so hours of a long night stay placed.
        if (local.time() == QTime(0, 0))
            return c.toString(local, "ddd d MMM");
        return c.toString(local, "HH:mm");
    case LabelUnit::Seconds:
        // Seconds falls through to the full time format below.
        break;
    }
    return c.toString(local, "HH:mm:ss");
}

std::vector<AxisLabel> AxisLabels(TimeRange range, int maxLabels, const QTimeZone& zone) {
    const LabelStep step = ChooseLabelStep(range.Span(), maxLabels);
    std::vector<AxisLabel> labels;
    for (const std::int64_t t : LabelTimes(range, step, zone))
        labels.push_back({t, LabelText(t, step, zone)});
    return labels;
}

} // namespace history

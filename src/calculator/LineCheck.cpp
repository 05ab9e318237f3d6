/*
 * Judges the DSL rate a unit reports against the cable model's prediction and produces one outcome
 * and one sentence. CheckLine runs a fixed ladder of tests and returns at the first one that
 * fails: link up, rate parsable, rate within the model's maximum and lowest rate, length entered,
 * model gives a rate. CheckLineAndSwitches reruns CheckLine and replaces the text when the DIP
 * switches fix the rate. MeasuredMarkerPoint places the measured rate on the calculator graph with
 * the same column stepping as zcable::CalcCurve.
 */
#include "LineCheck.h"

#include "HomeLogic.h"
#include "zcable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string Whole(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(value));
    return buffer;
}

// Only printable ASCII of a text the unit sent, so that a garbled field cannot
// break the line it is shown in.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

const std::optional<std::string>& RateText(const UnitReading& reading) {
    return *reading.Clean("dslDataRate");
}

} // namespace

// Accepts one or more digits, optionally a point followed by at least one digit, and nothing
// after; "4096.5" passes, while "4096." and ".5" fail. strtod only sees text that has already
// matched.
std::optional<float> ParseMeasuredRate(std::string_view dataRate) {
    const std::string text(Trimmed(dataRate));
    std::size_t i = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t fraction = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++fraction;
        if (fraction == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    // Very long digit strings become large floats; the range check refuses them.
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

// GetReach(0) returns the zero-rate length, so one metre short of it gives the last positive rate
// before the curve drops to 0.
float LowestModelRate(int cable, int environment) {
    zcable model = zcable::For(cable, environment);
    return model.GetDataRate(model.GetReach(0.0f) - 1.0f);
}

LineCheck CheckLine(int cable, int environment, float length, const UnitReading& reading) {
    // The model checks the cable; the environment it takes on trust.
    if (environment < 0 || environment >= zcable::kEnvironments)
        throw std::invalid_argument("environment outside the table");
    LineCheck check;
    // The link state is tested first; an absent state counts as down.
    if (!reading.dslUp.value_or(false)) {
        check.outcome = LineCheckOutcome::DslDown;
        check.text = "DSL link down: no measured rate to compare";
        return check;
    }
    const std::optional<std::string>& rate = RateText(reading);
    // A missing rate text and an unparsable one both give UnparsableRate; a missing text is shown
    // as "?".
    const std::optional<float> measured = rate ? ParseMeasuredRate(*rate) : std::optional<float>();
    if (!measured) {
        check.outcome = LineCheckOutcome::UnparsableRate;
        // Printable turns each non-printable byte into '?'. A text over 16 characters keeps its
        // first 13 plus "...", which is exactly 16.
        std::string shown = rate ? Printable(std::string(Trimmed(*rate))) : "?";
        // A garbled field must not push the rest of the sentence out of sight.
        if (shown.size() > 16)
            shown = shown.substr(0, 13) + "...";
        check.text = "The unit's data rate \"" + shown + "\" is not a number";
        return check;
    }
    check.measuredRate = *measured;
    const std::string shown = Whole(*measured);
    zcable model = zcable::For(cable, environment);
    if (*measured > zcable::GetMaxDataRate()) {
        check.outcome = LineCheckOutcome::AboveMaximum;
        check.text = "Measured " + shown + " kbit/s is above the model's maximum of " +
                     Whole(zcable::GetMaxDataRate()) + " kbit/s";
        return check;
    }
    // The lowest rate depends on both cable and environment, so it comes from a separately built
    // model.
    const float lowest = LowestModelRate(cable, environment);
    if (*measured < lowest) {
        check.outcome = LineCheckOutcome::BelowMinimum;
        check.text = "Measured " + shown + " kbit/s is below the model's lowest rate of " +
                     Whole(lowest) + " kbit/s for this cable";
        return check;
    }
    // The length is tested only after the range checks, so a rate outside the model is reported
    // even when no length was entered.
    if (length <= 0.0f) {
        check.outcome = LineCheckOutcome::NoLength;
        check.text = "Enter a cable length to compare the measured " + shown + " kbit/s";
        return check;
    }
    check.modelLength = model.GetReach(*measured);
    check.predictedRate = model.GetDataRate(length);
    const std::string reaches =
        "the model reaches " + shown + " kbit/s at " + Whole(*check.modelLength) + " m";
    // RateOf returns 0 from the zero-rate length on, so a length at or beyond it lands here.
    if (*check.predictedRate <= 0.0f) {
        check.outcome = LineCheckOutcome::NoPrediction;
        check.text = "Measured " + shown + " kbit/s where the model gives no link at " +
                     Whole(length) + " m; " + reaches;
        return check;
    }
    check.outcome = LineCheckOutcome::Compared;
    // For example, 8000 measured against 10000 predicted gives 80 %.
    check.percent = *measured / *check.predictedRate * 100.0f;
    check.text = "Measured " + shown + " kbit/s is " + Whole(*check.percent) + " % of the " +
                 Whole(*check.predictedRate) + " kbit/s predicted for " + Whole(length) + " m; " +
                 reaches;
    return check;
}

LineCheck CheckLineAndSwitches(int cable, int environment, float length,
                               const UnitReading& reading) {
    // Only the two outcomes that carry a prediction continue; every other outcome keeps
    // CheckLine's text.
    LineCheck check = CheckLine(cable, environment, length, reading);
    if (check.outcome != LineCheckOutcome::Compared &&
        check.outcome != LineCheckOutcome::NoPrediction)
        return check;
    const std::optional<std::string>& dip = *reading.Clean("dipSettings");
    // Without a DIP text, or when SwitchFixedRate finds no fixed rate, the check is returned
    // unchanged.
    const std::optional<int> fixed = dip ? SwitchFixedRate(*dip) : std::nullopt;
    if (!fixed)
        return check;
    check.switchRate = float(*fixed);
    // Both outcomes that reach this point have predictedRate set, because CheckLine sets it before
    // choosing between them.
    const float predicted = *check.predictedRate;
    const std::string set = "The rate is set by the DIP switches (S2-4 to S2-8: " +
                            Whole(float(*fixed)) + " kbit/s), not by the line; measured " +
                            Whole(*check.measuredRate) + " kbit/s. ";
    // There are three texts: the model gives no link; the line could carry more than the switches
    // ask; or it carries the same or less.
    if (predicted <= 0.0f)
        check.text = set + "The model gives no link at " + Whole(length) +
                     " m: the line may not hold even the switches' rate";
    else if (predicted > float(*fixed))
        check.text = set + "The line could carry about " + Whole(predicted) +
                     " kbit/s over " + Whole(length) +
                     " m: set the speed higher, or to auto (S1-2, S1-3), for more";
    else
        check.text = set + "The line could carry about " + Whole(predicted) + " kbit/s over " +
                     Whole(length) + " m, less than the switches ask: expect drops, or set a "
                                     "lower speed";
    return check;
}

bool SameForLineCheck(const UnitReading& a, const UnitReading& b) {
    // Only the link state and the rate text are compared; every other field of the readings is
    // ignored.
    return a.dslUp == b.dslUp && RateText(a) == RateText(b);
}

const char* OutcomeName(LineCheckOutcome outcome) {
    switch (outcome) {
    case LineCheckOutcome::Compared:
        return "compared";
    case LineCheckOutcome::NoPrediction:
        return "no prediction";
    case LineCheckOutcome::DslDown:
        return "dsl down";
    case LineCheckOutcome::UnparsableRate:
        return "unparsable rate";
    case LineCheckOutcome::AboveMaximum:
        return "above maximum";
    case LineCheckOutcome::BelowMinimum:
        return "below minimum";
    case LineCheckOutcome::NoLength:
        return "no length";
    }
    // Reached only for a value that matches none of the enumerators.
    return "?";
}

std::optional<QPoint> MeasuredMarkerPoint(const calcgraph::Box& plot, const calcgraph::Axis& view,
                                          float length, float rate) {
    const int W = plot.Width(), H = plot.Height();
    if (W <= 0 || H <= 0)
        return std::nullopt;
    // The view is in km and Mb/s; multiplying by 1000 turns it into m and kbit/s, the units of
    // length and rate.
    const float x0 = view.distMin * 1000.0f, x1 = view.distMax * 1000.0f;
    const float y0 = view.rateMin * 1000.0f, y1 = view.rateMax * 1000.0f;
    if (length < x0)
        return std::nullopt;
    const float dx = (x1 - x0) / static_cast<float>(W);
    const float dy = (y1 - y0) / static_cast<float>(H);
    float x = x0;
    int column = -1;
    // x grows by repeated addition of dx, as in CalcCurve, so both reach the same rounding. For a
    // 0–9 km view with W = 900, dx is 10 m, and length 25 stops at i = 3, where x = 30.
    for (int i = 0; i < W; ++i) {
        // Sample 0 never carries the curve's cross; the measured one follows suit.
        if (i > 0 && length <= x) {
            column = i;
            break;
        }
        x = x + dx;
    }
    if (column < 0)
        return std::nullopt;
    // The range test first keeps the conversion to int defined.
    if (!(rate > y0 && rate < y1))
        return std::nullopt;
    // For a 0–16 Mb/s view with H = 160, dy is 100 kbit/s, so rate 8000 gives k = 80 and row 80.
    // Only rows strictly inside the plot are kept, matching the points the curve draws.
    const int o = H - static_cast<int>((rate - y0) / dy);
    if (o <= 0 || o >= H)
        return std::nullopt;
    return QPoint(plot.left + column, plot.top + o);
}

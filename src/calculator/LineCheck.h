#pragma once

#include "CalcGraph.h"
#include "UnitReading.h"

#include <QPoint>
#include <optional>
#include <string>
#include <string_view>

// The line check: what the connected unit measures on its DSL line against
// what the cable model predicts for the chosen cable, environment and length.
// Plain arithmetic over the model; no window, no link.

enum class LineCheckOutcome {
    Compared,       // every number below is set
    NoPrediction,   // the model gives no link at the length; no ratio
    DslDown,        // nothing measured
    UnparsableRate, // the rate text is not a number
    AboveMaximum,   // the measured rate is above the model's 15304 kbit/s
    BelowMinimum,   // below the lowest rate the model gives on this cable
    NoLength,       // no cable length entered (0 m)
};

struct LineCheck {
    LineCheckOutcome outcome = LineCheckOutcome::DslDown;
    std::optional<float> measuredRate;  // kbit/s, as parsed
    std::optional<float> predictedRate; // kbit/s, the model's rate at the length
    std::optional<float> percent;       // measured / predicted, in percent
    std::optional<float> modelLength;   // m, where the model reaches the measured rate
    // kbit/s the unit's DIP switches fix; the measured rate then tells of
    // the switches, not of the line (see CheckLineAndSwitches).
    std::optional<float> switchRate;
    std::string text;                   // one line for a person

    // The measured rate belongs on the graph at the entered length.
    bool Drawable() const {
        return outcome == LineCheckOutcome::Compared || outcome == LineCheckOutcome::NoPrediction;
    }
};

// The check's own rate rule: digits with an optional fraction, blanks around
// them allowed; nothing else is a rate. Stricter than the reading's numbers
// (a sign, a bare point or a word after the figure is a rate it cannot judge).
std::optional<float> ParseMeasuredRate(std::string_view dataRate);
// The lowest rate the model still gives on the chosen cable and environment:
// the rate one metre short of where it reaches 0.
float LowestModelRate(int cable, int environment);

// Compares a unit's DSL link state and data rate with the model's cable
// `cable` (0 to 5) in environment `environment` (0 to 2) over `length`
// metres. Either outside its range is std::invalid_argument.
LineCheck CheckLine(int cable, int environment, float length, const UnitReading& reading);

// CheckLine, and where the unit's DIP switches fix the rate (manual speed
// mode) and the model gives a rate at the length: the text says the rate is
// set by the switches and what the line could carry, instead of a share of
// the prediction. The report and `vkr-cli check` judge a unit with it.
LineCheck CheckLineAndSwitches(int cable, int environment, float length,
                               const UnitReading& reading);

// The two readings give the check the same input (link state and rate text).
bool SameForLineCheck(const UnitReading& a, const UnitReading& b);

const char* OutcomeName(LineCheckOutcome outcome);

// Where the measured rate goes on the calculator graph: the column where the
// curve's own cross would sit for `length` (the first sample after the left
// edge at or beyond it, distances accumulated as the curve accumulates them)
// and the row the curve would have at `rate`. Nothing when either lies outside
// the plot of `view` (km and Mb/s).
std::optional<QPoint> MeasuredMarkerPoint(const calcgraph::Box& plot, const calcgraph::Axis& view,
                                          float length, float rate);

#pragma once

#include "zcable.h"

#include <optional>
#include <string>

// What the reach calculator keeps for the whole run: the live and the frozen
// model, the frozen curve's inputs and the fields' last accepted texts.
struct CalculatorModels {
    zcable liveModel;
    zcable frozenModel;
    float frozenLength = 0.0f;
    float frozenRate = 0.0f;
    std::string lastLengthText;
    std::string lastRateText;

    // The instance of the running program.
    static CalculatorModels& Process();
};

// Accepted field text: digits and spaces only (the empty text too).
bool IsDigitsOnly(const std::string& text);
// Leading spaces skipped, then the digits up to the first non-digit; 0 without digits.
float LeadingWholeNumber(const std::string& text);
// "%.0f"
std::string FormatWhole(float value);

// What an accepted edit of one calculator field writes: the edited field's
// text (changed only when a rate was cut to the maximum) and the other field's.
struct FieldConversion {
    std::string text;
    bool textChanged = false;
    std::string otherText;
};
// The calculator page's conversions; nullopt when the text is refused.
std::optional<FieldConversion> ConvertLengthText(zcable& model, const std::string& text);
std::optional<FieldConversion> ConvertRateText(zcable& model, const std::string& text);

/*
 * Converts the reach calculator's two fields into each other through a cable model: a length text
 * gives a rate text, and a rate text gives a length text. Both conversions run only on text made
 * of digits and spaces. One CalculatorModels instance holds the models and last texts for the
 * whole run.
 */
#include "CalculatorModels.h"

#include <cstdio>

CalculatorModels& CalculatorModels::Process() {
    // Function-local static: built on the first call, and every later call returns the same
    // object.
    static CalculatorModels models;
    return models;
}

bool IsDigitsOnly(const std::string& text) {
    for (char c : text)
        if (!(c == ' ' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

float LeadingWholeNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long value = 0;
    // Accumulation stops once the value reaches 100000000, so at most nine digits count and long
    // long cannot overflow; "1234567890" gives 123456789.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return static_cast<float>(value);
}

std::string FormatWhole(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(value));
    return buffer;
}

std::optional<FieldConversion> ConvertLengthText(zcable& model, const std::string& text) {
    if (!IsDigitsOnly(text))
        return std::nullopt;
    return FieldConversion{text, false, FormatWhole(model.GetDataRate(LeadingWholeNumber(text)))};
}

std::optional<FieldConversion> ConvertRateText(zcable& model, const std::string& text) {
    if (!IsDigitsOnly(text))
        return std::nullopt;
    FieldConversion result{text, false, {}};
    float rate = LeadingWholeNumber(text);
    // A rate above the maximum is cut to it and the edited field's text is rewritten; "20000"
    // becomes "15304" with textChanged set.
    if (rate > zcable::GetMaxDataRate()) {
        rate = zcable::GetMaxDataRate();
        result.text = FormatWhole(rate);
        result.textChanged = true;
    }
    result.otherText = FormatWhole(model.GetReach(rate));
    return result;
}

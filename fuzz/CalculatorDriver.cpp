/*
 * Fuzzes the calculator's two text fields: the first four input bytes pick the field (bit 1 of the
 * first byte), cable, environment and mode of one model kept across runs, and the rest is the
 * typed text. Each conversion is checked with Require: a field refuses exactly the texts holding a
 * character other than a digit or space, the other field gets a whole number, and a rate is capped
 * at the maximum and rewritten only when it exceeds it.
 */
#include "CalculatorDriver.h"

#include "CalculatorModels.h"
#include "Require.h"
#include "zcable.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

bool IsWholeNumberText(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Unlike the check above, empty text passes, so an empty field must be accepted.
bool IsFieldText(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || (c >= '0' && c <= '9'); });
}

} // namespace

void RunCalculatorInput(const std::uint8_t* data, std::size_t size) {
    // Fewer than four bytes cannot choose field, cable, environment and mode, so such input is
    // skipped.
    if (size < 4)
        return;
    // One model for the whole run, as the page keeps one.
    static zcable model;
    const bool rateField = (data[0] & 2) != 0;
    // The modulo keeps the index in range, e.g. a byte of 7 with 3 cables picks cable 1.
    const int cable = data[1] % model.GetCableCount();
    const int environment = data[2] % zcable::kEnvironments;
    model.SetCable(cable);
    model.SetEnvironment(environment);
    model.SetMode(data[3] % model.GetOptionCount());
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const zcable::stCable& chosen = model.Cables()[static_cast<std::size_t>(cable)];
    const float maxRate = zcable::GetMaxDataRate();

    const auto converted =
        rateField ? ConvertRateText(model, text) : ConvertLengthText(model, text);
    Require(converted.has_value() == IsFieldText(text),
            "a field refuses exactly the texts with a character other than a digit or space");
    if (!converted)
        return;
    Require(IsWholeNumberText(converted->otherText),
            "the other field gets a whole number without sign");
    const double other = std::strtod(converted->otherText.c_str(), nullptr);
    if (rateField) {
        Require(IsWholeNumberText(converted->text) || !converted->textChanged,
                "a rate cut to the maximum is written as a whole number");
        const float rate = LeadingWholeNumber(converted->text);
        Require(rate <= maxRate, "the accepted rate is at most the maximum");
        Require(converted->textChanged == (LeadingWholeNumber(text) > maxRate),
                "only a rate above the maximum is rewritten");
        // The reach is bounded by the chosen cable's zero-rate length for the same environment
        // index.
        Require(other <= chosen.zeroRateLength[environment],
                "the reach is at most the cable's zero-rate length");
    } else {
        Require(other <= maxRate, "the rate is at most the maximum");
        Require(converted->text == text, "an accepted length is kept as typed");
    }
}

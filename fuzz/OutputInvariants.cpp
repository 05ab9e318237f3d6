/*
 * Checks what a unit's reply may produce once it is read or scraped: the typed reading and the
 * monitor's text exposition. Each check returns nullptr when its invariant holds, otherwise a
 * sentence naming the rule that broke. One shared helper scans text for control bytes, with the
 * newline allowed only in the exposition.
 */
#include "OutputInvariants.h"

#include "UnitReading.h"
#include "UnitStatus.h"

#include <cctype>
#include <cmath>
#include <string>

namespace {

bool HasControl(std::string_view text, bool lineEndsAllowed) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL count as control; only '\n' is spared, and only when line ends
        // are allowed, so '\r' or a tab still fail.
        if ((byte < 0x20 && !(lineEndsAllowed && c == '\n')) || byte == 0x7f)
            return true;
    }
    return false;
}

} // namespace

const char* BrokenReadingInvariant(const UnitReading& r) {
    for (const std::optional<double>* value :
         {&r.uptimeSeconds, &r.dslDataRateKbps, &r.dslNoiseMarginDb, &r.dslNegotiations,
          &r.dslLinkUptimeSeconds})
        if (*value && !std::isfinite(**value))
            return "a typed value is finite";
    for (const UnitStatusField& field : kUnitStatusFields)
        if (HasControl(r.Shown(field.name), false))
            return "a unit's text for people holds no control character";
    return nullptr;
}

const char* BrokenExpositionInvariant(std::string_view text) {
    if (HasControl(text, true))
        return "the exposition holds no control character but its line ends";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Empty lines and comment lines such as HELP or TYPE carry no value to check.
        if (line.empty() || line.front() == '#')
            continue;
        // The value is the text after the last space, so "x 1e3" gives "1e3". With no space, rfind
        // yields npos and npos + 1 wraps to 0, so the whole line is checked.
        const std::string_view value = line.substr(line.rfind(' ') + 1);
        std::string lower(value);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "nan" || lower == "+inf" || lower == "-inf" || lower == "inf")
            return "the exposition holds no NaN or infinity";
    }
    return nullptr;
}

/*
 * Cuts a unit's status reply into the UnitStatus fields and converts a field's Latin-1 text for
 * display. ParseReply walks the reply once in kCutRules order. Each keyword is searched only after
 * the previous one found, the value starts at a fixed column from the keyword, and it ends `trim`
 * characters before the rule's end mark.
 */
#include "UnitStatus.h"

#include "../unit/TextLimits.h"

namespace {

struct CutRule {
    std::string_view keyword;
    std::string_view endMark;
    // Characters dropped before the end mark.
    std::ptrdiff_t trim;
    std::string UnitStatus::*field;
};

// Search order; the three ETH rows differ from the record's order.
constexpr std::string_view LF = "\n";
constexpr std::string_view CRLF = "\r\n";
const CutRule kCutRules[] = {
    {"Unit", LF, 0, &UnitStatus::unit},
    {"Serial Number", LF, 1, &UnitStatus::serialNumber},
    {"Software Version", LF, 0, &UnitStatus::softwareVersion},
    {"Article Number", LF, 0, &UnitStatus::articleNumber},
    {"Uptime", LF, 1, &UnitStatus::uptime},
    {"DIP-Settings", CRLF, 1, &UnitStatus::dipSettings},
    {"CO/CPE", CRLF, 0, &UnitStatus::coCpe},
    {"DSL Link State", LF, 0, &UnitStatus::dslLinkState},
    {"DSL Data Rate", LF, 0, &UnitStatus::dslDataRate},
    {"DSL Noise Margin", LF, 4, &UnitStatus::dslNoiseMargin},
    {"DSL Negotiations", LF, 1, &UnitStatus::dslNegotiations},
    {"DSL Link Uptime", LF, 1, &UnitStatus::dslLinkUptime},
    {"ETH Speed", LF, 1, &UnitStatus::ethSpeed},
    {"ETH Duplex", LF, 1, &UnitStatus::ethDuplex},
    {"ETH Link Status", CRLF, 1, &UnitStatus::ethLinkStatus},
    {"LFF Enabled", LF, 1, &UnitStatus::lffEnabled},
    {"LFF Active", LF, 1, &UnitStatus::lffActive},
};

// The value starts this many characters after the keyword's first character,
// whatever the keyword's length.
constexpr std::size_t kValueColumn = 20;

} // namespace

UnitStatus ParseReply(std::string_view reply) {
    UnitStatus status;
    std::string_view w = reply;
    for (const CutRule& rule : kCutRules) {
        const std::size_t p = w.find(rule.keyword);
        // A keyword not found leaves its field empty and the search position where it was.
        if (p == std::string_view::npos)
            continue;
        // A reply ending within 20 characters of a keyword leaves nothing to search, so every
        // later field stays empty.
        w = (w.size() <= p + kValueColumn) ? std::string_view{} : w.substr(p + kValueColumn);
        const std::size_t end = w.find(rule.endMark);
        const std::ptrdiff_t e =
            end == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(end);
        // An end mark at 6 with trim 1 keeps 5 characters; no end mark gives -1 and so an empty
        // value.
        const std::ptrdiff_t length = e - rule.trim;
        // A field is tens of characters: a longer value is kept cut and marked.
        status.*rule.field = length > 0
                                 ? LimitedText(w.substr(0, static_cast<std::size_t>(length)))
                                 : std::string();
    }
    return status;
}

std::string TextForPeople(std::string_view unitText) {
    std::string out;
    out.reserve(unitText.size());
    AppendLatin1AsUtf8(out, unitText, true);
    return out;
}

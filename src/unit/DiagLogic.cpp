/*
 * Turns a typed unit reading into the Ethernet page's words: "?" wherever a value is missing,
 * "N/A" for rate and duplex when the link is known to be down, and "n/a" for the LFF status when
 * LFF is known to be off.
 */
#include "DiagLogic.h"

#include "UnitReading.h"

#include <string>

namespace {

const char* Word(const std::optional<bool>& code, const char* yes, const char* no) {
    return !code ? "?" : *code ? yes : no;
}

} // namespace

const char* LffWord(LffState state) {
    switch (state) {
    case LffState::Ok:
        return "Ok";
    case LffState::LocalDown:
        return "Local link down";
    case LffState::RemoteDown:
        return "Remote link down";
    }
    // A value outside the three named states falls through to "?".
    return "?";
}

EthWords TranslateEth(const UnitReading& r) {
    EthWords w;
    w.linkState = Word(r.ethUp, "Up", "Down");
    // True only when the state is known and down; with an unknown state the rate and duplex are
    // still shown.
    if (r.ethUp == false) {
        w.dataRate = "N/A";
        w.duplex = "N/A";
    } else {
        w.dataRate = !r.ethSpeedMbps ? "?" : std::to_string(*r.ethSpeedMbps);
        w.duplex = Word(r.ethFullDuplex, "Full", "Half");
    }
    w.lffEnabled = Word(r.lffEnabled, "Yes", "No");
    if (r.lffEnabled == true)
        w.lffStatus = r.lffState ? LffWord(*r.lffState) : "?";
    else if (r.lffEnabled == false)
        w.lffStatus = "n/a";
    else
        w.lffStatus = "?";
    return w;
}

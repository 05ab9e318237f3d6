/*
 * Turns the unit's Ethernet and LFF code strings into the words the Ethernet page shows, using "?"
 * for any code it does not know.
 */
#include "DiagLogic.h"

#include "UnitStatus.h"

EthWords TranslateEth(const UnitStatus& s) {
    EthWords w;
    const std::string& link = s.ethLinkStatus;
    w.linkState = link == "0" ? "Down" : link == "1" ? "Up" : "?";
    // Only a link reported down gives "N/A"; any other link code, even an unknown one, still
    // decodes rate and duplex: link "1", speed "0", duplex "1" gives Up, 10, Full.
    if (link == "0") {
        w.dataRate = "N/A";
        w.duplex = "N/A";
    } else {
        w.dataRate = s.ethSpeed == "1" ? "100" : s.ethSpeed == "0" ? "10" : "?";
        w.duplex = s.ethDuplex == "1" ? "Full" : s.ethDuplex == "0" ? "Half" : "?";
    }
    w.lffEnabled = s.lffEnabled == "1" ? "Yes" : s.lffEnabled == "0" ? "No" : "?";
    if (s.lffEnabled == "1") {
        const std::string& a = s.lffActive;
        w.lffStatus = a == "0"   ? "Ok"
                      : a == "1" ? "Local link down"
                      : a == "2" ? "Remote link down"
                                 : "?";
    } else if (s.lffEnabled == "0") {
        w.lffStatus = "n/a";
    } else {
        w.lffStatus = "?";
    }
    return w;
}

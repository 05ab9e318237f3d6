/*
 * Builds the one-line status text from a StatusView.
 */
#include "StatusLogic.h"

std::string StatusLine(const StatusView& v) {
    static const char* const words[] = {"Offline", "Online", "Connecting", "Error"};
    std::string text = "Status: ";
    if (v.waiting)
        return text + "Waiting for unit on " + v.portEntry + " \u2026";
    // Any state but Offline counts as up here, Connecting and Error included, so they too get the
    // note, the stable name and the serial change.
    const bool up = v.linkState != 0;
    if (up && !v.portNote.empty())
        text += v.portNote;
    else if (v.linkState >= 0 && v.linkState < 4)
        text += words[v.linkState];
    if (up && !v.stableName.empty())
        text += " \u2013 " + v.stableName;
    if (up && !v.otherSerial.empty())
        text += " \u2013 another unit answers: serial " + v.otherSerial + " (was " +
                v.formerSerial + ")";
    return text;
}

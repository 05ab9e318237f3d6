// The status panel's line for the link's states, the reconnect waiting, the
// port's stable name and another unit answering.
#include "StatusLogic.h"

#include <gtest/gtest.h>

// Each StatusView is built positionally: the first field is the link state number, which the
// expected lines pair as 0 Offline, 1 Online and 3 Error. The second field marks the reconnect
// wait.
TEST(StatusLine, StatesWaitingStableNameAndAnotherUnit) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_A10K3X-if00-port0";
    struct Case {
        const char* name;
        StatusView view;
        std::string line;
    };
    const Case cases[] = {
        {"offline as before", {0, false, "USB:COM 2", byId, "", "", ""}, "Status: Offline"},
        {"online without a stable name as before",
         {1, false, "COM 1", "", "", "", ""},
         "Status: Online"},
        {"online with its stable name",
         {1, false, "USB:COM 2", byId, "", "", ""},
         "Status: Online \u2013 " + byId},
        {"connecting and error keep the name",
         {3, false, "USB:COM 2", byId, "", "", ""},
         "Status: Error \u2013 " + byId},
        {"waiting names the port entry",
         {0, true, "USB:COM 2", byId, "", "", ""},
         "Status: Waiting for unit on USB:COM 2 \u2026"},
        {"another unit after a reconnect",
         {1, false, "COM 3", "", "SN-2", "SN-1", ""},
         "Status: Online \u2013 another unit answers: serial SN-2 (was SN-1)"},
        {"an echoing port is named instead of the state",
         {2, false, "USB:COM 2", byId, "", "", "the port echoes"},
         "Status: the port echoes \u2013 " + byId},
        {"offline forgets the other unit",
         {0, false, "COM 3", "", "SN-2", "SN-1", ""},
         "Status: Offline"},
    };
    // A failing case reports its name through SCOPED_TRACE, so one loop covers every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusLine(c.view), c.line);
    }
}

// The one wording of a connect that reached no unit, as the window, vkr-cli
// and the monitor show it.
#include "ConnectFailure.h"
#include "CCom.h"

#include <gtest/gtest.h>

// Each row pairs a connect result with the lines the user sees and the one-line summary. A unit
// that answered yields neither. An open failure's detail is split at its newlines, with blank
// lines dropped, below a fixed first line. The summary keeps only the detail's first non-blank
// line, so "\n/dev/ttyS4: Input/output error\n" gives "the port did not open: /dev/ttyS4:
// Input/output error".
TEST(ConnectFailure, LinesAndSummaryOfEachOutcome) {
    struct Row {
        const char* name;
        ConnectResult result;
        std::vector<std::string> lines;
        std::string summary;
    };
    const Row rows[] = {
        {"a unit answered", {ConnectResult::Identified, ""}, {}, ""},
        {"no unit", {ConnectResult::NoUnit, ""}, {"No VKR unit found!"}, "no VKR unit answered"},
        {"the device, the reason and the advice",
         {ConnectResult::OpenFailed,
          "/dev/ttyUSB3: No such file or directory\nThe device is not there: is the cable "
          "plugged in?"},
         {"Unable to open COM-port...", "/dev/ttyUSB3: No such file or directory",
          "The device is not there: is the cable plugged in?"},
         "the port did not open: /dev/ttyUSB3: No such file or directory"},
        {"a reason without advice, and stray blank lines",
         {ConnectResult::OpenFailed, "\n/dev/ttyS4: Input/output error\n"},
         {"Unable to open COM-port...", "/dev/ttyS4: Input/output error"},
         "the port did not open: /dev/ttyS4: Input/output error"},
        {"no reason known",
         {ConnectResult::OpenFailed, ""},
         {"Unable to open COM-port..."},
         "the port did not open"},
    };
    for (const Row& row : rows) {
        // Names the failing row in the test output, since all rows share the two expectations.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectFailureLines(row.result), row.lines);
        EXPECT_EQ(ConnectFailureSummary(row.result), row.summary);
    }
}

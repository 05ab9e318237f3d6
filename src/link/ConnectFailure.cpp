#include "ConnectFailure.h"

#include "CCom.h"

#include <sstream>

std::vector<std::string> ConnectFailureLines(const ConnectResult& result) {
    switch (result.outcome) {
    case ConnectResult::Identified:
        return {};
    case ConnectResult::NoUnit:
        // What answered instead, when something did, under the familiar line.
        if (!result.reason.empty())
            return {"No VKR unit found!", result.reason};
        return {"No VKR unit found!"};
    case ConnectResult::OpenFailed:
        break;
    }
    // The familiar line first; the reason's own lines (device and system's
    // words, then the advice) below it.
    std::vector<std::string> lines{"Unable to open COM-port..."};
    std::istringstream reason(result.reason);
    for (std::string line; std::getline(reason, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string ConnectFailureSummary(const ConnectResult& result) {
    switch (result.outcome) {
    case ConnectResult::Identified:
        return {};
    case ConnectResult::NoUnit:
        return result.reason.empty() ? "no VKR unit answered"
                                     : "no VKR unit answered: " + result.reason;
    case ConnectResult::OpenFailed:
        break;
    }
    const std::vector<std::string> lines = ConnectFailureLines(result);
    return lines.size() > 1 ? "the port did not open: " + lines[1] : "the port did not open";
}

#pragma once

#include "UnitStatus.h"

#include <optional>
#include <string>
#include <string_view>

// The receive side of the link: collects what the serial control delivers
// and cuts at most one reply per call off its front.
class CReceivePath {
  public:
    static constexpr std::string_view kPrompt = "\r\nVKR>";
    // A real reply is under 1 KiB; a device that never sends the prompt must
    // not make the buffer grow without end.
    static constexpr std::size_t kMaxBuffer = 64 * 1024;

    // Appends `text`; the record of the reply it completed, if any.
    std::optional<UnitStatus> Receive(const std::string& text);

    std::string receiveBuffer;
};

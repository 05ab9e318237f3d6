#pragma once

#include "UnitStatus.h"

#include <string>
#include <string_view>
#include <vector>

// The receive side of the link: collects what the serial control delivers
// and cuts every completed reply off its front.
class CReceivePath {
  public:
    static constexpr std::string_view kPrompt = "\r\nVKR>";
    // A real reply is under 1 KiB; a device that never sends the prompt must
    // not make the buffer grow without end.
    static constexpr std::size_t kMaxBuffer = 64 * 1024;

    // Appends `text`, then takes replies while one completes, so none waits
    // for a later notification; only then is the buffer cut to its newest
    // bytes. The records of the completed replies, oldest first.
    std::vector<UnitStatus> Receive(const std::string& text);

    std::string receiveBuffer;

  private:
    // Cuts the first completed reply at or after `start` into `out` and
    // moves `start` past it.
    bool CutReply(std::size_t& start, UnitStatus& out);
};

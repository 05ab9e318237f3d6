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
    // A reply the cap cut the front off is no reply, nor is text of nothing
    // but blank lines and prompts.
    std::vector<UnitStatus> Receive(const std::string& text);
    // Forgets everything received: a new link starts here.
    void Clear();

    std::string receiveBuffer;

  private:
    enum class Cut { None, Reply, Skipped };
    // Cuts the first text ended by a prompt at or after `start`, moves
    // `start` past it and, when it is a reply, parses it into `out`.
    Cut CutReply(std::size_t& start, UnitStatus& out);

    // The cap dropped the front of the unfinished text since the last prompt.
    bool headDropped = false;
};

#pragma once

#include <string>

class CCom;

// The receive side of the link: collects what the serial control delivers
// and cuts at most one reply per notification off its front.
class CReceivePath {
  public:
    static constexpr std::string_view kPrompt = "\r\nVKR>";
    // A real reply is under 1 KiB; a device that never sends the prompt must
    // not make the buffer grow without end.
    static constexpr std::size_t kMaxBuffer = 64 * 1024;

    // The handler of the control's notification. Returns true when it
    // completed a reply.
    bool OnCommEvent(CCom& com);
    // The steps after the read, for a text already taken from the control.
    bool Receive(CCom& com, const std::string& text);

    std::string receiveBuffer;
};

#pragma once

#include <functional>
#include <string>

class CCom;

// The receive side of the link: collects what the serial control delivers
// and cuts every completed reply off its front.
class CReceivePath {
  public:
    static constexpr std::string_view kPrompt = "\r\nVKR>";
    // A real reply is under 1 KiB; a device that never sends the prompt must
    // not make the buffer grow without end.
    static constexpr std::size_t kMaxBuffer = 64 * 1024;

    // Called after each reply is parsed into the record, before the next one
    // overwrites it.
    using ReplyHandler = std::function<void()>;

    // The handler of the control's notification. Returns true when it
    // completed at least one reply.
    bool OnCommEvent(CCom& com, const ReplyHandler& onReply = {});
    // The steps after the read, for a text already taken from the control:
    // appends it, then takes replies while one completes, so none waits for
    // a later notification; only then is the buffer cut to its newest bytes.
    bool Receive(CCom& com, const std::string& text, const ReplyHandler& onReply = {});

    std::string receiveBuffer;

  private:
    // Cuts the first completed reply off the buffer into the record.
    bool CutReply(CCom& com);
};

#include "ReceivePath.h"

std::optional<UnitStatus> CReceivePath::Receive(const std::string& text) {
    receiveBuffer += text;

    std::size_t c = receiveBuffer.find(kPrompt);
    // A prompt with nothing before it ends no reply; dropping its CR makes
    // the next prompt findable and keeps the rest of the buffer.
    while (c == 0) {
        receiveBuffer.erase(0, 1);
        c = receiveBuffer.find(kPrompt);
    }

    std::optional<UnitStatus> completed;
    if (c != std::string::npos) {
        const std::string reply = receiveBuffer.substr(0, c);
        receiveBuffer.erase(0, c + 1);
        completed = ParseReply(reply);
    }

    if (receiveBuffer.size() > kMaxBuffer)
        receiveBuffer.erase(0, receiveBuffer.size() - kMaxBuffer);
    return completed;
}

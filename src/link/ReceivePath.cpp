#include "ReceivePath.h"

std::vector<UnitStatus> CReceivePath::Receive(const std::string& text) {
    receiveBuffer += text;
    std::vector<UnitStatus> completed;
    UnitStatus record;
    while (CutReply(record))
        completed.push_back(record);
    // No complete reply is left, so the cut can only drop noise or the
    // oldest part of an overlong unfinished one.
    if (receiveBuffer.size() > kMaxBuffer)
        receiveBuffer.erase(0, receiveBuffer.size() - kMaxBuffer);
    return completed;
}

bool CReceivePath::CutReply(UnitStatus& out) {
    std::size_t c = receiveBuffer.find(kPrompt);
    // A prompt with nothing before it ends no reply; dropping its CR makes
    // the next prompt findable and keeps the rest of the buffer.
    while (c == 0) {
        receiveBuffer.erase(0, 1);
        c = receiveBuffer.find(kPrompt);
    }
    if (c == std::string::npos)
        return false;
    const std::string reply = receiveBuffer.substr(0, c);
    receiveBuffer.erase(0, c + 1);
    out = ParseReply(reply);
    return true;
}

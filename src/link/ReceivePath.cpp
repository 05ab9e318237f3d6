#include "ReceivePath.h"

std::vector<UnitStatus> CReceivePath::Receive(const std::string& text) {
    receiveBuffer += text;
    std::vector<UnitStatus> completed;
    // Replies are cut by moving a mark; the buffer is shortened once, so a
    // read bringing many replies costs no more than one bringing one.
    std::size_t start = 0;
    UnitStatus record;
    while (CutReply(start, record))
        completed.push_back(std::move(record));
    receiveBuffer.erase(0, start);
    // No complete reply is left, so the cut can only drop noise or the
    // oldest part of an overlong unfinished one.
    if (receiveBuffer.size() > kMaxBuffer)
        receiveBuffer.erase(0, receiveBuffer.size() - kMaxBuffer);
    return completed;
}

bool CReceivePath::CutReply(std::size_t& start, UnitStatus& out) {
    std::size_t c = receiveBuffer.find(kPrompt, start);
    // A prompt with nothing before it ends no reply; dropping its CR makes
    // the next prompt findable and keeps the rest of the buffer.
    while (c == start) {
        ++start;
        c = receiveBuffer.find(kPrompt, start);
    }
    if (c == std::string::npos)
        return false;
    out = ParseReply(std::string_view(receiveBuffer).substr(start, c - start));
    start = c + 1;
    return true;
}

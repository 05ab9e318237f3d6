#include "ReceivePath.h"

#include "CCom.h"

bool CReceivePath::OnCommEvent(CCom& com, const ReplyHandler& onReply) {
    int event = 0;
    try {
        event = com.comm.GetCommEvent();
    } catch (const CCommError&) {
        return false;
    }
    if (event != CMSComm::comEvReceive)
        return false;
    return Receive(com, com.Read(), onReply);
}

bool CReceivePath::Receive(CCom& com, const std::string& text, const ReplyHandler& onReply) {
    receiveBuffer += text;
    bool completed = false;
    while (CutReply(com)) {
        completed = true;
        if (onReply)
            onReply();
    }
    // No complete reply is left, so the cut can only drop noise or the
    // oldest part of an overlong unfinished one.
    if (receiveBuffer.size() > kMaxBuffer)
        receiveBuffer.erase(0, receiveBuffer.size() - kMaxBuffer);
    return completed;
}

bool CReceivePath::CutReply(CCom& com) {
    std::size_t c = receiveBuffer.find(kPrompt);
    // A prompt with nothing before it ends no reply; dropping its CR makes
    // the next prompt findable and keeps the rest of the buffer.
    while (c == 0) {
        receiveBuffer.erase(0, 1);
        c = receiveBuffer.find(kPrompt);
    }
    if (c == std::string::npos)
        return false;
    com.ResetStatus();
    const std::string reply = receiveBuffer.substr(0, c);
    receiveBuffer.erase(0, c + 1);
    com.unitStatus = ParseReply(reply);
    com.replyComplete = true;
    return true;
}

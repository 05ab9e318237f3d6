#include "ReceivePath.h"

#include <utility>

namespace {

// Nothing but line ends, blanks and what prompts leave: no reply.
bool Bare(std::string_view text) {
    constexpr std::string_view promptName = CReceivePath::kPrompt.substr(2);
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, promptName.size()) == promptName) {
            i += promptName.size();
            continue;
        }
        const char c = text[i++];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            return false;
    }
    return true;
}

// A reply's first line; what lies before it in front of a cut is noise.
constexpr std::string_view kFirstKeyword = "Unit";

} // namespace

std::vector<UnitStatus> CReceivePath::Receive(const std::string& text) {
    receiveBuffer += text;
    std::vector<UnitStatus> completed;
    // Replies are cut by moving a mark; the buffer is shortened once, so a
    // read bringing many replies costs no more than one bringing one.
    std::size_t start = 0;
    UnitStatus record;
    for (Cut cut; (cut = CutReply(start, record)) != Cut::None;)
        if (cut == Cut::Reply)
            completed.push_back(std::move(record));
    receiveBuffer.erase(0, start);
    // No complete reply is left, so the cut can only drop noise or the
    // oldest part of an overlong unfinished one.
    if (receiveBuffer.size() > kMaxBuffer) {
        receiveBuffer.erase(0, receiveBuffer.size() - kMaxBuffer);
        headDropped = true;
    }
    return completed;
}

void CReceivePath::Clear() {
    receiveBuffer.clear();
    headDropped = false;
}

CReceivePath::Cut CReceivePath::CutReply(std::size_t& start, UnitStatus& out) {
    std::size_t c = receiveBuffer.find(kPrompt, start);
    // A prompt with nothing before it ends no reply; dropping its CR makes
    // the next prompt findable and keeps the rest of the buffer.
    while (c == start) {
        ++start;
        c = receiveBuffer.find(kPrompt, start);
    }
    if (c == std::string::npos)
        return Cut::None;
    std::string_view reply = std::string_view(receiveBuffer).substr(start, c - start);
    start = c + 1;
    const bool headless = std::exchange(headDropped, false);
    if (Bare(reply))
        return Cut::Skipped;
    if (headless) {
        // Only the reply's own first line shows that the cut took noise
        // before it and nothing of the reply: without it, the rest would
        // read as a reply whose lines lend their values to the wrong fields.
        const std::size_t first = reply.find(kFirstKeyword);
        if (first == std::string_view::npos)
            return Cut::Skipped;
        reply.remove_prefix(first);
    }
    out = ParseReply(reply);
    return Cut::Reply;
}

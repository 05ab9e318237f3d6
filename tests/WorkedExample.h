#pragma once

#include <string>

// The reference DIAG reply: keyword lines padded to 20 columns, CR LF line
// ends, an empty line, then the prompt.
inline std::string WorkedExampleReply() {
    auto line = [](std::string keyword, const std::string& value) {
        keyword.resize(20, ' ');
        return keyword + value + "\r\n";
    };
    return line("Unit", "TYPE-1") + line("Serial Number", "123456") +
           line("Software Version", "1.2.3") + line("Article Number", "1234-5678") +
           line("Uptime", "86400") + line("DIP-Settings", "10010000 00000011 ") +
           line("CO/CPE", "CPE") + line("DSL Link State", "Up") + line("DSL Data Rate", "5760") +
           line("DSL Noise Margin", "12.5 dB") + line("DSL Negotiations", "3") +
           line("DSL Link Uptime", "3600") + line("ETH Speed", "1") + line("ETH Duplex", "1") +
           line("ETH Link Status", "1 ") + line("LFF Enabled", "1") + line("LFF Active", "0") +
           "\r\n";
}

inline std::string WorkedExampleWithPrompt() {
    return WorkedExampleReply() + "\r\nVKR>";
}

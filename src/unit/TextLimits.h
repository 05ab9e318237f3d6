#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A unit's field is tens of characters. Anything much longer is noise on the
// line or a hostile peer, and kept whole it would go into every tick, every
// log line and every page: texts from a unit or a recording are kept up to
// this many characters.
constexpr int kUnitTextLimit = 256;

// Ends a text that was cut: plain ASCII, as the fields are shown byte for byte.
inline constexpr std::string_view kCutMark = "[...]";

// `text` when it fits in `limit` characters; otherwise its head and the cut
// mark, `limit` characters in all.
inline std::string LimitedText(std::string_view text,
                               std::size_t limit = static_cast<std::size_t>(kUnitTextLimit)) {
    if (text.size() <= limit)
        return std::string(text);
    const std::size_t head = limit > kCutMark.size() ? limit - kCutMark.size() : 0;
    return std::string(text.substr(0, head)) + std::string(kCutMark.substr(0, limit - head));
}

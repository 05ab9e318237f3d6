#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// How much of one text field we take from a unit, or from a recording that
// says a unit sent it. A unit's fields are tens of characters; anything much
// longer is noise on the line, a faulty unit or a hostile file, and kept whole
// it would go into every tick, every log line, every page and every reader's
// memory. Such a text is cut here and marked.
inline constexpr int kUnitTextLimit = 256;

// Ends a text cut in the unit's own bytes: plain ASCII, as the fields are
// shown byte for byte (Latin-1 has no ellipsis).
inline constexpr std::string_view kCutMarkLatin1 = "[...]";
// Ends a cut text of our own (a port's name, an event's words): Unicode.
inline constexpr char16_t kCutMark = u'\u2026';

// `text` when it fits in `limit` characters; otherwise its head and the cut
// mark, `limit` characters in all.
inline std::string LimitedText(std::string_view text,
                               std::size_t limit = static_cast<std::size_t>(kUnitTextLimit)) {
    if (text.size() <= limit)
        return std::string(text);
    const std::size_t head = limit > kCutMarkLatin1.size() ? limit - kCutMarkLatin1.size() : 0;
    return std::string(text.substr(0, head)) + std::string(kCutMarkLatin1.substr(0, limit - head));
}

// Whether `text` is one LimitedText cut.
inline bool WasCut(std::string_view text) {
    return text.size() == static_cast<std::size_t>(kUnitTextLimit) &&
           text.substr(text.size() - kCutMarkLatin1.size()) == kCutMarkLatin1;
}

// `text` unchanged when it holds at most kUnitTextLimit characters; else its
// first kUnitTextLimit characters and kCutMark. `*cut` (if given) is set true
// when the text was cut and left alone otherwise.
QString CutUnitText(QString text, bool* cut = nullptr);

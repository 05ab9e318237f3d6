#pragma once

#include <QString>

#include <string>

// How much of one text field we take from a unit, or from a recording that
// says a unit sent it. A unit's fields are tens of characters; a longer text
// is cut here and marked, so that a faulty unit or a hostile file cannot make
// a reader hold, lay out or print megabytes.
inline constexpr int kUnitTextLimit = 256;

// The mark that ends a cut text: "…" where the text is Unicode, "..." where
// it is kept in the unit's own bytes (Latin-1 has no ellipsis).
inline constexpr char16_t kCutMark = u'\u2026';
inline constexpr const char* kCutMarkLatin1 = "...";

// `text` unchanged when it holds at most kUnitTextLimit characters; else its
// first kUnitTextLimit characters and kCutMark. `*cut` (if given) is set true
// when the text was cut and left alone otherwise.
QString CutUnitText(QString text, bool* cut = nullptr);

// The same for a text in the unit's bytes, marked with kCutMarkLatin1.
std::string CutUnitBytes(std::string bytes, bool* cut = nullptr);

#pragma once

#include <QRect>

// Layouts are given in dialog units of the 8-point dialog font; at 96 DPI its
// base units are 6 x 13 pixels. Each coordinate maps on its own, so a
// rectangle's pixel size follows from its mapped edges.
namespace du {

constexpr int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

constexpr int X(int x) { return MulDiv(x, 6, 4); }
constexpr int Y(int y) { return MulDiv(y, 13, 8); }

inline QRect Rect(int x, int y, int w, int h) {
    const int left = X(x), top = Y(y);
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

} // namespace du

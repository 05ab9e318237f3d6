#pragma once

#include <QRect>

// Layouts are given in dialog units of the 8-point dialog font; at 96 DPI its
// base units are 6 x 13 pixels. Position and size map each on their own, as
// a dialog template's controls are created.
namespace du {

constexpr int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

constexpr int X(int x) {
    return MulDiv(x, 6, 4);
}
constexpr int Y(int y) {
    return MulDiv(y, 13, 8);
}

inline QRect Rect(int x, int y, int w, int h) {
    return QRect(X(x), Y(y), X(w), Y(h));
}

} // namespace du

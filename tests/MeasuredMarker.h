#pragma once

#include "CTabCalculator.h"

#include <QImage>
#include <QPoint>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

// The measured rate's diamond on the calculator's plot: the middle of its
// pixels, nothing when none is drawn.
inline std::optional<QPoint> MeasuredAt(const QImage& image) {
    int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == CTabCalculator::kMeasured) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    if (minX == INT_MAX)
        return std::nullopt;
    return QPoint((minX + maxX) / 2, (minY + maxY) / 2);
}

inline void ExpectWithinOnePixel(std::optional<QPoint> at, QPoint expected) {
    ASSERT_TRUE(at.has_value());
    EXPECT_LE(std::abs(at->x() - expected.x()), 1) << at->x() << " for " << expected.x();
    EXPECT_LE(std::abs(at->y() - expected.y()), 1) << at->y() << " for " << expected.y();
}

// The calculator's base view for the first cable: 9000 m over 333 columns
// and 16000 kbit/s over 200 rows, from the plot's corner at (70, 210).
inline int BaseViewRow(float rate) {
    return 210 - int(rate / 80.0f);
}
inline constexpr int kBaseViewColumn3000 = 70 + 111; // the blue cross's column for 3000 m

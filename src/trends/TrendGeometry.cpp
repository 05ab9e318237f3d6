/*
 * Turns trend histories into plot pixels and grid positions. The Levels functions map raw samples
 * onto the fixed 0 ... 50 scale, Indexes numbers them, and CalcPoints scales both onto a w x h
 * image with the newest sample at the right. SplitAtBreaks then cuts the points into runs so that
 * no line crosses a link-down gap.
 */
#include "TrendGeometry.h"

#include "LeadingInt.h"

#include <algorithm>
#include <cmath>

namespace trend {

namespace {

// A coordinate as a pixel, kept within a few plot sizes of the area: far
// enough out that a line to it leaves the area as a line to the true point
// would (to well under a pixel), near enough to be an int. A sample of
// -2^31 dB is below the plot, not wrapped to its top.
int Pixel(double coordinate, int size) {
    // A size of 0 or less counts as 1, so reach is always at least 16.
    const double reach = 16.0 * std::max(size, 1);
    // std::clamp gives no defined place to NaN, so it goes to +reach.
    if (std::isnan(coordinate))
        return static_cast<int>(reach);
    return static_cast<int>(std::clamp(coordinate, -reach, double(size) + reach));
}

} // namespace

std::vector<QPoint> CalcPoints(const std::vector<float>& xValues, const std::vector<float>& yValues,
                               int w, int h) {
    const std::size_t n = std::min(xValues.size(), yValues.size());
    const float yScale = (kYSpan - 0.0f) / static_cast<float>(h);
    const float xScale = (kXSpan - 0.0f) / static_cast<float>(w);
    // Right-aligns the samples: with n = 100 the offset is 200, so sample 0 lands at x unit 200
    // and the newest at 299.
    const float offset = kXSpan - static_cast<float>(n);
    std::vector<QPoint> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = Pixel((double(xValues[i]) + double(offset)) / double(xScale), w);
        // The y axis is flipped: with h = 142, level 0 maps to 142, 50 maps to 0, and 25 maps to
        // 71.
        const int y = Pixel(double(h) - (double(yValues[i]) - 0.0) / double(yScale), h);
        points.emplace_back(x, y);
    }
    return points;
}

std::vector<float> Indexes(std::size_t n) {
    std::vector<float> xs(n);
    for (std::size_t i = 0; i < n; ++i)
        xs[i] = static_cast<float>(i);
    return xs;
}

namespace {

template <typename F> std::vector<float> Map(const std::vector<std::int32_t>& history, F f) {
    std::vector<float> ys;
    ys.reserve(history.size());
    for (std::int32_t v : history)
        ys.push_back(static_cast<float>(f(v)));
    return ys;
}

} // namespace

std::vector<std::vector<QPoint>> SplitAtBreaks(const std::vector<QPoint>& points,
                                               const std::vector<std::size_t>& breaks) {
    std::vector<std::vector<QPoint>> runs(1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A break at 0 never cuts; a break listed twice cuts only once.
        const bool cut = i > 0 && std::find(breaks.begin(), breaks.end(), i) != breaks.end();
        if (cut && !runs.back().empty())
            runs.emplace_back();
        runs.back().push_back(points[i]);
    }
    if (runs.back().empty())
        runs.pop_back();
    return runs;
}

std::vector<float> SnmLevels(const std::vector<std::int32_t>& h) {
    // Widened to 64 bits so extreme samples cannot overflow: -15 gives 0 and 35 gives 50.
    return Map(h, [](std::int32_t v) { return std::int64_t{v} + 15; });
}

std::vector<float> EthLevels(const std::vector<std::int32_t>& h) {
    // 1 (up) gives 45 and 0 (down) gives 35.
    return Map(h, [](std::int32_t v) { return 10 * std::int64_t{v} + 35; });
}

std::vector<float> LffLevels(const std::vector<std::int32_t>& h) {
    // 0 gives 25, 1 gives 15 and 2 gives 5.
    return Map(h, [](std::int32_t v) { return 25 - 10 * std::int64_t{v}; });
}

std::vector<int> VerticalGridX(int w) {
    std::vector<int> xs;
    for (int i = 1; i <= 9; ++i)
        xs.push_back(static_cast<int>(i * (w / 10.0)));
    return xs;
}

std::vector<int> SnmGridY(int h) {
    std::vector<int> ys;
    for (int i = 1; i <= 9; ++i)
        ys.push_back(static_cast<int>(h - i * (h / 10.0)));
    return ys;
}

std::vector<int> EthGridY(int h) {
    std::vector<int> ys;
    // With h = 142, i = 2 gives 142 - 14.2 = 127.8, which is truncated to 127.
    for (int i : {2, 6, 10, 14, 18})
        ys.push_back(static_cast<int>(h - i * (h / 20.0)));
    return ys;
}

std::uint32_t SampleRateDivisor(const std::string& item) {
    std::int64_t v = LeadingInt(item);
    // Text with no number and "0 sec" both give 0.
    if (v == 0)
        return 0;
    if (item.find("min") != std::string::npos)
        v *= 60;
    return static_cast<std::uint32_t>(v);
}

} // namespace trend

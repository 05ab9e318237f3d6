/*
 * Provides stateless geometry and label maths for the reach plot. It places the plot area inside
 * the control, spaces the grid lines, ticks and labels, and works out the next Axis view from a
 * zoom drag. Label texts are first formatted with two decimals, then all cut to one decimal count
 * chosen from the whole set. Pixel positions come from a Box, and value ranges from an Axis in km
 * and Mb/s.
 */
#include "CalcGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calcgraph {

Box Box::Normalised() const {
    // Swaps edges so left ≤ right and top ≤ bottom: {50, 40, 10, 20} becomes {10, 20, 50, 40}.
    return {std::min(left, right), std::min(top, bottom), std::max(left, right),
            std::max(top, bottom)};
}

Box PlotArea(int controlWidth, int controlHeight) {
    // Margins of 70 on the left, 10 on top, 20 on the right and 34 below leave room for the labels
    // and titles.
    return {70, 10, controlWidth - 20, controlHeight - 34};
}

float Round2(float a) {
    // Rounds half up to hundredths: 0.125 becomes 0.13, and -0.125 becomes -0.12.
    return std::floor(a * 100.0f + 0.5f) / 100.0f;
}

namespace {

std::string Format2(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", 2, static_cast<double>(value));
    return buffer;
}

AxisLabels Cut(std::vector<std::string> formatted) {
    AxisLabels labels;
    labels.decimals = DecimalCount(formatted);
    for (const std::string& text : formatted)
        labels.texts.push_back(CutLabel(text, labels.decimals));
    return labels;
}

} // namespace

// Reads the two trailing digits written by Format2. Any non-zero last digit makes the count 2 for
// good; otherwise any non-zero first decimal makes it 1. For example, {"0.00", "0.50"} gives 1,
// and adding "0.25" gives 2.
int DecimalCount(const std::vector<std::string>& formatted) {
    int count = 0;
    for (const std::string& text : formatted) {
        if (text.size() < 2)
            continue;
        if (text[text.size() - 2] != '0' && count != 2)
            count = 1;
        if (text.back() != '0')
            count = 2;
    }
    return count;
}

std::string CutLabel(const std::string& text, int decimals) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos)
        return text;
    // With 2 decimals, texts of up to 4 characters stay whole and longer ones are cut to one
    // decimal ("12.25" becomes "12.2"); with 1, "0.50" becomes "0.5"; otherwise "1.00" becomes
    // "1".
    switch (decimals) {
    case 2:
        return text.size() <= 4 ? text : text.substr(0, point + 2);
    case 1:
        return text.substr(0, point + 2);
    default:
        return text.substr(0, point);
    }
}

AxisLabels DistanceLabels(const Axis& v) {
    std::vector<std::string> formatted;
    // Eleven labels span the ten columns from min to max.
    for (int i = 0; i <= 10; ++i) {
        const float value = v.distMin + static_cast<float>(i) * (v.distMax - v.distMin) / 10.0f;
        formatted.push_back(Format2(value));
    }
    return Cut(formatted);
}

AxisLabels RateLabels(const Axis& v) {
    std::vector<std::string> formatted;
    // Nine labels go top to bottom, from max down to min in eighths.
    for (int j = 0; j <= 8; ++j) {
        const float value = v.rateMax - static_cast<float>(j) * (v.rateMax - v.rateMin) * 0.125f;
        formatted.push_back(Format2(value));
    }
    return Cut(formatted);
}

std::vector<int> VerticalGridX(const Box& p) {
    std::vector<int> xs;
    for (int k = 1; k <= 9; ++k)
        xs.push_back(p.left + static_cast<int>(p.Width() / 10.0 * k));
    return xs;
}

std::vector<int> HorizontalGridY(const Box& p) {
    std::vector<int> ys;
    for (int k = 1; k <= 7; ++k)
        ys.push_back(p.top + static_cast<int>(p.Height() * 0.125 * k));
    return ys;
}

namespace {

std::vector<Tick> Ticks(int span, int count, int origin) {
    std::vector<Tick> ticks;
    for (int k = 0; k <= count; ++k) {
        // The last tick is pulled in one pixel so it stays inside: a span of 410 in 50 steps ends
        // at 409. Every fifth tick is long.
        int d = static_cast<int>(span / static_cast<double>(count) * k);
        if (k == count)
            d -= 1;
        ticks.push_back({origin + d, k % 5 == 0 ? 6 : 3});
    }
    return ticks;
}

} // namespace

std::vector<Tick> BottomTicks(const Box& p) {
    return Ticks(p.Width(), 50, p.left);
}

std::vector<Tick> LeftTicks(const Box& p) {
    return Ticks(p.Height(), 40, p.top);
}

int DistanceLabelX(const Box& p, int i) {
    return static_cast<int>(p.Width() / 10.0 * i + p.left + 1);
}

int RateLabelY(const Box& p, int j) {
    return 3 + static_cast<int>(p.Height() * 0.125 * j);
}

int RateTitleX(const Box& p, const AxisLabels& rateLabels) {
    const int chars = rateLabels.texts.empty() ? 0 : static_cast<int>(rateLabels.texts[0].size());
    // For example, a 4-character first label with left = 70 gives 70 − 30 − 28 = 12.
    return p.left - 30 - 7 * chars;
}

std::optional<Axis> ZoomStep(const Axis& current, const Box& drag, const Box& p) {
    const Box r = drag.Normalised();
    const float rs = Round2(current.rateMax - current.rateMin);
    const float ds = Round2(current.distMax - current.distMin);
    const float limit = 0.1f;
    // The zoom is refused when neither rounded span exceeds 0.1.
    if (!(ds > limit) && !(rs > limit))
        return std::nullopt;
    const float W = static_cast<float>(p.Width());
    const float H = static_cast<float>(p.Height());
    Axis next;
    // y grows downward, so the drag's top gives rateMax. For example, with spans 10 and 8, p =
    // {70, 10, 480, 266} and the drag {111, 42, 275, 138}, the result is dist 1.02–5.0 and rate
    // 4.03–7.0.
    next.rateMax = current.rateMin + static_cast<float>(p.bottom - r.top) * rs / H;
    next.rateMin = current.rateMin + static_cast<float>(p.bottom - r.bottom + 1) * rs / H;
    next.distMax = current.distMin + static_cast<float>(r.right - p.left) * ds / W;
    next.distMin = current.distMin + static_cast<float>(r.left - p.left + 1) * ds / W;
    // A span of 0.1 or less is widened to fixed minimums.
    if (!(next.distMax - next.distMin > limit))
        next.distMax = next.distMin + 0.099999994f;
    if (!(next.rateMax - next.rateMin > limit))
        next.rateMax = next.rateMin + 0.08f;
    next.rateMin = Round2(next.rateMin);
    next.rateMax = Round2(next.rateMax);
    next.distMin = Round2(next.distMin);
    next.distMax = Round2(next.distMax);
    return next;
}

} // namespace calcgraph

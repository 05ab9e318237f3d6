#pragma once

#include <QPoint>
#include <cstdint>
#include <string>
#include <vector>

// The geometry of both trend plots: a fixed axis of 300 samples across and
// 50 units up, the newest sample at the right.
namespace trend {

inline constexpr float kXSpan = 300.0f;
inline constexpr float kYSpan = 50.0f;

// Maps n samples (x values, y values) into a graph area of w x h pixels.
// Not clamped to the area: values outside 0 ... 50 land outside it, but no
// point lies more than 16 plot sizes beyond its edge (a line to it leaves the
// area where a line to the true point would).
std::vector<QPoint> CalcPoints(const std::vector<float>& xValues, const std::vector<float>& yValues,
                               int w, int h);

// The trace cut into runs drawn apart: a break at i lies between points i-1
// and i (the link was down there), so no line joins them. Breaks at 0, at the
// end or beyond cut nothing.
std::vector<std::vector<QPoint>> SplitAtBreaks(const std::vector<QPoint>& points,
                                               const std::vector<std::size_t>& breaks);

// Noise margin to the scale -15 ... 35.
std::vector<float> SnmLevels(const std::vector<std::int32_t>& history);
// Ethernet up 45, down 35; LFF ok 25, local 15, remote 5.
std::vector<float> EthLevels(const std::vector<std::int32_t>& history);
std::vector<float> LffLevels(const std::vector<std::int32_t>& history);
std::vector<float> Indexes(std::size_t n);

std::vector<int> VerticalGridX(int w);
std::vector<int> SnmGridY(int h);
std::vector<int> EthGridY(int h);

// The divisor a sample-rate item sets: its leading number, times 60 for
// minutes; 0 when the text has no number.
std::uint32_t SampleRateDivisor(const std::string& item);

} // namespace trend

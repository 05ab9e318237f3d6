#pragma once

#include <optional>
#include <string>
#include <vector>

// The arithmetic of the calculator graph: views, labels, grid and zoom.
namespace calcgraph {

// One view: rates in Mb/s, distances in km.
struct Axis {
    float rateMin;
    float rateMax;
    float distMin;
    float distMax;
    bool operator==(const Axis&) const = default;
};

inline constexpr Axis kBaseView{0.0f, 16.0f, 0.0f, 9.0f};

// A rectangle by its edges; for the plot area right and bottom lie just
// outside the plot, for a drag rectangle they are the pointer's own pixel.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    bool Empty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    Box Normalised() const;
    bool operator==(const Box&) const = default;
};

// The graph control's client rectangle inset 70, 10, 20, 34.
Box PlotArea(int controlWidth, int controlHeight);

// floor(a * 100 + 0.5) / 100 in single precision.
float Round2(float a);

// Labels of one axis, already cut to their common decimal count.
struct AxisLabels {
    std::vector<std::string> texts;
    int decimals = 0;
};
AxisLabels DistanceLabels(const Axis& view);
AxisLabels RateLabels(const Axis& view);
// The decimal count of "%.2f" texts and the cut of one text to it.
int DecimalCount(const std::vector<std::string>& formatted);
std::string CutLabel(const std::string& formatted, int decimals);

// Where the grid lines and ticks fall, in control pixels.
std::vector<int> VerticalGridX(const Box& plot);
std::vector<int> HorizontalGridY(const Box& plot);
struct Tick {
    int at;
    int length;
};
std::vector<Tick> BottomTicks(const Box& plot); // x positions
std::vector<Tick> LeftTicks(const Box& plot);   // y positions
int DistanceLabelX(const Box& plot, int i);
int RateLabelY(const Box& plot, int j);
int RateTitleX(const Box& plot, const AxisLabels& rateLabels);

// The view a finished drag asks for; nothing when the zoom limit is reached.
std::optional<Axis> ZoomStep(const Axis& current, const Box& dragRect, const Box& plot);

} // namespace calcgraph

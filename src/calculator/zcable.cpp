/*
 * Holds six cable records. For each of three environments, a record has a full-rate length, a
 * zero-rate length and a degree-7 polynomial giving kbit/s over metres between the two. Every
 * zcable copies the table into its own vector on construction. Selected picks the record for the
 * current cable index, copying it into workRecord, and throws when the index is outside the table.
 * GetDataRate evaluates the curve, GetReach inverts it by stepping down one metre at a time, and
 * CalcCurve samples it into plot pixels with a cross marker.
 */
#include "zcable.h"

#include <cstring>
#include <stdexcept>

namespace {

// One row per cable, environments 0 No noise, 1 Light noise, 2 Medium noise.
const zcable::stCable kTable[] = {
    {0,
     "PE 0.35mm~AWG27",
     0,
     0,
     10.0f,
     {758, 731, 725},
     {6846, 7093, 6067},
     {0, 0, 0},
     {2.6098e-18f, 2.919e-18f, 0},
     {-6.7808e-14f, -7.889e-14f, 0},
     {7.0771e-10f, 8.5032e-10f, 7.2581e-11f},
     {-3.8411e-06f, -4.7089e-06f, -1.3499e-06f},
     {0.012037f, 0.014672f, 0.0091927f},
     {-23.821f, -27.428f, -27.352f},
     {27900, 29115, 30789}},
    {1,
     "PE 0.40mm~AWG26",
     0,
     0,
     10.0f,
     {882, 860, 861},
     {7866, 8323, 7109},
     {0, 0, 0},
     {1.2204e-18f, 1.2529e-18f, 0},
     {-3.6105e-14f, -3.904e-14f, 0},
     {4.2835e-10f, 4.851e-10f, 3.9282e-11f},
     {-2.6361e-06f, -3.0952e-06f, -8.5449e-07f},
     {0.0093366f, 0.011102f, 0.0068063f},
     {-20.895f, -23.9f, -23.687f},
     {28031, 29367, 31172}},
    {2,
     "PE 0.50mm~AWG24",
     0,
     0,
     20.0f,
     {1284, 1255, 1254},
     {11400, 11946, 10590},
     {0, 0, 0},
     {1.3883e-19f, 1.3452e-19f, 0},
     {-5.9287e-15f, -6.0728e-15f, 0},
     {1.0147e-10f, 1.094e-10f, 7.2372e-12f},
     {-8.9982e-07f, -1.0125e-06f, -2.3744e-07f},
     {0.0045803f, 0.0052704f, 0.0028581f},
     {-14.677f, -16.477f, -15.072f},
     {28242, 29428, 30153}},
    {3,
     "PE 0.60mm~AWG23",
     0,
     0,
     20.0f,
     {1717, 1682, 1677},
     {15216, 16090, 14746},
     {0, 0, 0},
     {2.4142e-20f, 2.2525e-20f, 0},
     {-1.3801e-15f, -1.3635e-15f, 0},
     {3.1621e-11f, 3.2942e-11f, 1.8944e-12f},
     {-3.7536e-07f, -4.0923e-07f, -8.6079e-08f},
     {0.0025575f, 0.0028652f, 0.0014364f},
     {-10.968f, -12.097f, -10.519f},
     {28241, 29242, 29290}},
    {4,
     "PE 0.80mm~AWG20",
     0,
     0,
     30.0f,
     {2770, 2711, 2791},
     {25373, 24984, 25740},
     {0, 0, 0},
     {0, 0, 0},
     {0, 0, 0},
     {9.1235e-14f, 1.1633e-13f, 1.4561e-13f},
     {-7.2349e-09f, -8.8349e-09f, -1.2252e-08f},
     {0.00022686f, 0.00026129f, 0.00037907f},
     {-3.5096f, -3.7786f, -5.1738f},
     {23431, 23796, 27049}},
    {5,
     "PE 1.40mm~AWG15",
     0,
     0,
     70.0f,
     {7030, 6897, 6685},
     {67669, 64772, 57093},
     {-3.6316e-28f, -4.2471e-28f, 0},
     {9.8572e-23f, 1.1253e-22f, 0},
     {-1.1049e-17f, -1.2312e-17f, 5.8007e-20f},
     {6.5959e-13f, 7.1783e-13f, -4.867e-15f},
     {-2.2577e-08f, -2.4038e-08f, -3.1726e-10f},
     {0.00044922f, 0.00046918f, 4.8495e-05f},
     {-5.2547f, -5.394f, -1.8986f},
     {36455, 36630, 25932}},
};

} // namespace

zcable::zcable() {
    // Each instance gets its own copy of the whole table.
    for (const stCable& record : kTable)
        cables.push_back(record);
}

const char* zcable::GetEnvironmentName(int index) {
    static const char* const names[] = {"No noise", "Light noise", "Medium noise"};
    // Indices outside 0 to 2 get a fallback text instead of reading past the array.
    return index >= 0 && index < 3 ? names[index] : "NoNoise";
}

const char* zcable::GetModeName(int index) {
    static const char* const names[] = {"Normal", "High speed", "Reliable"};
    return index >= 0 && index < 3 ? names[index] : "Normal";
}

const char* zcable::GetCableName(int index) const {
    if (index < 0)
        throw std::invalid_argument("negative cable index");
    if (index >= GetCableCount())
        return nullptr;
    return cables[static_cast<std::size_t>(index)].name;
}

const zcable::stCable& zcable::Selected() {
    if (cableIndex < 0 || cableIndex >= GetCableCount())
        throw std::invalid_argument("cable index outside the table");
    // Copies the record into workRecord on every call and returns a reference to that copy.
    workRecord = cables[static_cast<std::size_t>(cableIndex)];
    return workRecord;
}

float zcable::GetAxisMaxKm() {
    return Selected().axisMaxKm;
}

void zcable::CopySettings(const zcable& other) {
    if (&other == this)
        return;
    // Only environment and cable are taken over; mode stays as it was.
    environment = other.environment;
    cableIndex = other.cableIndex;
}

namespace {

// The rate polynomial between the two clamps. The powers are exactly those of
// repeated squaring (x^3 = x*x^2, x^5 = x*x^4, x^6 = x^2*x^4, x^7 = x^3*x^4),
// formed once each; products and sum in double, one rounding at the end.
float Polynomial(const zcable::stCable& c, int e, float x) {
    const float x2 = x * x;
    const float x4 = x2 * x2;
    const float x3 = x * x2;
    const float x5 = x * x4;
    const float x6 = x2 * x4;
    const float x7 = x3 * x4;
    const double sum = double(c.coef7[e]) * x7 + double(c.coef6[e]) * x6 + double(c.coef5[e]) * x5 +
                       double(c.coef4[e]) * x4 + double(c.coef3[e]) * x3 + double(c.coef2[e]) * x2 +
                       double(c.coef1[e]) * x + double(c.coef0[e]);
    return static_cast<float>(sum);
}

float RateOf(const zcable::stCable& c, int e, float x) {
    // Up to and including the full-rate length the result is the maximum, and from the zero-rate
    // length on it is 0; the polynomial is used only strictly between them.
    if (x <= c.fullRateLength[e])
        return zcable::GetMaxDataRate();
    if (x >= c.zeroRateLength[e])
        return 0.0f;
    return Polynomial(c, e, x);
}

} // namespace

float zcable::GetDataRate(float x) {
    return RateOf(Selected(), environment, x);
}

float zcable::GetReach(float v) {
    const stCable& c = Selected();
    const int e = environment;
    // A rate at or above the maximum maps to the full-rate length, and 0 or less maps to the
    // zero-rate length.
    if (v >= GetMaxDataRate())
        return c.fullRateLength[e];
    if (v <= 0.0f)
        return c.zeroRateLength[e];
    // The search starts at the zero-rate length and steps down 1 m until the rate reaches v or the
    // length reaches 0. With a zero-rate length of 6846, 6845 is tried first.
    float length = c.zeroRateLength[e];
    for (;;) {
        length = length - 1.0f;
        if (length <= 0.0f || RateOf(c, e, length) >= v)
            return length;
    }
}

void zcable::CalcCurve(int W, int H, int left, int top, float x0, float x1, float y0, float y1,
                       std::vector<QPoint>& curvePoints, float enteredLength, float enteredRate,
                       std::vector<QPoint>& markerPoints) {
    const float dx = (x1 - x0) / static_cast<float>(W);
    const float dy = (y1 - y0) / static_cast<float>(H);
    float x = x0;
    int px = 0, py = 0, mx = 0, my = 0;
    bool stopped = false, marked = false;
    for (int i = 0; i < W; ++i) {
        const float r = GetDataRate(x);
        // A negative sample ends the curve: no later sample is drawn, even if the polynomial rises
        // again.
        if (r < 0.0f)
            stopped = true;
        else if (!stopped) {
            const int k = static_cast<int>((r - y0) / dy);
            const int o = H - k;
            // The first sample is not drawn directly. It is only remembered as the start point,
            // pushed when the first in-plot sample is added.
            if (i == 0) {
                px = 0;
                py = o;
            } else if (o >= H) {
                px = i;
                py = H - 1;
            } else if (o <= 0) {
                px = i;
                py = 0;
            } else {
                if (curvePoints.empty())
                    curvePoints.emplace_back(left + px, top + py);
                curvePoints.emplace_back(left + i, top + o);
                // The marker goes on the first drawn sample whose x has reached the entered
                // length, only when the entered rate is below the view's top, and only once.
                if (enteredLength <= x && enteredRate < y1 && !marked) {
                    markerPoints.emplace_back(left + i, top + o);
                    mx = left + i;
                    my = top + o;
                    marked = true;
                }
            }
        }
        x = x + dx;
    }
    if (markerPoints.empty())
        return;
    // The cross extends up to 10 pixels each way, vertical arm first, then horizontal, skipping
    // pixels on or beyond the plot's edges; at s = 0 the centre is appended again.
    for (int s = 0; s <= 10; ++s) {
        if (my - s > top)
            markerPoints.emplace_back(mx, my - s);
        if (my + s < top + H)
            markerPoints.emplace_back(mx, my + s);
    }
    for (int s = 0; s <= 10; ++s) {
        if (mx - s > left)
            markerPoints.emplace_back(mx - s, my);
        if (mx + s < left + W)
            markerPoints.emplace_back(mx + s, my);
    }
}

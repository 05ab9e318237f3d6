#pragma once

#include <QPoint>
#include <cstdint>
#include <vector>

// The reach data of the DSL link for six cable types in three noise
// environments, and the current choice of cable, environment and mode.
class zcable {
  public:
    static constexpr int kEnvironments = 3;

    struct stCable {
        std::int32_t id;
        char name[20];
        std::int32_t reserved1;
        std::int32_t reserved2;
        float axisMaxKm;
        float fullRateLength[kEnvironments];
        float zeroRateLength[kEnvironments];
        float coef7[kEnvironments];
        float coef6[kEnvironments];
        float coef5[kEnvironments];
        float coef4[kEnvironments];
        float coef3[kEnvironments];
        float coef2[kEnvironments];
        float coef1[kEnvironments];
        float coef0[kEnvironments];
    };

    zcable();

    int GetOptionCount() const { return 3; }
    static const char* GetEnvironmentName(int index);
    static const char* GetModeName(int index);
    int GetCableCount() const { return static_cast<int>(cables.size()); }
    // nullptr at or beyond the count; a negative index throws std::invalid_argument.
    const char* GetCableName(int index) const;
    void SetCable(int index) { cableIndex = index; }
    void SetEnvironment(int index) { environment = index; }
    // A model set to one cable and one environment, for one-off questions.
    static zcable For(int cable, int environment) {
        zcable model;
        model.SetCable(cable);
        model.SetEnvironment(environment);
        return model;
    }
    void SetMode(int index) { mode = index; }
    int Cable() const { return cableIndex; }
    int Environment() const { return environment; }
    int Mode() const { return mode; }
    // These throw std::invalid_argument when the selected cable is outside the table.
    float GetAxisMaxKm();
    static float GetMaxDataRate() { return 15304.0f; }
    void CopySettings(const zcable& other);

    // Data rate in kbit/s reachable over `length` metres.
    float GetDataRate(float length);
    // The largest whole length in metres over which `rate` kbit/s is reached.
    float GetReach(float rate);
    // Samples the rate curve over a view into plot pixels, with the cross at
    // the entered length. Only appends to the two lists.
    void CalcCurve(int width, int height, int left, int top, float distMin, float distMax,
                   float rateMin, float rateMax, std::vector<QPoint>& curvePoints,
                   float enteredLength, float enteredRate, std::vector<QPoint>& markerPoints);

    const std::vector<stCable>& Cables() const { return cables; }

  private:
    const stCable& Selected();

    stCable workRecord{};
    std::vector<stCable> cables;
    std::int32_t environment = 0;
    std::int32_t mode = 0;
    std::int32_t cableIndex = 0;
};

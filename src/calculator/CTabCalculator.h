#pragma once

#include "CalcGraph.h"
#include "LineCheck.h"
#include "PlotBuffer.h"
#include "PropertyPage.h"

#include <QImage>
#include <QPoint>
#include <optional>
#include <vector>

class CPageHost;
class CTooltipSwitch;
struct CalculatorModels;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The reach calculator page: environment and cable, length and rate fields
// that fill each other, and the zoomable rate curve.
class CTabCalculator final : public CPropertyPage {
    Q_OBJECT
  public:
    using Axis = calcgraph::Axis;

    static constexpr QRgb kGrid = 0xFF323232;
    static constexpr QRgb kCurve = 0xFFFF0000;
    static constexpr QRgb kMarker = 0xFF0000FF;
    static constexpr QRgb kFrozen = 0xFF8B8989;
    static constexpr QRgb kPlot = 0xFFFFFFFF;
    static constexpr QRgb kFrame = 0xFF000000;
    static constexpr QRgb kDrag = 0xFF0F55F0;
    static constexpr QRgb kBackground = 0xFFF0F0F0;
    static constexpr QRgb kMeasured = 0xFF00A000;
    // Half the diagonal of the measured rate's diamond, in pixels.
    static constexpr int kMeasuredRadius = 6;

    // `tooltip` is the stored setting: 1 shows the tips (read on activation).
    CTabCalculator(const int& tooltip, CPageHost& host, CalculatorModels& models,
                   QWidget* parent = nullptr);

    bool OnInitDialog() override;
    bool OnSetActive() override;

    void DrawGrid();
    void DrawAxisLabels();
    void DrawCurves();
    void FullRedraw();
    void PlotRedraw();

    void OnLengthChanged();
    void OnRateChanged();
    void OnCableChosen(int index);
    void OnEnvironmentChosen(int index);
    void OnModeChosen(int index);
    void ZoomBack();
    void ZoomZero();

    // What the connected unit measures on its DSL line (the link state and
    // rate of its reading), shown against the curve as its own marker with a
    // line of text; nothing hides both, as does a DSL link that is down.
    void SetMeasured(std::optional<UnitReading> reading);

    // For tests.
    const std::vector<Axis>& AxisStack() const { return axisStack; }
    const calcgraph::Box& PlotArea() const { return plotArea; }
    CPlotBuffer* Plot() const { return plot; }
    QLineEdit* LengthField() const { return lengthField; }
    QLineEdit* RateField() const { return rateField; }
    QComboBox* EnvironmentList() const { return environmentList; }
    QComboBox* CableList() const { return cableList; }
    QComboBox* ModeList() const { return modeList; }
    QPushButton* ZoomBackButton() const { return zoomBack; }
    QPushButton* ZoomZeroButton() const { return zoomZero; }
    QPushButton* FreezeButton() const { return freeze; }
    QPushButton* HelpButton(int index) const { return helpButtons[index]; }
    CTooltipSwitch* Tooltips() const { return toolTip; }
    QLabel* LineCheckText() const { return lineCheckText; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void Build();
    void ChooseBaseView();
    void AfterChoice();
    void EnableZoomButtons(bool on);
    QPoint ToPlot(QPoint pagePoint) const;
    void EndDrag();
    void DrawMeasured(float length);

    const int& tooltip;
    CPageHost& host;
    CalculatorModels& models;
    calcgraph::Box plotArea;
    calcgraph::Box dragRect;
    calcgraph::Box lastDragRect;
    QPoint dragStart{-1, -1};
    bool dragging = false; // the page holds the pointer
    std::vector<Axis> axisStack;
    CPlotBuffer* plot = nullptr;
    QComboBox* modeList = nullptr;
    QComboBox* environmentList = nullptr;
    QComboBox* cableList = nullptr;
    QPushButton* zoomBack = nullptr;
    QPushButton* zoomZero = nullptr;
    QPushButton* freeze = nullptr;
    QLineEdit* rateField = nullptr;
    QLineEdit* lengthField = nullptr;
    QPushButton* helpButtons[3] = {};
    CTooltipSwitch* toolTip = nullptr;
    QLabel* lineCheckText = nullptr;
    std::optional<UnitReading> measured;
};

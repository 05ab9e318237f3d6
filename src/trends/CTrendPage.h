#pragma once

#include "PlotBuffer.h"
#include "PropertyPage.h"

#include <QImage>
#include <cstdint>
#include <vector>

class CCom;
class TrendChannel;
struct UnitStatus;
enum class LogChannel;
class CPageHost;
class QCheckBox;
class QComboBox;

// What both trend pages share: the graph area, the sample-rate choice and
// the "Log to file" switch.
class CTrendPage : public CPropertyPage {
    Q_OBJECT
  public:
    static constexpr QRgb kGrid = 0xFF323232;
    static constexpr QRgb kTrace = 0xFFFF0000;
    static constexpr QRgb kWhite = 0xFFFFFFFF;
    static constexpr QRgb kBlack = 0xFF000000;

    bool OnInitDialog() override;
    // Draws the session's trend with a record the session announced.
    virtual void UpdateGraph(const UnitStatus& s) = 0;
    void OnSampleRateChanged();
    void OnLogClicked();
    // A log line could not be written: the session stopped that log; the box
    // is cleared and the user told once.
    void OnLogWriteFailed(const QString& path);

    CPlotBuffer* Plot() const { return plot; }
    QComboBox* SampleRate() const { return sampleRate; }
    QCheckBox* LogBox() const { return logBox; }
    int GraphWidth() const { return graphW; }
    int GraphHeight() const { return graphH; }

  protected:
    CTrendPage(const QString& caption, const char* group, CCom& com, CPageHost& host,
               LogChannel channel, QWidget* parent);
    TrendChannel& Channel();

    void DrawFrameAndVerticals();
    void DrawHorizontals(const std::vector<int>& ys);
    void DrawTrace(const std::vector<QPoint>& points, const std::vector<std::size_t>& breaks = {});

    virtual void DrawGrid() = 0;

    CCom& com;
    CPageHost& host;

  private:
    LogChannel channel;
    CPlotBuffer* plot = nullptr;
    QComboBox* sampleRate = nullptr;
    QCheckBox* logBox = nullptr;
    int graphW = 0;
    int graphH = 0;
};

// The signal-to-noise margin over -15 ... 35 with the latest margin text.
class CTabSNMGraph final : public CTrendPage {
    Q_OBJECT
  public:
    CTabSNMGraph(CCom& com, CPageHost& host, QWidget* parent = nullptr);
    void UpdateGraph(const UnitStatus& s) override;
    class QLineEdit* MarginField() const {
        return marginField;
    }

  protected:
    void DrawGrid() override;

  private:
    class QLineEdit* marginField = nullptr;
};

// The Ethernet link and the LFF state as step traces on five levels.
class CTabEthGraph final : public CTrendPage {
    Q_OBJECT
  public:
    static constexpr const char* kLffOff = "LFF not enabled";

    CTabEthGraph(CCom& com, CPageHost& host, QWidget* parent = nullptr);
    void UpdateGraph(const UnitStatus& s) override;

  protected:
    void DrawGrid() override;
};

#pragma once

#include "Buckets.h"
#include "HistoryModel.h"

#include <qcustomplot.h>

#include <QSharedPointer>
#include <optional>
#include <vector>

namespace history {

class TimeTicker;
class BandFill;

// What one drawing shows: the ticks (decimated here) or the buckets of a
// long range (drawn as envelopes), the shades and the events to mark.
struct ChartInput {
    TimeRange shown;
    const history::Columns* ticks = nullptr;
    std::int64_t gapMs = 2500;
    const std::vector<record::Bucket>* buckets = nullptr;
    const record::Facts* facts = nullptr;
    const std::vector<record::Event>* events = nullptr;
    std::optional<std::int64_t> selectedMs;
};

// The History window's chart: noise margin, DSL data rate and the link and
// LFF states as step lines over one time axis, events as marks. It draws what
// the model says and turns wheel turns and drags into requests; the model
// decides where the view goes.
class HistoryChart : public QCustomPlot {
    Q_OBJECT
  public:
    explicit HistoryChart(QWidget* parent = nullptr);

    // Draws the model's visible range; `selectedEvent` gets a line across
    // every panel.
    void Show(const HistoryModel& model, std::optional<std::size_t> selectedEvent);
    void Draw(const ChartInput& input);
    // Puts the time axis at `range` without drawing: what the pointer
    // points at follows the view asked for before it is drawn.
    void MoveAxis(TimeRange range);
    // The pixel columns of the time axis.
    int Columns() const;
    // Whether the last drawing was of buckets, as min-max bands.
    bool DrewBands() const { return drewBands; }

    // The time at a widget x coordinate, in ms since the epoch.
    std::int64_t TimeAt(double x) const;
    // Milliseconds per pixel of the time axis at the range last drawn.
    double MsPerPixel() const;

  signals:
    // A wheel turn of `factor` around the time under the pointer.
    void zoomRequested(qint64 anchorMs, double factor);
    // A drag: `startMs` where the view began, moved by `deltaMs`.
    void panRequested(qint64 startMs, qint64 deltaMs);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QCPAxisRect* AddPanel(int row, const QString& label);
    // Makes hidden shades until there are `count`, three a shaded stretch
    // (one a panel).
    void MakeShades(std::size_t count);
    void MakeShadesWhileIdle();
    std::size_t ShadesWanted() const;

    QCPAxisRect* noisePanel = nullptr;
    QCPAxisRect* ratePanel = nullptr;
    QCPAxisRect* statePanel = nullptr;
    QCPGraph* noise = nullptr;
    QCPGraph* rate = nullptr;
    QCPGraph* dsl = nullptr;
    QCPGraph* eth = nullptr;
    QCPGraph* lff = nullptr;
    // The upper edges of the bands a long range draws; empty for ticks.
    QCPGraph* noiseHigh = nullptr;
    QCPGraph* rateHigh = nullptr;
    QCPGraph* dslHigh = nullptr;
    QCPGraph* ethHigh = nullptr;
    QCPGraph* lffHigh = nullptr;
    bool drewBands = false;
    // The insides of the bands, a line's each, in the order of the lines.
    std::vector<BandFill*> bandFills;
    QCPGraph* faultMarks = nullptr;
    QCPGraph* otherMarks = nullptr;
    QCPItemStraightLine* selection[3] = {};
    // Where nothing was recorded, shaded in every panel.
    std::vector<QCPItemRect*> gapShades;
    bool makingShades = false;
    QSharedPointer<TimeTicker> ticker;
    TimeRange shown;
    std::optional<double> dragStartX;
    std::int64_t dragStartMs = 0;
};

} // namespace history

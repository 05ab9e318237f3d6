#include "HistoryChart.h"

#include "BucketView.h"
#include "DiagLogic.h"
#include "Envelope.h"
#include "Series.h"
#include "UnitReading.h"
#include "ValueScale.h"

#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace history {

// Axis labels from our own ladder: whole local days, hours, minutes, seconds,
// in the chart's time zone.
class TimeTicker : public QCPAxisTicker {
  public:
    int maxLabels = 8;
    QTimeZone zone = QTimeZone::systemTimeZone();

    void generate(const QCPRange& range, const QLocale&, QChar, int, QVector<double>& ticks,
                  QVector<double>* subTicks, QVector<QString>* tickLabels) override {
        const TimeRange ms{std::llround(range.lower * 1000), std::llround(range.upper * 1000)};
        ticks.clear();
        if (tickLabels)
            tickLabels->clear();
        for (const AxisLabel& label : AxisLabels(ms, maxLabels, zone)) {
            ticks.push_back(double(label.ms) / 1000);
            if (tickLabels)
                tickLabels->push_back(label.text);
        }
        if (subTicks)
            subTicks->clear();
    }
};

// The inside of a band a long range draws: a rectangle per pixel column
// from its lowest to its highest value. A polygon along both edges of a band
// that swings at every pixel costs the painter many times more.
class BandFill : public QCPLayerable {
  public:
    struct Column {
        double startS, endS, low, high; // in the panel's coordinates
    };

    BandFill(QCustomPlot* plot, QCPAxisRect* panel) : QCPLayerable(plot), panel(panel) {}

    std::vector<Column> columns;
    QColor colour;

  protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
        applyAntialiasingHint(painter, false, QCP::aeFills);
    }
    QRect clipRect() const override { return panel->rect(); }
    void draw(QCPPainter* painter) override {
        const QCPAxis* x = panel->axis(QCPAxis::atBottom);
        const QCPAxis* y = panel->axis(QCPAxis::atLeft);
        const QRect area = panel->rect();
        if (columns.empty() || area.isEmpty())
            return;
        // Painted into an image of the panel, then laid over it at once: the
        // painter blends a thousand rectangles one scanline at a time, which
        // costs a tall band many milliseconds. The image is kept for the
        // next drawing: a new one each time costs its pages afresh.
        if (image.size() != area.size())
            image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRgb pixel = qPremultiply(colour.rgba());
        for (const Column& c : columns) {
            const int left = std::max(0, int(std::lround(x->coordToPixel(c.startS))) - area.left());
            const int right = std::min(
                area.width(),
                std::max(left + 1, int(std::lround(x->coordToPixel(c.endS))) - area.left()));
            const int top = std::max(0, int(std::lround(y->coordToPixel(c.high))) - area.top());
            const int bottom =
                std::min(area.height(), std::max(top + 1, int(std::lround(y->coordToPixel(c.low))) +
                                                              1 - area.top()));
            for (int row = top; row < bottom; ++row) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
                std::fill(line + left, line + std::max(left, right), pixel);
            }
        }
        painter->drawImage(area.topLeft(), image);
    }

  private:
    QCPAxisRect* panel;
    QImage image;
};

namespace {

// The three state lines share one panel, each on its own band.
constexpr double kDslBase = 4.2, kEthBase = 2.8, kLffBase = 0, kMarkRow = 5.6;
// LFF has three levels, each a label high.
constexpr double kLffStep = 0.9;
// As the report shades them: DSL down pale yellow, the unit away pale red,
// nothing recorded grey.
QColor ShadeColour(Shade::Kind kind) {
    switch (kind) {
    case Shade::Kind::DslDown:
        return QColor(255, 240, 190);
    case Shade::Kind::Away:
        return QColor(244, 212, 212);
    case Shade::Kind::NotRecorded:
        break;
    }
    return QColor(221, 221, 221);
}

QSharedPointer<QCPGraphDataContainer> ToData(const std::vector<Point>& points, double scale,
                                             double base) {
    QVector<QCPGraphData> data;
    data.reserve(qsizetype(points.size()));
    for (const Point& p : points)
        data.push_back({p.timeMs / 1000, std::isnan(p.value) ? p.value : base + p.value * scale});
    auto container = QSharedPointer<QCPGraphDataContainer>::create();
    container->set(data, true);
    return container;
}

// The value axis of the points drawn: round bounds and ticks, and a steady
// line shown as steady.
void ScaleAxis(QCPAxis* axis, const std::vector<Point>& points, double minSpan) {
    std::optional<double> low, high;
    for (const Point& p : points)
        if (!std::isnan(p.value)) {
            low = std::min(low.value_or(p.value), p.value);
            high = std::max(high.value_or(p.value), p.value);
        }
    const ValueScale scale = RoundScale(low, high, minSpan);
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    for (const double v : scale.ticks)
        ticker->addTick(v, QString::number(v, 'f', scale.decimals));
    axis->setTicker(ticker);
    axis->setRange(scale.low, scale.high);
}

QCPGraph* AddGraph(QCPAxisRect* panel, const QColor& colour, bool steps) {
    QCPGraph* graph = new QCPGraph(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft));
    // One pixel: the painter strokes wider lines as outlines, which costs a
    // band that swings at every pixel more than the rest of a drawing.
    graph->setPen(QPen(colour, 1));
    graph->setLineStyle(steps ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
    graph->setAdaptiveSampling(false); // the points are decimated already
    return graph;
}

QCPGraph* AddMarks(QCPAxisRect* panel, const QColor& colour) {
    QCPGraph* marks = AddGraph(panel, colour, false);
    marks->setLineStyle(QCPGraph::lsNone);
    marks->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssTriangleInverted, colour, colour, 8));
    return marks;
}

} // namespace

HistoryChart::HistoryChart(QWidget* parent)
    : QCustomPlot(parent), ticker(QSharedPointer<TimeTicker>::create()) {
    setAccessibleName("History chart");
    setMinimumSize(480, 360);
    setNoAntialiasingOnDrag(true);
    // Smooth lines cost more than all the rest of a redraw of a week.
    setNotAntialiasedElements(QCP::aeAll);
    plotLayout()->clear();
    noisePanel = AddPanel(0, "Noise margin (dB)");
    ratePanel = AddPanel(1, "DSL rate (kbit/s)");
    statePanel = AddPanel(2, "Links, LFF");
    // Only the lowest panel labels the time axis; all three share its range.
    for (QCPAxisRect* panel : {noisePanel, ratePanel})
        panel->axis(QCPAxis::atBottom)->setTickLabels(false);
    auto* margins = new QCPMarginGroup(this);
    for (QCPAxisRect* panel : {noisePanel, ratePanel, statePanel})
        panel->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    plotLayout()->setRowStretchFactors({1.0, 1.0, 0.8});

    // Below the lines: made first, drawn first.
    for (QCPAxisRect* panel : {noisePanel, ratePanel, statePanel, statePanel, statePanel})
        bandFills.push_back(new BandFill(this, panel));
    noise = AddGraph(noisePanel, QColor(31, 95, 168), false);
    noise->setName("Noise margin");
    rate = AddGraph(ratePanel, QColor(120, 60, 160), false);
    rate->setName("DSL data rate");
    dsl = AddGraph(statePanel, QColor(31, 95, 168), true);
    eth = AddGraph(statePanel, QColor(46, 139, 87), true);
    lff = AddGraph(statePanel, QColor(192, 57, 43), true);
    noiseHigh = AddGraph(noisePanel, QColor(31, 95, 168), false);
    rateHigh = AddGraph(ratePanel, QColor(120, 60, 160), false);
    dslHigh = AddGraph(statePanel, QColor(31, 95, 168), false);
    ethHigh = AddGraph(statePanel, QColor(46, 139, 87), false);
    lffHigh = AddGraph(statePanel, QColor(192, 57, 43), false);
    faultMarks = AddMarks(statePanel, QColor(192, 57, 43));
    otherMarks = AddMarks(statePanel, QColor(90, 90, 90));

    // Each band says what its levels mean.
    auto states = QSharedPointer<QCPAxisTickerText>::create();
    for (const LffState state : {LffState::Ok, LffState::LocalDown, LffState::RemoteDown})
        states->addTick(kLffBase + kLffStep * int(state), QString("LFF ") + LffWord(state));
    states->addTick(kEthBase, "Ethernet down");
    states->addTick(kEthBase + 0.8, "Ethernet up");
    states->addTick(kDslBase, "DSL down");
    states->addTick(kDslBase + 0.8, "DSL up");
    states->addTick(kMarkRow, "Events");
    statePanel->axis(QCPAxis::atLeft)->setTicker(states);
    statePanel->axis(QCPAxis::atLeft)->setRange(-0.4, 6.1);

    int i = 0;
    for (QCPAxisRect* panel : {noisePanel, ratePanel, statePanel}) {
        auto* line = new QCPItemStraightLine(this);
        line->setClipAxisRect(panel);
        line->point1->setAxes(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft));
        line->point2->setAxes(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft));
        line->setPen(QPen(QColor(230, 140, 0), 2));
        line->setVisible(false);
        selection[i++] = line;
    }
}

QCPAxisRect* HistoryChart::AddPanel(int row, const QString& label) {
    auto* panel = new QCPAxisRect(this);
    plotLayout()->addElement(row, 0, panel);
    panel->axis(QCPAxis::atBottom)->setTicker(ticker);
    panel->axis(QCPAxis::atLeft)->setLabel(label);
    panel->setRangeDrag(Qt::Orientations());
    panel->setRangeZoom(Qt::Orientations());
    return panel;
}

int HistoryChart::Columns() const {
    return std::max(1, statePanel->width() > 0 ? statePanel->width() : width());
}

void HistoryChart::Show(const HistoryModel& model, std::optional<std::size_t> selectedEvent) {
    const record::Recording& recording = model.Recording();
    ChartInput input;
    input.shown = model.Visible();
    input.ticks = &model.Columns();
    input.gapMs = model.GapMs();
    input.facts = &model.Facts();
    input.events = &recording.events;
    if (selectedEvent && *selectedEvent < recording.events.size())
        input.selectedMs = recording.events[*selectedEvent].timeMs;
    Draw(input);
}

void HistoryChart::Draw(const ChartInput& input) {
    shown = input.shown;
    const int columns = Columns();
    struct Line {
        Channel channel;
        QCPGraph* low;
        QCPGraph* high;
        double scale;
        double base;
    };
    const Line lines[] = {
        {Channel::NoiseMargin, noise, noiseHigh, 1, 0},
        {Channel::DataRate, rate, rateHigh, 1, 0},
        {Channel::DslLink, dsl, dslHigh, 0.8, kDslBase},
        {Channel::EthLink, eth, ethHigh, 0.8, kEthBase},
        {Channel::Lff, lff, lffHigh, kLffStep, kLffBase},
    };
    std::vector<Point> noisePoints, ratePoints;
    drewBands = input.buckets != nullptr;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const Line& line = lines[i];
        BandFill& fill = *bandFills[i];
        fill.columns.clear();
        std::vector<Point> low, high;
        if (input.buckets) {
            // Each pixel column from the lowest to the highest value of the
            // buckets in it: a one-tick dip in a year shows at its depth.
            const std::vector<std::optional<EnvelopeColumn>> envelope =
                Envelope(SpansOf(*input.buckets, line.channel), shown, columns);
            EnvelopeLines band = EnvelopeLinesOf(envelope, shown);
            low = std::move(band.low);
            high = std::move(band.high);
            const double width = double(shown.Span()) / columns;
            for (std::size_t c = 0; c < envelope.size(); ++c)
                if (envelope[c]) {
                    const double start = double(shown.startMs) + width * double(c);
                    fill.columns.push_back({start / 1000, (start + width) / 1000,
                                            line.base + envelope[c]->low * line.scale,
                                            line.base + envelope[c]->high * line.scale});
                }
        } else if (input.ticks) {
            low = Decimate(*input.ticks, line.channel, shown, columns, input.gapMs);
        }
        line.low->setData(ToData(low, line.scale, line.base));
        line.high->setData(ToData(high, line.scale, line.base));
        line.low->setLineStyle(input.buckets || line.channel == Channel::NoiseMargin ||
                                       line.channel == Channel::DataRate
                                   ? QCPGraph::lsLine
                                   : QCPGraph::lsStepLeft);
        fill.colour = line.low->pen().color();
        fill.colour.setAlpha(110);
        if (line.channel == Channel::NoiseMargin || line.channel == Channel::DataRate) {
            std::vector<Point>& all =
                line.channel == Channel::NoiseMargin ? noisePoints : ratePoints;
            all = std::move(low);
            all.insert(all.end(), high.begin(), high.end());
        }
    }
    ScaleAxis(noisePanel->axis(QCPAxis::atLeft), noisePoints, kMarginMinSpanDb);
    ScaleAxis(ratePanel->axis(QCPAxis::atLeft), ratePoints, kRateMinSpanKbps);

    // DSL down, the unit away and nothing recorded: shaded as the report
    // shades them, at most a shade a pixel.
    const std::int64_t pixelMs = std::max<std::int64_t>(1, shown.Span() / columns);
    const std::vector<Shade> shades =
        input.facts ? ShadesIn(*input.facts, shown, pixelMs) : std::vector<Shade>{};
    // The rectangles of the last drawing are moved, not made again: a
    // flapping line has hundreds of shades, and an item costs far more to
    // make and remove than to move. Those left over are hidden, shrunk to
    // nothing at the axis' origin.
    MakeShades(shades.size() * 3);
    for (std::size_t i = 0; i < gapShades.size(); ++i) {
        QCPItemRect* shade = gapShades[i];
        const bool used = i / 3 < shades.size();
        shade->setVisible(used);
        if (!used) {
            shade->topLeft->setCoords(0, 0);
            shade->bottomRight->setCoords(0, 0);
            continue;
        }
        const Shade& area = shades[i / 3];
        shade->topLeft->setCoords(double(area.range.startMs) / 1000, 0);
        shade->bottomRight->setCoords(double(area.range.endMs) / 1000, 1);
        shade->setBrush(ShadeColour(area.kind));
    }

    // Events a few pixels apart share a mark, red when any of them is a fault.
    QVector<QCPGraphData> faults, others;
    if (input.events)
        for (const MarkGroup& group : GroupMarks(*input.events, shown, columns))
            (group.fault ? faults : others).push_back({double(group.timeMs) / 1000, kMarkRow});
    faultMarks->data()->set(faults, true);
    otherMarks->data()->set(others, true);

    for (QCPItemStraightLine* line : selection) {
        line->setVisible(bool(input.selectedMs));
        if (input.selectedMs) {
            const double x = double(*input.selectedMs) / 1000;
            line->point1->setCoords(x, -1e9);
            line->point2->setCoords(x, 1e9);
        }
    }

    ticker->maxLabels = std::max(2, columns / 90);
    for (QCPAxisRect* panel : {noisePanel, ratePanel, statePanel})
        panel->axis(QCPAxis::atBottom)
            ->setRange(double(shown.startMs) / 1000, double(shown.endMs) / 1000);
    replot(QCustomPlot::rpImmediateRefresh);
    // Enough shades for one a pixel are made while the window is idle, a
    // few at a time: the first wide view of a flapping line would otherwise
    // make hundreds between a wheel notch and its drawing.
    if (!makingShades && gapShades.size() < ShadesWanted()) {
        makingShades = true;
        QTimer::singleShot(0, this, [this] { MakeShadesWhileIdle(); });
    }
}

void HistoryChart::MoveAxis(TimeRange range) {
    shown = range;
    for (QCPAxisRect* panel : {noisePanel, ratePanel, statePanel})
        panel->axis(QCPAxis::atBottom)
            ->setRange(double(shown.startMs) / 1000, double(shown.endMs) / 1000);
}

void HistoryChart::MakeShades(std::size_t count) {
    QCPAxisRect* const panels[] = {noisePanel, ratePanel, statePanel};
    while (gapShades.size() < count) {
        QCPAxisRect* panel = panels[gapShades.size() % 3];
        auto* shade = new QCPItemRect(this);
        shade->setClipAxisRect(panel);
        shade->setLayer("background");
        for (QCPItemPosition* corner : {shade->topLeft, shade->bottomRight}) {
            corner->setAxes(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft));
            corner->setAxisRect(panel);
            corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        shade->setPen(Qt::NoPen);
        // Unused until a drawing moves it: hidden, shrunk to nothing.
        shade->setVisible(false);
        shade->topLeft->setCoords(0, 0);
        shade->bottomRight->setCoords(0, 0);
        gapShades.push_back(shade);
    }
}

std::size_t HistoryChart::ShadesWanted() const {
    return std::size_t(Columns()) * 3;
}

void HistoryChart::MakeShadesWhileIdle() {
    const std::size_t wanted = ShadesWanted();
    // About a millisecond's worth, then back to the event loop.
    MakeShades(std::min(wanted, gapShades.size() + 96));
    if (gapShades.size() < wanted)
        QTimer::singleShot(0, this, [this] { MakeShadesWhileIdle(); });
    else
        makingShades = false;
}

std::int64_t HistoryChart::TimeAt(double x) const {
    return std::llround(statePanel->axis(QCPAxis::atBottom)->pixelToCoord(x) * 1000);
}

double HistoryChart::MsPerPixel() const {
    return double(shown.Span()) / std::max(1, statePanel->width());
}

void HistoryChart::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta != 0)
        emit zoomRequested(TimeAt(event->position().x()), WheelFactor(delta));
    event->accept();
}

void HistoryChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragStartX = event->position().x();
        dragStartMs = shown.startMs;
    }
    event->accept();
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event) {
    if (dragStartX && (event->buttons() & Qt::LeftButton)) {
        // Dragging right shows earlier times: the content follows the pointer.
        const double pixels = event->position().x() - *dragStartX;
        emit panRequested(dragStartMs, -std::llround(pixels * MsPerPixel()));
    }
    event->accept();
}

void HistoryChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragStartX.reset();
    event->accept();
}

} // namespace history

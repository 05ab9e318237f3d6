/*
 * Builds the reach calculator page and keeps its length and rate fields converting into each other
 * through the live model. It draws the grid, the axis labels and the curves into the plot's image
 * buffer. Build creates and connects the widgets, and OnInitDialog must run after it: every
 * drawing method returns early while the buffer is still null. The view is a stack of Axis ranges
 * with the base view at the front. A left-drag inside the plot pushes a narrower view, Zoom Back
 * pops one and Zoom Zero keeps only the base. While Freeze is checked, the settings and values
 * from the last unfrozen drawing are drawn as a second curve, and a unit's reading from
 * SetMeasured adds a diamond and a sentence on each drawing of the curves.
 */
#include "CTabCalculator.h"

#include "CalculatorModels.h"
#include "Controls.h"
#include "DialogUnits.h"
#include "PageHost.h"
#include "PixelDraw.h"
#include "TooltipSwitch.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

using namespace calcgraph;

namespace {

// Maximum characters in the rate and length fields; DrawCurves also reads no more than this many
// characters of each.
constexpr int kFieldLimit = 5;
constexpr const char* kEnvironmentTip =
    "No noise = Ideal cable with no noise at all.\r\nLight noise = Naturally occurring background "
    "noise.\r\nMedium noise = HDSL 24 crosstalk noise present in an environment of 24 HDSL "
    "disturbers in one cable.";

// Called with 14 for the axis numbers and the distance title, and with 13 for the rotated rate
// title.
QFont CourierFont(int cellHeight) {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    // A cell height of 14 pixels is an em of about 12 in this face.
    font.setPixelSize(cellHeight - 2);
    font.setWeight(QFont::Light);
    return font;
}

enum class Align { Centre, Right };

// Text whose reference point is the top of the letters, black on the
// label background.
void DrawLabel(QPainter& p, const QString& text, int x, int y, Align align) {
    const QFontMetrics metrics(p.font());
    const int width = metrics.horizontalAdvance(text);
    // Centred text starts half its advance left of x; right-aligned text ends at x. For example, a
    // width of 28 centred at x = 100 starts at 86.
    const int left = align == Align::Centre ? x - width / 2 : x - width;
    // drawText takes a baseline, so adding the ascent makes y the top of the letters.
    p.drawText(left, y + metrics.ascent(), text);
}

// A diamond outline two pixels thick with a dot in its middle: unlike the
// curve's upright cross in shape as well as colour. Clipped to the inside of
// the plot's frame, as the cross is.
void MeasuredDiamond(QImage& image, QPoint centre, const Box& plot, QRgb colour) {
    auto put = [&](int x, int y) {
        // Strict comparisons keep the frame's own pixels untouched.
        if (x > plot.left && x < plot.right && y > plot.top && y < plot.bottom)
            pixel::Set(image, x, y, colour);
    };
    put(centre.x(), centre.y());
    // Two nested outlines, with radii 5 and 6, give the two-pixel thickness.
    for (int r : {CTabCalculator::kMeasuredRadius - 1, CTabCalculator::kMeasuredRadius}) {
        for (int d = 0; d <= r; ++d) {
            // Each d sets the four points with |dx| + |dy| = r; for example, r = 6 and d = 2 give
            // (±2, ±4) around the centre.
            put(centre.x() + d, centre.y() - (r - d));
            put(centre.x() + d, centre.y() + (r - d));
            put(centre.x() - d, centre.y() - (r - d));
            put(centre.x() - d, centre.y() + (r - d));
        }
    }
}

} // namespace

// tooltip is held by reference, so OnSetActive reads the setting's current value on each
// activation; no image buffer exists until OnInitDialog.
CTabCalculator::CTabCalculator(const int& tooltip, CPageHost& host, CalculatorModels& models,
                               QWidget* parent)
    : CPropertyPage(QStringLiteral("Reach Calculator"), parent), tooltip(tooltip), host(host),
      models(models) {
    Build();
}

void CTabCalculator::Build() {
    // Transparent to the mouse so that presses within the group's rectangle reach this page's
    // mouse handlers instead of the box.
    MakeGroup(this, "Reach calculator", du::Rect(2, 7, 394, 180))
        ->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto label = [this](const char* text, QRect rect) { return MakeLabel(this, text, rect); };
    label("Mode", du::Rect(120, 132, 19, 8))->hide();
    plot = new CPlotBuffer(this, true);
    plot->setAccessibleName("Reach graph");
    plot->setGeometry(du::Rect(108, 18, 282, 150));
    label("Environment", du::Rect(9, 18, 40, 8));
    label("Data rate [kbit/s]", du::Rect(9, 113, 54, 8));
    label("Cable lenght [m]", du::Rect(9, 83, 52, 8));
    label("Cable diameter \u00D8", du::Rect(9, 48, 55, 8));

    auto combo = [this](QRect rect, const char* name) {
        auto* c = new QComboBox(this);
        // Only the rect's position and width are used; the closed box is 13 dialog units high.
        c->setGeometry(rect.x(), rect.y(), rect.width(), du::Y(13));
        c->setAccessibleName(name);
        return c;
    };
    modeList = combo(du::Rect(120, 145, 60, 106), "Mode");
    modeList->hide();
    environmentList = combo(du::Rect(9, 30, 60, 106), "Environment");
    cableList = combo(du::Rect(9, 60, 84, 106), "Cable diameter \u00D8");

    auto button = [this](const char* text, QRect rect) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(rect);
        // Off so that Enter in a field does not click one of these buttons.
        b->setAutoDefault(false);
        b->setAccessibleName(text);
        return b;
    };
    zoomBack = button("Zoom Back", du::Rect(300, 170, 50, 14));
    zoomZero = button("Zoom Zero", du::Rect(240, 170, 50, 14));
    freeze = button("Freeze", du::Rect(179, 170, 50, 14));
    // Checkable, so its toggled signal, not clicked, drives PlotRedraw.
    freeze->setCheckable(true);

    auto field = [this](QRect rect, const char* name) {
        auto* f = new QLineEdit(this);
        f->setGeometry(rect);
        f->setMaxLength(kFieldLimit);
        f->setAlignment(Qt::AlignRight);
        f->setAccessibleName(name);
        return f;
    };
    rateField = field(du::Rect(9, 126, 48, 14), "Data rate [kbit/s]");
    lengthField = field(du::Rect(9, 96, 48, 14), "Cable lenght [m]");

    const struct {
        QRect rect;
        const char* topic;
        const char* about;
    } helps[3] = {
        {du::Rect(94, 60, 12, 12), "6003", "Help on cables"},
        {du::Rect(70, 30, 12, 12), "6001", "Help on noise environments"},
        {du::Rect(181, 145, 12, 12), "6002", "Help on modes"},
    };
    // Each button captures its own copy of the topic, and clicking it passes that topic to the
    // host.
    for (int i = 0; i < 3; ++i) {
        helpButtons[i] = button("?", helps[i].rect);
        helpButtons[i]->setAccessibleDescription(helps[i].about);
        const QString topic = helps[i].topic;
        connect(helpButtons[i], &QPushButton::clicked, this,
                [this, topic] { host.OpenHelp(topic); });
    }
    helpButtons[2]->hide();

    // The line check's sentence, in the free corner below the rate field and
    // left of Freeze, so that nothing of the page moves for it.
    lineCheckText = MakeLabel(this, "", du::Rect(9, 143, 97, 43));
    lineCheckText->setAccessibleName("Line check");
    lineCheckText->setWordWrap(true);
    QFont small = lineCheckText->font();
    // 85% of the label's normal size, so the sentence fits the corner box.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lineCheckText->setFont(small);
    lineCheckText->hide();

    connect(zoomBack, &QPushButton::clicked, this, &CTabCalculator::ZoomBack);
    connect(zoomZero, &QPushButton::clicked, this, &CTabCalculator::ZoomZero);
    // Toggling Freeze redraws without ChooseBaseView, so the base view keeps its range until the
    // next cable or environment choice.
    connect(freeze, &QPushButton::toggled, this, &CTabCalculator::PlotRedraw);
    // textChanged also fires for setText, so each handler blocks the other field's signals while
    // writing it, or the two would keep rewriting each other.
    connect(lengthField, &QLineEdit::textChanged, this, &CTabCalculator::OnLengthChanged);
    connect(rateField, &QLineEdit::textChanged, this, &CTabCalculator::OnRateChanged);
    connect(modeList, &QComboBox::currentIndexChanged, this, &CTabCalculator::OnModeChosen);
    connect(environmentList, &QComboBox::currentIndexChanged, this,
            &CTabCalculator::OnEnvironmentChosen);
    connect(cableList, &QComboBox::currentIndexChanged, this, &CTabCalculator::OnCableChosen);
}

bool CTabCalculator::OnInitDialog() {
    QImage& buffer = plot->Buffer();
    // Sized to the plot widget at this moment; plotArea is derived from that size.
    buffer = QImage(plot->size(), QImage::Format_RGB32);
    buffer.fill(kBackground);
    // The control's own black frame.
    pixel::Frame(buffer, 0, 0, buffer.width(), buffer.height(), kFrame);
    // For example, a 500×300 buffer gives the area {70, 10, 480, 266}.
    plotArea = calcgraph::PlotArea(buffer.width(), buffer.height());

    // Only the base view, so there is nothing to zoom back to.
    axisStack = {kBaseView};
    EnableZoomButtons(false);

    {
        // Blocked so the choice handlers, which change the live model and redraw, do not run while
        // the lists fill and select item 0.
        const QSignalBlocker b1(modeList), b2(environmentList), b3(cableList);
        zcable& live = models.liveModel;
        // The mode and environment lists take the same count of names.
        for (int i = 0; i < live.GetOptionCount(); ++i) {
            modeList->addItem(zcable::GetModeName(i));
            environmentList->addItem(zcable::GetEnvironmentName(i));
        }
        for (int i = 0; i < live.GetCableCount(); ++i)
            cableList->addItem(QString::fromLatin1(live.GetCableName(i)));
        modeList->setCurrentIndex(0);
        environmentList->setCurrentIndex(0);
        cableList->setCurrentIndex(0);
    }

    // Both writes count as changes: each field's handler runs once.
    rateField->setText(QString::fromStdString(FormatWhole(zcable::GetMaxDataRate())));
    // Set after the rate, so this handler runs last and the rate shown is the one converted from
    // length 0.
    lengthField->setText("0");

    toolTip = new CTooltipSwitch(this, 308);
    modeList->setToolTip("This function is not currently active!");
    environmentList->setToolTip(kEnvironmentTip);
    toolTip->Watch(modeList);
    toolTip->Watch(environmentList);
    // The closed box cuts the longer names (its list opens wide enough for
    // them): its tip is the whole one, shown even with the help tips off,
    // since it is the box's value and not help.
    cableList->setToolTip(cableList->currentText());
    // Labels, grid and curves, now that the buffer exists.
    FullRedraw();
    return true;
}

bool CTabCalculator::OnSetActive() {
    // Tips show only when the stored setting is exactly 1.
    toolTip->Activate(tooltip == 1);
    return true;
}

void CTabCalculator::showEvent(QShowEvent* event) {
    CPropertyPage::showEvent(event);
    // Each time the page is shown, focus goes to Freeze.
    freeze->setFocus();
}

void CTabCalculator::EnableZoomButtons(bool on) {
    zoomBack->setEnabled(on);
    zoomZero->setEnabled(on);
}

void CTabCalculator::OnLengthChanged() {
    const std::string text = lengthField->text().toStdString();
    const std::optional<FieldConversion> converted = ConvertLengthText(models.liveModel, text);
    // Rejected text is replaced with the last accepted one; that setText fires textChanged, so
    // this handler runs again with that text.
    if (!converted) {
        lengthField->setText(QString::fromStdString(models.lastLengthText));
        return;
    }
    {
        const QSignalBlocker off(rateField);
        rateField->setText(QString::fromStdString(converted->otherText));
    }
    // Kept as the fallback for the next rejected edit.
    models.lastLengthText = converted->text;
    PlotRedraw();
}

void CTabCalculator::OnRateChanged() {
    const std::string text = rateField->text().toStdString();
    const std::optional<FieldConversion> converted = ConvertRateText(models.liveModel, text);
    if (!converted) {
        rateField->setText(QString::fromStdString(models.lastRateText));
        return;
    }
    // The rate field is rewritten only when conversion altered the text. Its own signals are
    // blocked, so this handler does not re-enter.
    if (converted->textChanged) {
        const QSignalBlocker off(rateField);
        rateField->setText(QString::fromStdString(converted->text));
    }
    {
        const QSignalBlocker off(lengthField);
        lengthField->setText(QString::fromStdString(converted->otherText));
    }
    models.lastRateText = converted->text;
    PlotRedraw();
}

void CTabCalculator::ChooseBaseView() {
    // The base distance range comes from the live model. While frozen it is the larger of the live
    // and frozen maxima, so both curves fit: for example, 4.2 and 5.0 give 5.0.
    const float live = models.liveModel.GetAxisMaxKm();
    float distMax = live;
    if (freeze->isChecked()) {
        const float frozen = models.frozenModel.GetAxisMaxKm();
        if (frozen > live)
            distMax = frozen;
    }
    // Only the front (base) view changes; zoomed views above it keep their ranges.
    axisStack.front().distMax = distMax;
}

// A new cable or environment: the base view, the rate for the length, the plot.
void CTabCalculator::AfterChoice() {
    ChooseBaseView();
    // Recomputes the rate for the entered length under the new cable or environment; its own
    // PlotRedraw is then followed by a full redraw, because the base view's labels may have
    // changed.
    OnLengthChanged();
    FullRedraw();
}

void CTabCalculator::OnCableChosen(int index) {
    // The tip shows the whole name, since the closed box may cut it.
    cableList->setToolTip(cableList->itemText(index));
    models.liveModel.SetCable(index);
    AfterChoice();
}

void CTabCalculator::OnEnvironmentChosen(int index) {
    models.liveModel.SetEnvironment(index);
    AfterChoice();
}

void CTabCalculator::OnModeChosen(int index) {
    models.liveModel.SetMode(index);
    // A mode change leaves the view as it is, so only the plot is redrawn.
    OnLengthChanged();
    PlotRedraw();
}

void CTabCalculator::ZoomBack() {
    // The base view is never popped; at one view left, both zoom buttons are disabled.
    if (axisStack.size() >= 2)
        axisStack.pop_back();
    if (axisStack.size() == 1)
        EnableZoomButtons(false);
    FullRedraw();
}

void CTabCalculator::ZoomZero() {
    axisStack.resize(1);
    EnableZoomButtons(false);
    FullRedraw();
}

void CTabCalculator::FullRedraw() {
    // Labels first, outside the plot area; then the grid refills the area; curves go last so they
    // lie on top.
    DrawAxisLabels();
    DrawGrid();
    DrawCurves();
}

void CTabCalculator::PlotRedraw() {
    // For changes that leave the view, and so the labels, unchanged.
    DrawGrid();
    DrawCurves();
}

void CTabCalculator::DrawGrid() {
    QImage& image = plot->Buffer();
    if (image.isNull())
        return;
    const Box& a = plotArea;
    // Refilling the whole area also erases the old curves, the diamond and any XOR drag frame.
    pixel::Fill(image, a.left, a.top, a.right, a.bottom, kPlot);
    pixel::Frame(image, a.left, a.top, a.right, a.bottom, kFrame);
    // Nine vertical and seven horizontal dotted lines give ten columns and eight rows.
    for (int x : VerticalGridX(a))
        pixel::DottedLine(image, {x, a.top}, {x, a.bottom - 1}, kGrid);
    for (int y : HorizontalGridY(a))
        pixel::DottedLine(image, {a.left, y}, {a.right - 1, y}, kGrid);
    // Bottom ticks hang down from the plot's bottom edge, and left ticks stick out left of its
    // left edge.
    for (const Tick& t : BottomTicks(a))
        pixel::Line(image, {t.at, a.bottom}, {t.at, a.bottom + t.length}, kGrid);
    for (const Tick& t : LeftTicks(a))
        pixel::Line(image, {a.left, t.at}, {a.left - t.length, t.at}, kGrid);
    plot->update();
}

void CTabCalculator::DrawAxisLabels() {
    QImage& image = plot->Buffer();
    if (image.isNull())
        return;
    const Axis& view = axisStack.back();
    const Box& a = plotArea;
    const AxisLabels distance = DistanceLabels(view);
    const AxisLabels rate = RateLabels(view);
    // Clears the strip under the plot and the band left of it before new text goes on.
    pixel::Fill(image, 1, a.bottom + 5, a.right + 19, a.bottom + 33, kBackground);
    pixel::Fill(image, 1, 1, a.left - 5, a.bottom + 7, kBackground);

    QPainter p(&image);
    // Opaque mode paints each text's box in the background colour as well.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(QColor(kBackground));
    p.setPen(Qt::black);
    p.setFont(CourierFont(14));
    for (int i = 0; i < static_cast<int>(distance.texts.size()); ++i)
        DrawLabel(p, QString::fromStdString(distance.texts[std::size_t(i)]), DistanceLabelX(a, i),
                  a.bottom + 5, Align::Centre);
    DrawLabel(p, "Distance [km]", a.left + a.Width() / 2, a.bottom + 19, Align::Centre);
    // Rate labels end 10 pixels left of the plot.
    for (int j = 0; j < static_cast<int>(rate.texts.size()); ++j)
        DrawLabel(p, QString::fromStdString(rate.texts[std::size_t(j)]), a.left - 10,
                  RateLabelY(a, j), Align::Right);

    p.setFont(CourierFont(13));
    // Moves the origin to the title's centre, then turns it so the title reads from bottom to top.
    // Its x moves left as the first rate label gets longer.
    p.translate(RateTitleX(a, rate), a.top + a.Height() / 2);
    p.rotate(-90);
    DrawLabel(p, "Data rate [Mb/s]", 0, 0, Align::Centre);
    // The painter must finish with the image before the widget repaints from it.
    p.end();
    plot->update();
}

void CTabCalculator::DrawCurves() {
    QImage& image = plot->Buffer();
    if (image.isNull())
        return;
    // Only the leading whole number in the first five characters counts.
    const float length = LeadingWholeNumber(lengthField->text().left(kFieldLimit).toStdString());
    const float rate = LeadingWholeNumber(rateField->text().left(kFieldLimit).toStdString());
    const Axis& view = axisStack.back();
    // While unfrozen, every drawing copies the live settings and values, so the frozen curve keeps
    // those from the last drawing before Freeze was checked.
    if (!freeze->isChecked()) {
        models.frozenModel.CopySettings(models.liveModel);
        models.frozenRate = rate;
        models.frozenLength = length;
    }
    // Axis ranges are in km and Mb/s; times 1000 they match the fields' m and kbit/s.
    const float x0 = view.distMin * 1000.0f, x1 = view.distMax * 1000.0f;
    const float y0 = view.rateMin * 1000.0f, y1 = view.rateMax * 1000.0f;
    const Box& a = plotArea;
    std::vector<QPoint> curve, marker;
    models.liveModel.CalcCurve(a.Width(), a.Height(), a.left, a.top, x0, x1, y0, y1, curve, length,
                               rate, marker);
    pixel::Polyline(image, curve, kCurve);
    pixel::Polyline(image, marker, kMarker);
    // The frozen curve and its marker share one colour and are drawn over the live ones.
    if (freeze->isChecked()) {
        curve.clear();
        marker.clear();
        models.frozenModel.CalcCurve(a.Width(), a.Height(), a.left, a.top, x0, x1, y0, y1, curve,
                                     models.frozenLength, models.frozenRate, marker);
        pixel::Polyline(image, curve, kFrozen);
        pixel::Polyline(image, marker, kFrozen);
    }
    // Drawn after the curves so the diamond lies on top.
    DrawMeasured(length);
    plot->update();
}

void CTabCalculator::SetMeasured(std::optional<UnitReading> reading) {
    // A unit repeats its state and rate every second: redraw on a change only.
    if (reading.has_value() == measured.has_value() &&
        (!reading || SameForLineCheck(*reading, *measured)))
        return;
    measured = std::move(reading);
    PlotRedraw();
}

// Runs with every drawing of the curves, so the marker and the text follow
// the entered length, the cable, the environment and the view.
void CTabCalculator::DrawMeasured(float length) {
    // No reading hides the sentence; the previous diamond is already gone, since every call
    // follows a grid refill.
    if (!measured) {
        lineCheckText->hide();
        return;
    }
    const zcable& live = models.liveModel;
    const LineCheck check = CheckLine(live.Cable(), live.Environment(), length, *measured);
    // A link that is down hides the text too, just as no reading does.
    if (check.outcome == LineCheckOutcome::DslDown) {
        lineCheckText->hide();
        return;
    }
    lineCheckText->setText(QString::fromStdString(check.text));
    lineCheckText->show();
    // The sentence can show without a diamond.
    if (!check.Drawable())
        return;
    // The diamond is drawn only when a point is returned for this view.
    if (const auto at =
            MeasuredMarkerPoint(plotArea, axisStack.back(), length, *check.measuredRate))
        MeasuredDiamond(plot->Buffer(), *at, plotArea, kMeasured);
}

QPoint CTabCalculator::ToPlot(QPoint pagePoint) const {
    // Page coordinates minus the plot widget's position; for example, a press at (300, 100) with
    // the plot at (180, 30) gives (120, 70).
    return pagePoint - plot->pos();
}

void CTabCalculator::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return CPropertyPage::mousePressEvent(event);
    // A press outside the area still starts a drag, but dragStart (-1, -1) makes move and release
    // ignore it.
    dragging = true;
    // Emptied so that a click without a move does not zoom.
    dragRect = {};
    const QPoint p = ToPlot(event->position().toPoint());
    if (plotArea.Contains(p.x(), p.y())) {
        setCursor(Qt::CrossCursor);
        dragStart = p;
        lastDragRect = {p.x(), p.y(), p.x(), p.y()};
    } else {
        dragStart = {-1, -1};
    }
}

void CTabCalculator::mouseMoveEvent(QMouseEvent* event) {
    // Only a plain left-button drag updates the rectangle.
    if (!dragging || event->buttons() != Qt::LeftButton || event->modifiers() != Qt::NoModifier)
        return;
    const QPoint p = ToPlot(event->position().toPoint());
    // Moves outside the area leave the last rectangle in place.
    if (!plotArea.Contains(p.x(), p.y()) || dragStart == QPoint(-1, -1))
        return;
    dragRect = Box{dragStart.x(), dragStart.y(), p.x(), p.y()}.Normalised();
    QImage& image = plot->Buffer();
    // XOR twice restores the pixels, so redrawing the last frame erases it before the new frame is
    // drawn, with no full redraw.
    pixel::XorFrame(image, lastDragRect.left, lastDragRect.top, lastDragRect.right,
                    lastDragRect.bottom, kDrag);
    pixel::XorFrame(image, dragRect.left, dragRect.top, dragRect.right, dragRect.bottom, kDrag);
    lastDragRect = dragRect;
    plot->update();
}

void CTabCalculator::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    // A zoom needs a drag begun inside the area with a non-empty rectangle.
    if (dragStart != QPoint(-1, -1) && !dragRect.Empty()) {
        // ZoomStep can refuse; the full redraw below still runs and erases the drag frame.
        if (const auto next = ZoomStep(axisStack.back(), dragRect, plotArea))
            axisStack.push_back(*next);
        if (axisStack.size() >= 2)
            EnableZoomButtons(true);
        FullRedraw();
    }
    // The drag ends whether or not a zoom happened.
    EndDrag();
}

void CTabCalculator::EndDrag() {
    dragging = false;
    unsetCursor();
}

bool CTabCalculator::event(QEvent* event) {
    // Losing the window in the middle of a drag cancels it.
    if (event->type() == QEvent::WindowDeactivate && dragging) {
        // Refilling the plot removes the XOR drag frame.
        PlotRedraw();
        EndDrag();
    }
    return CPropertyPage::event(event);
}

// The reach calculator page under the offscreen platform.
#include "CTabCalculator.h"
#include "CalculatorModels.h"
#include "DialogUnits.h"
#include "DslTexts.h"
#include "FakeHost.h"
#include "FakePageHost.h"
#include "MeasuredMarker.h"
#include "PageHost.h"
#include "QtPrinters.h"
#include "TooltipSwitch.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <climits>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Fixture that builds a page on fake host and model objects and activates it before each test; the
// tests then drive it through its real widgets and read the plot's back buffer pixel by pixel.
class CalculatorPageTest : public ::testing::Test {
  protected:
    // The page reads this value again on each OnSetActive: HelpButtonsAndTooltips sets it to 0,
    // and only the next activation turns the tooltips off.
    int tooltip = 1; // the stored setting
    CFakePageHost host;
    CalculatorModels models;
    // Declared after the three members it is given, because members are built in declaration
    // order; declared earlier, the page would receive objects not yet constructed.
    CTabCalculator page{tooltip, host, models};

    void SetUp() override {
        // Initialisation comes before activation, and StartState checks the state left after both.
        page.EnsureInitialised();
        page.OnSetActive();
    }

    void Type(QLineEdit* field, const QString& text) {
        // Focus first so the key events reach this field. Selecting all and one Backspace clear
        // it, so the page sees an empty text before the new characters arrive one key at a time.
        // An empty string therefore leaves the field blank, which the "empty" cases rely on.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Coordinates are the plot widget's own pixels, the same ones the mouse tests offset by
    // Plot()->pos().
    QRgb Pixel(int x, int y) { return page.Plot()->Buffer().pixel(x, y); }

    // Counts only inside the plot area, with right and bottom exclusive, so the frame and the
    // labels outside it never count.
    int Count(QRgb colour) {
        const QImage& image = page.Plot()->Buffer();
        int n = 0;
        const auto& a = page.PlotArea();
        for (int y = a.top; y < a.bottom; ++y)
            for (int x = a.left; x < a.right; ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
};

} // namespace

TEST_F(CalculatorPageTest, StartState) {
    EXPECT_EQ(page.EnvironmentList()->currentText(), "No noise");
    EXPECT_EQ(page.CableList()->currentText(), "PE 0.35mm~AWG27");
    EXPECT_EQ(page.CableList()->count(), 6);
    EXPECT_EQ(page.LengthField()->text(), "0");
    // 15304 is the first cable's rate at length 0, its maximum.
    EXPECT_EQ(page.RateField()->text(), "15304");
    EXPECT_EQ(models.lastLengthText, "0");
    EXPECT_EQ(models.lastRateText, "15304");
    EXPECT_FALSE(page.ZoomBackButton()->isEnabled());
    EXPECT_FALSE(page.ZoomZeroButton()->isEnabled());
    EXPECT_FALSE(page.FreezeButton()->isChecked());
    EXPECT_TRUE(page.FreezeButton()->isCheckable());
    EXPECT_TRUE(page.ModeList()->isHidden());
    EXPECT_TRUE(page.HelpButton(2)->isHidden());
    // The zoom stack holds only the base view until a drag adds one.
    ASSERT_EQ(page.AxisStack().size(), 1u);
    EXPECT_EQ(page.AxisStack()[0], calcgraph::kBaseView);
    EXPECT_EQ(page.Plot()->size(), QSize(423, 244));
    // Box is left, top, right, bottom: a 333 by 200 pixel plot inside the 423 by 244 widget.
    EXPECT_EQ(page.PlotArea(), (calcgraph::Box{70, 10, 403, 210}));
    // Five characters allow lengths up to 99999.
    EXPECT_EQ(page.LengthField()->maxLength(), 5);
    EXPECT_EQ(page.ModeList()->toolTip(), "This function is not currently active!");
}

// The cases run one after another on the same page; each Type clears the field first, so only the
// model's answer for the typed text matters.
TEST_F(CalculatorPageTest, TypedValuesFillTheOtherField) {
    struct Case {
        const char* name;
        bool intoRate;
        QString typed;
        QString length, rate;
    };
    // A rate above the maximum is replaced by 15304, giving the shortest reach of 758 m. An empty
    // rate gives the reach for zero, 6846 m, and leaves the rate blank. An empty length counts as
    // zero. A leading space stays in the field while the rate is still worked out from 3000.
    const Case cases[] = {
        {"length 3000", false, "3000", "3000", "3810"},
        {"rate 2000", true, "2000", "3874", "2000"},
        {"rate above the maximum", true, "99999", "758", "15304"},
        {"empty rate", true, "", "6846", ""},
        {"empty length", false, "", "", "15304"},
        {"spaces and digits", false, " 3000", " 3000", "3810"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Type(c.intoRate ? page.RateField() : page.LengthField(), c.typed);
        EXPECT_EQ(page.LengthField()->text(), c.length);
        EXPECT_EQ(page.RateField()->text(), c.rate);
    }
}

// A key that makes the text invalid is undone, leaving the last accepted text and the other field
// as they were.
TEST_F(CalculatorPageTest, ALetterPutsBackTheLastAcceptedText) {
    Type(page.LengthField(), "3000");
    QTest::keyClicks(page.LengthField(), "x");
    EXPECT_EQ(page.LengthField()->text(), "3000");
    EXPECT_EQ(page.RateField()->text(), "3810");

    Type(page.RateField(), "2000");
    // Home moves the cursor to the start, so the minus would make "-2000"; the stored last text
    // stays "2000".
    QTest::keyClick(page.RateField(), Qt::Key_Home);
    QTest::keyClicks(page.RateField(), "-");
    EXPECT_EQ(page.RateField()->text(), "2000");
    EXPECT_EQ(models.lastRateText, "2000");
}

// 40000 m on cable 5 gives 1475 kbit/s, and that cable's 70 km range sets the base view's distance
// maximum. Changing the environment updates the live model but not that range.
TEST_F(CalculatorPageTest, CableAndEnvironmentRewriteTheBaseView) {
    Type(page.LengthField(), "40000");
    page.CableList()->setCurrentIndex(5);
    EXPECT_EQ(page.AxisStack()[0].distMax, 70.0f);
    EXPECT_EQ(page.RateField()->text(), "1475");

    page.EnvironmentList()->setCurrentIndex(2);
    EXPECT_EQ(models.liveModel.Environment(), 2);
    EXPECT_EQ(page.AxisStack()[0].distMax, 70.0f);

    // Freeze on with a 70 km cable frozen: a thinner cable keeps 70 km.
    page.FreezeButton()->click();
    page.CableList()->setCurrentIndex(0);
    EXPECT_EQ(page.AxisStack()[0].distMax, 70.0f);
    // Once the page is unfrozen, only the live cable counts again: cable 1 brings the view back to
    // 10 km.
    page.FreezeButton()->click();
    page.CableList()->setCurrentIndex(1);
    EXPECT_EQ(page.AxisStack()[0].distMax, 10.0f);
}

// In the window's font the closed box cuts "PE 0.35mm~AWG27": it keeps its
// size, its list opens wide enough for every whole entry, and its tip is the
// whole current entry.
TEST_F(CalculatorPageTest, CableListShowsWholeEntries) {
    // The font is set before measuring, since the text widths depend on it and the closed width is
    // fixed in dialog units.
    QFont dialogFont(QStringLiteral("Arial"), 8);
    dialogFont.setStyleHint(QFont::SansSerif);
    page.setFont(dialogFont);
    QComboBox* box = page.CableList();
    const QRect closed = box->geometry();
    EXPECT_EQ(closed.width(), du::X(84));
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    // The closed box's edit-field rectangle is the room for the text, narrower than the box
    // itself.
    QStyleOptionComboBox option;
    option.initFrom(box);
    const QRect textArea = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, box);
    EXPECT_GT(widest, textArea.width()); // the closed box cuts: what the tip is for

    // The page must be shown for the popup to open and become visible.
    page.show();
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(list->isVisible());
    EXPECT_GT(list->viewport()->width(), widest);
    box->hidePopup();
    // Closing the popup must restore exactly the closed geometry.
    EXPECT_EQ(box->geometry(), closed);

    // Every selection must update the tip to the whole selected entry.
    for (int i = 0; i < box->count(); ++i) {
        SCOPED_TRACE(box->itemText(i).toStdString());
        box->setCurrentIndex(i);
        EXPECT_EQ(box->toolTip(), box->itemText(i));
    }
}

TEST_F(CalculatorPageTest, PlotPixels) {
    // Frame, grid dots and ticks.
    EXPECT_EQ(Pixel(300, 10), CTabCalculator::kFrame);
    // The bottom-right frame pixel lies one inside the area's exclusive edges, 403 and 210.
    EXPECT_EQ(Pixel(402, 209), CTabCalculator::kFrame);
    EXPECT_EQ(Pixel(70, 10), CTabCalculator::kGrid);   // the first left tick starts on it
    EXPECT_EQ(Pixel(103, 100), CTabCalculator::kGrid); // on a dotted vertical line
    EXPECT_EQ(Pixel(103, 12), CTabCalculator::kGrid);
    EXPECT_EQ(Pixel(103, 11), CTabCalculator::kPlot);        // the gap between dots
    EXPECT_EQ(Pixel(103, 215), CTabCalculator::kGrid);       // a long tick below
    EXPECT_EQ(Pixel(103, 216), CTabCalculator::kBackground); // its end point is not drawn
    EXPECT_EQ(Pixel(65, 35), CTabCalculator::kGrid);         // a long tick to the left
    EXPECT_EQ(Pixel(64, 35), CTabCalculator::kBackground);
    // The widget corner, outside the plot area, also carries the frame colour.
    EXPECT_EQ(Pixel(0, 0), CTabCalculator::kFrame);

    // Length 3000 m: the red curve and the blue cross at 3810 kbit/s.
    Type(page.LengthField(), "3000");
    EXPECT_GT(Count(CTabCalculator::kCurve), 100);
    // 333 columns cover 9000 m at 27.03 m each, so column 111 falls exactly on 3000 m.
    const int crossX = 70 + 111; // the first sample at or beyond 3000 m (9000/333 m each)
    // 200 rows cover 16000 kbit/s at 80 each; 3810 / 80 = 47.6, cut to 47, so the centre row is
    // 210 - 47 = 163.
    const int crossY = 10 + 200 - int(3810.0f / 80.0f);
    // The points five pixels above and five to the right of the centre lie on the cross's arms.
    EXPECT_EQ(Pixel(crossX, crossY - 5), CTabCalculator::kMarker);
    EXPECT_EQ(Pixel(crossX + 5, crossY), CTabCalculator::kMarker);
    // Nothing is frozen yet, so no grey pixel appears.
    EXPECT_EQ(Count(CTabCalculator::kFrozen), 0);
}

TEST_F(CalculatorPageTest, FreezeKeepsTheGreyCurve) {
    // Scans the whole widget buffer row by row, so two scans of an unchanged grey curve give equal
    // vectors in the same order.
    auto greyPixels = [this] {
        std::vector<QPoint> at;
        const QImage& image = page.Plot()->Buffer();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == CTabCalculator::kFrozen)
                    at.emplace_back(x, y);
        return at;
    };
    // Cable 1 and cable 0 share the 10 km view, so after the switch the frozen curve is drawn on
    // the same axes and its pixels must match one for one.
    page.CableList()->setCurrentIndex(1); // both cables below share the 10 km view
    Type(page.LengthField(), "3000");
    // Freezing copies the live cable and length into the frozen model, which the checks after the
    // switch read back.
    page.FreezeButton()->click();
    const std::vector<QPoint> frozen = greyPixels();
    EXPECT_GT(frozen.size(), 100u);

    page.CableList()->setCurrentIndex(0);
    EXPECT_EQ(models.frozenModel.Cable(), 1);
    EXPECT_EQ(models.frozenLength, 3000.0f);
    EXPECT_EQ(greyPixels(), frozen);
    EXPECT_GT(Count(CTabCalculator::kCurve), 100);
    EXPECT_GT(Count(CTabCalculator::kMarker), 10);

    // Unfreezing removes the grey curve and resets the frozen model to cable 0.
    page.FreezeButton()->click();
    EXPECT_TRUE(greyPixels().empty());
    EXPECT_EQ(models.frozenModel.Cable(), 0);
}

TEST_F(CalculatorPageTest, DraggingZoomsAndTheButtonsStepBack) {
    // Mouse positions are in page coordinates, so plot points are offset by the plot's position.
    const QPoint origin = page.Plot()->pos();
    QTest::mousePress(&page, Qt::LeftButton, {}, origin + QPoint(170, 60));
    // Built by hand so that the move event reports the left button as held while the pointer
    // moves.
    QMouseEvent move(QEvent::MouseMove, QPointF(origin + QPoint(270, 160)),
                     page.mapToGlobal(QPointF(origin + QPoint(270, 160))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &move);
    // The rubber band is an inverted outline.
    const QRgb inverted = CTabCalculator::kPlot ^ (CTabCalculator::kDrag & 0xFFFFFF);
    // The band's left edge at x 170 is inverted, while the pixel just inside it is still plain
    // plot.
    EXPECT_EQ(Pixel(170, 100), inverted);
    EXPECT_EQ(Pixel(171, 100), CTabCalculator::kPlot);
    QTest::mouseRelease(&page, Qt::LeftButton, {}, origin + QPoint(270, 160));
    ASSERT_EQ(page.AxisStack().size(), 2u);
    // The drag from (170, 60) to (270, 160) becomes the second view, the same one ZoomStep yields
    // in CalculatorTest.
    EXPECT_EQ(page.AxisStack()[1], (calcgraph::Axis{4.08f, 12.0f, 2.73f, 5.41f}));
    EXPECT_TRUE(page.ZoomBackButton()->isEnabled());
    EXPECT_TRUE(page.ZoomZeroButton()->isEnabled());
    // After the release the band is no longer in the buffer.
    EXPECT_NE(Pixel(170, 100), inverted);

    // A press without a move changes nothing.
    QTest::mouseClick(&page, Qt::LeftButton, {}, origin + QPoint(200, 100));
    // The stack still holds just the base view and the zoomed view.
    EXPECT_EQ(page.AxisStack().size(), 2u);

    // Stepping back pops the zoomed view and disables the button once only the base view is left.
    page.ZoomBackButton()->click();
    EXPECT_EQ(page.AxisStack().size(), 1u);
    EXPECT_FALSE(page.ZoomBackButton()->isEnabled());
    page.ZoomBack(); // only the base view: nothing to remove
    EXPECT_EQ(page.AxisStack().size(), 1u);
}

TEST_F(CalculatorPageTest, HelpButtonsAndTooltips) {
    // The host records the topics in click order.
    page.HelpButton(1)->click();
    page.HelpButton(0)->click();
    EXPECT_EQ(host.helpTopics, (std::vector<QString>{"6001", "6003"}));
    // Tooltips start active because the fixture's setting is 1.
    EXPECT_TRUE(page.Tooltips()->IsActive());
    tooltip = 0;
    page.OnSetActive();
    EXPECT_FALSE(page.Tooltips()->IsActive());
}

TEST_F(CalculatorPageTest, MeasuredRateMarkerAndText) {
    // The row and column helpers place a rate and 3000 m in pixels of the base view.
    auto row = BaseViewRow;
    const int column3000 = kBaseViewColumn3000;
    Type(page.LengthField(), "3000");
    // A deep copy, because later calls redraw the buffer in place.
    const QImage before = page.Plot()->Buffer().copy();
    // Widget geometries recorded before the measured rate appears, so the test can check later
    // that showing the line text moves nothing.
    std::vector<QRect> places;
    for (QWidget* child : page.findChildren<QWidget*>())
        places.push_back(child->geometry());

    page.SetMeasured(ReadingOf({"Up\r", "5760\r"}));
    // The found marker centre may differ by one pixel from the computed position.
    ExpectWithinOnePixel(MeasuredAt(page.Plot()->Buffer()), {column3000, row(5760)});
    // Its own shape: the corners of the diamond are set, its middle row and
    // column are not drawn through as the cross's strokes are.
    const QPoint centre = *MeasuredAt(page.Plot()->Buffer());
    for (QPoint corner : {QPoint(6, 0), QPoint(-6, 0), QPoint(0, 6), QPoint(0, -6)})
        EXPECT_EQ(Pixel(centre.x() + corner.x(), centre.y() + corner.y()),
                  CTabCalculator::kMeasured);
    EXPECT_NE(Pixel(centre.x() + 3, centre.y()), CTabCalculator::kMeasured);
    EXPECT_NE(Pixel(centre.x(), centre.y() - 3), CTabCalculator::kMeasured);
    // Every other pixel of the plot as it was, the blue cross included.
    const QImage& after = page.Plot()->Buffer();
    // Outside the diamond's city-block radius every pixel must match the earlier copy, so placing
    // the marker redraws nothing else.
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (std::abs(x - centre.x()) + std::abs(y - centre.y()) >
                CTabCalculator::kMeasuredRadius) {
                ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << ", " << y;
            }
        }
    }
    // The expected text is CheckLine's result for cable 0, environment 0, the entered length and
    // the reading.
    EXPECT_FALSE(page.LineCheckText()->isHidden());
    EXPECT_EQ(page.LineCheckText()->text().toStdString(),
              CheckLine(0, 0, 3000, ReadingOf({"Up\r", "5760\r"})).text);
    // Setting the measured rate leaves both fields untouched.
    EXPECT_EQ(page.LengthField()->text(), "3000");
    EXPECT_EQ(page.RateField()->text(), "3810");
    std::vector<QRect> placesNow;
    for (QWidget* child : page.findChildren<QWidget*>())
        placesNow.push_back(child->geometry());
    EXPECT_EQ(placesNow, places);

    // It follows the unit's rate, the entered length and the cable.
    page.SetMeasured(ReadingOf({"Up\r", "2000\r"}));
    ExpectWithinOnePixel(MeasuredAt(page.Plot()->Buffer()), {column3000, row(2000)});
    Type(page.LengthField(), "4500");
    // 4500 m at 27.03 m a column is 166.5 columns, so the marker takes column 167.
    ExpectWithinOnePixel(MeasuredAt(page.Plot()->Buffer()), {70 + 167, row(2000)});
    EXPECT_EQ(page.LineCheckText()->text().toStdString(),
              CheckLine(0, 0, 4500, ReadingOf({"Up\r", "2000\r"})).text);
    page.CableList()->setCurrentIndex(1); // a 10 km view: 30 m a column
    // 4500 m at 30.03 m a column is 149.9, so the marker takes column 150.
    ExpectWithinOnePixel(MeasuredAt(page.Plot()->Buffer()), {70 + 150, row(2000)});
    EXPECT_EQ(page.LineCheckText()->text().toStdString(),
              CheckLine(1, 0, 4500, ReadingOf({"Up\r", "2000\r"})).text);
    page.CableList()->setCurrentIndex(0);

    // Offline or DSL down: marker and text gone, the plot as it was.
    struct Hidden {
        const char* name;
        std::optional<UnitReading> reading;
    };
    // Offline means no reading at all; "Down" is a reading that reports the link as down.
    const Hidden hidden[] = {{"offline", std::nullopt}, {"DSL down", ReadingOf({"Down\r", "0\r"})}};
    for (const Hidden& h : hidden) {
        SCOPED_TRACE(h.name);
        // Each case starts from no marker and 3000 m, so the copy taken next is the unmarked plot,
        // and hiding the marker must restore it exactly.
        page.SetMeasured(std::nullopt);
        Type(page.LengthField(), "3000");
        const QImage unmarked = page.Plot()->Buffer().copy();
        page.SetMeasured(ReadingOf({"Up\r", "5760\r"}));
        ASSERT_TRUE(MeasuredAt(page.Plot()->Buffer()).has_value());
        page.SetMeasured(h.reading);
        EXPECT_FALSE(MeasuredAt(page.Plot()->Buffer()).has_value());
        EXPECT_TRUE(page.LineCheckText()->isHidden());
        EXPECT_TRUE(page.Plot()->Buffer() == unmarked);
    }
}

// When the model cannot place the reading, no marker is drawn but the line text is still shown.
TEST_F(CalculatorPageTest, MeasuredRateTheModelCannotPlace) {
    struct Case {
        const char* name;
        const char* length;
        DslTexts reading;
    };
    // A rate that does not parse, rates above the maximum or below the lowest rate on the curve,
    // and a length of 0.
    const Case cases[] = {
        {"rate not a number", "3000", {"Up\r", "?"}},
        {"above the model's maximum", "3000", {"Up\r", "16000\r"}},
        {"below its lowest rate", "3000", {"Up\r", "10\r"}},
        {"no length", "0", {"Up\r", "5760\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Type(page.LengthField(), c.length);
        page.SetMeasured(ReadingOf(c.reading));
        EXPECT_FALSE(MeasuredAt(page.Plot()->Buffer()).has_value());
        EXPECT_FALSE(page.LineCheckText()->isHidden());
        // The expected text takes the leading whole number of the length text.
        EXPECT_EQ(page.LineCheckText()->text().toStdString(),
                  CheckLine(0, 0, LeadingWholeNumber(c.length), ReadingOf(c.reading)).text);
    }
    // A zoomed view that leaves the measured rate outside draws no marker either.
    Type(page.LengthField(), "3000");
    page.SetMeasured(ReadingOf({"Up\r", "5760\r"}));
    const QPoint origin = page.Plot()->pos();
    // Dragging from (100, 20) to (170, 100) keeps only rates above 5.76 in the new view, so 5760
    // kbit/s falls below its bottom.
    QTest::mousePress(&page, Qt::LeftButton, {}, origin + QPoint(100, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(origin + QPoint(170, 100)),
                     page.mapToGlobal(QPointF(origin + QPoint(170, 100))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &move);
    QTest::mouseRelease(&page, Qt::LeftButton, {}, origin + QPoint(170, 100));
    ASSERT_EQ(page.AxisStack().size(), 2u);
    EXPECT_GT(page.AxisStack()[1].rateMin, 5.76f);
    EXPECT_FALSE(MeasuredAt(page.Plot()->Buffer()).has_value());
    EXPECT_FALSE(page.LineCheckText()->isHidden());
    // Going back to the base view brings the marker back.
    page.ZoomZeroButton()->click();
    EXPECT_TRUE(MeasuredAt(page.Plot()->Buffer()).has_value());
}

/*
 * Checks the dialog-unit conversions, the layout of an image button's picture, caption and focus
 * edges, a CImageButton's loading and painting of pictures, and that each bundled picture resource
 * matches a pixel-by-pixel definition. The layout table calls LayoutImageButton directly with a
 * client size, a 14×14 picture and style bits. The widget tests then size and style a real button
 * the same way, and check that it reports the same picture edges and paints the picture where
 * those edges say.
 */
#include "ImageButton.h"
#include "DialogUnits.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

// The expected values fit a factor of 3/2 across and 13/8 down, rounded to nearest. For example,
// 413 × 3/2 = 619.5 → 620, 335 × 13/8 = 544.375 → 544, and 150 × 13/8 = 243.75 → 244.
TEST(DialogUnits, MapLikeTheDialogFont) {
    EXPECT_EQ(du::X(413), 620);
    EXPECT_EQ(du::Y(335), 544);
    EXPECT_EQ(du::Rect(0, 0, 282, 150).size(), QSize(423, 244));
    EXPECT_EQ(du::Rect(188, 19, 60, 16), QRect(282, 31, 90, 26));
    // -3 × 1 / 2 = -1.5 comes out as -2, so halves round away from zero rather than truncating
    // toward -1.
    EXPECT_EQ(du::MulDiv(-3, 1, 2), -2);
}

TEST(ImageButtonLayout, Cases) {
    struct Case {
        const char* name;
        QSize client;
        unsigned bits;
        // Each Edges reads left, top, right, bottom; picture rows are 14 wide because right − left
        // = 14.
        Edges image, text, focus;
    };
    const QSize pic(14, 14);
    // In the first row the picture sits on the right: 90 − 6 − 14 = 70. Wherever there is a
    // caption, the focus edges are the caption's moved out by 2 on the left and right, e.g. 26..84
    // becomes 24..86. Centring in 60 gives (60 − 14) / 2 = 23. In a width of 20 it would give 3,
    // and the narrow row shows the left edge held at 4.
    const Case cases[] = {
        {"Connect button, style 7", {90, 26}, 7, {70, 6, 84, 20}, {6, 6, 64, 20}, {4, 4, 66, 22}},
        {"default 0x25", {90, 26}, 0x25, {6, 6, 20, 20}, {26, 6, 84, 20}, {24, 4, 86, 22}},
        {"no caption", {90, 26}, 0x04, {6, 6, 20, 20}, {}, {}},
        {"free height 1 to 7 gives top 2",
         {90, 20},
         0x05,
         {6, 2, 20, 16},
         {26, 6, 84, 14},
         {24, 4, 86, 16}},
        {"no free height keeps top 8",
         {90, 14},
         0x05,
         {6, 8, 20, 22},
         {26, 6, 84, 8},
         {24, 4, 86, 10}},
        {"picture on top, caption below",
         {60, 50},
         0x01,
         {6, 8, 20, 22},
         {6, 26, 54, 42},
         {4, 26, 56, 46}},
        {"picture at the bottom", {60, 50}, 0x09, {6, 30, 20, 44}, {6, 6, 54, 24}, {4, 4, 56, 26}},
        {"bottom picture with little room",
         {60, 20},
         0x09,
         {6, 6, 20, 20},
         {6, 6, 54, 0},
         {4, 4, 56, 2}},
        {"centred horizontally", {60, 50}, 0x10, {23, 8, 37, 22}, {}, {}},
        {"narrow: horizontal minimum 4", {20, 50}, 0x10, {4, 8, 18, 22}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageButtonEdges r = LayoutImageButton(c.client, pic, c.bits);
        EXPECT_EQ(r.image, c.image);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.focus, c.focus);
    }
}

TEST(ImageButton, SetBitmapLoadsReleasesAndFails) {
    // Sized and styled like the first layout row, so the picture edges must equal that row's 70,
    // 6, 84, 20.
    CImageButton button("Connect");
    button.resize(90, 26);
    button.SetStyle(7);
    ASSERT_TRUE(button.SetBitmap(110, QColor(255, 0, 255)));
    EXPECT_TRUE(button.HasBitmap());
    EXPECT_EQ(button.Rects().image, (Edges{70, 6, 84, 20}));
    // Mask pixels are transparent in the picture and white in the disabled copy.
    EXPECT_EQ(button.Picture().toImage().pixelColor(0, 0).alpha(), 0);
    // pixelColor takes x first, so this is row 6, column 3 of picture 110, which is grey in
    // PlayPixel.
    EXPECT_EQ(button.Picture().toImage().pixelColor(3, 6), QColor(128, 128, 128));
    EXPECT_EQ(button.DisabledImage().pixelColor(0, 0), QColor(Qt::white));
    // A black picture pixel stays black in the disabled copy.
    EXPECT_EQ(button.DisabledImage().pixelColor(2, 2), QColor(Qt::black));

    // Loading a second picture replaces the first one.
    ASSERT_TRUE(button.SetBitmap(109, QColor(255, 0, 255)));
    EXPECT_EQ(button.BitmapId(), 109);
    // An id with no picture fails, and the button is left with no picture at all rather than
    // keeping 109.
    EXPECT_FALSE(button.SetBitmap(4711, QColor(255, 0, 255)));
    EXPECT_FALSE(button.HasBitmap());
}

TEST(ImageButton, PressedShiftsPictureAndCaption) {
    CImageButton button("Connect");
    button.resize(90, 26);
    button.SetStyle(7);
    button.SetBitmap(109, QColor(255, 0, 255));
    // grab() renders the widget off-screen, once released and once pressed through setDown.
    const QImage up = button.grab().toImage();
    button.setDown(true);
    const QImage down = button.grab().toImage();
    // The stop square's top-left black corner sits at image (2, 2).
    EXPECT_EQ(up.pixelColor(70 + 2, 6 + 2), QColor(Qt::black));
    // Pressed, the whole picture moves one pixel right and one down. Its corner is then at (73,
    // 9), and (72, 8) now shows the picture's (1, 1), a mask pixel.
    EXPECT_EQ(down.pixelColor(71 + 2, 7 + 2), QColor(Qt::black));
    EXPECT_NE(down.pixelColor(70 + 2, 6 + 2), QColor(Qt::black));
}

namespace {

// The pictures as their definitions describe them.
QColor SwitchOffPixel(int r, int c) {
    // Rows count from the top and columns from the left; the one-pixel outer frame is white.
    if (r == 0 || r == 17 || c == 0 || c == 9)
        return Qt::white;
    if (r <= 9)
        return QColor(192, 192, 192);
    if (r == 10 || r == 14 || r == 16)
        return Qt::black;
    if (r == 15)
        return (c >= 3 && c <= 6) ? QColor(255, 0, 0) : QColor(Qt::black);
    return (c == 1 || c == 8) ? QColor(Qt::black) : QColor(128, 128, 128);
}

QColor SwitchOnPixel(int r, int c) {
    // The on picture is the off picture flipped top to bottom, with its red pixels turned green.
    const QColor mirrored = SwitchOffPixel(17 - r, c);
    return mirrored == QColor(255, 0, 0) ? QColor(0, 255, 0) : mirrored;
}

QColor SwitchUnknownPixel(int r, int c) {
    return (r == 0 || r == 17 || c == 0 || c == 9) ? QColor(Qt::white) : QColor(192, 192, 192);
}

QColor PlayPixel(int r, int c) {
    const QColor mask(255, 0, 255), black(Qt::black), grey(128, 128, 128);
    // 13 − r mirrors rows 7..13 onto 6..0, so only rows 2..6 and their mirrors 7..11 hold anything
    // but the mask colour.
    const int row = r <= 6 ? r : 13 - r;
    switch (row) {
    case 2:
        return (c == 2 || c == 3) ? black : mask;
    case 3:
        return c == 2 ? black : c == 3 ? grey : (c == 4 || c == 5) ? black : mask;
    case 4:
        return c == 2 ? black : (c >= 3 && c <= 5) ? grey : (c >= 6 && c <= 8) ? black : mask;
    case 5:
        return c == 2 ? black : (c >= 3 && c <= 8) ? grey : (c == 9 || c == 10) ? black : mask;
    case 6:
        return c == 2 ? black : (c >= 3 && c <= 10) ? grey : (c == 11 || c == 12) ? black : mask;
    default:
        return mask;
    }
}

QColor StopPixel(int r, int c) {
    if (r < 2 || r > 11 || c < 2 || c > 11)
        return QColor(255, 0, 255);
    return (r == 2 || r == 11 || c == 2 || c == 11) ? QColor(Qt::black) : QColor(128, 128, 128);
}

} // namespace

TEST(Pictures, MatchTheirDefinitions) {
    struct Case {
        int id;
        QSize size;
        QColor (*pixel)(int row, int column);
    };
    const Case cases[] = {
        {143, {10, 18}, SwitchOffPixel},     {144, {10, 18}, SwitchOnPixel},
        {146, {10, 18}, SwitchUnknownPixel}, {110, {14, 14}, PlayPixel},
        {109, {14, 14}, StopPixel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each picture comes from the Qt resource path :/bitmaps/<id>.xpm. A wrong size stops the
        // row before the pixel loop could read outside the image.
        const QImage image(QStringLiteral(":/bitmaps/%1.xpm").arg(c.id));
        ASSERT_EQ(image.size(), c.size);
        int wrong = 0;
        for (int r = 0; r < c.size.height(); ++r)
            for (int col = 0; col < c.size.width(); ++col)
                if (image.pixelColor(col, r) != c.pixel(r, col)) {
                    ++wrong;
                    ADD_FAILURE() << "row " << r << " column " << col;
                }
        EXPECT_EQ(wrong, 0);
    }
}

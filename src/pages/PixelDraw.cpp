/*
 * Draws into a QImage pixel by pixel. Every write is bounds-checked, so shapes partly off the
 * image are clipped. Rectangles take right and bottom as exclusive edges.
 */
#include "PixelDraw.h"

#include <cstdlib>

namespace pixel {

void Set(QImage& image, int x, int y, QRgb colour) {
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        image.setPixel(x, y, colour);
}

void Line(QImage& image, QPoint from, QPoint to, QRgb colour) {
    int x = from.x(), y = from.y();
    const int dx = std::abs(to.x() - x), dy = -std::abs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1, sy = y < to.y() ? 1 : -1;
    int error = dx + dy;
    // Integer Bresenham stepping; the loop stops on reaching the end point, so that point itself
    // is not set and equal points draw nothing.
    while (x != to.x() || y != to.y()) {
        Set(image, x, y, colour);
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void DottedLine(QImage& image, QPoint from, QPoint to, QRgb colour) {
    // Both axes step by their sign at once, so the points must share a row, a column or a
    // 45-degree diagonal; (0,0) to (5,0) sets x 0, 2 and 4.
    const int sx = (to.x() > from.x()) - (to.x() < from.x());
    const int sy = (to.y() > from.y()) - (to.y() < from.y());
    int step = 0;
    for (QPoint p = from; p != to; p += QPoint(sx, sy), ++step) {
        if (step % 2 == 0)
            Set(image, p.x(), p.y(), colour);
    }
}

void Polyline(QImage& image, const std::vector<QPoint>& points, QRgb colour) {
    // Each segment leaves its end unset and the next one starts there, so only the last point
    // stays undrawn.
    for (std::size_t i = 1; i < points.size(); ++i)
        Line(image, points[i - 1], points[i], colour);
}

void Fill(QImage& image, int left, int top, int right, int bottom, QRgb colour) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            Set(image, x, y, colour);
}

namespace {

template <typename Apply> void ForFrame(int left, int top, int right, int bottom, Apply apply) {
    if (right <= left || bottom <= top)
        return;
    for (int x = left; x < right; ++x) {
        apply(x, top);
        // These checks keep a one-row or one-column frame from visiting a pixel twice, which
        // XorFrame needs, since a second XOR would undo the first.
        if (bottom - 1 != top)
            apply(x, bottom - 1);
    }
    for (int y = top + 1; y < bottom - 1; ++y) {
        apply(left, y);
        if (right - 1 != left)
            apply(right - 1, y);
    }
}

} // namespace

void Frame(QImage& image, int left, int top, int right, int bottom, QRgb colour) {
    ForFrame(left, top, right, bottom, [&](int x, int y) { Set(image, x, y, colour); });
}

void XorFrame(QImage& image, int left, int top, int right, int bottom, QRgb colour) {
    ForFrame(left, top, right, bottom, [&](int x, int y) {
        // RGB is XORed and alpha forced opaque: 0xFF102030 with colour 0x00FFFFFF becomes
        // 0xFFEFDFCF.
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
            image.setPixel(x, y, 0xFF000000u | ((image.pixel(x, y) ^ colour) & 0xFFFFFFu));
    });
}

} // namespace pixel

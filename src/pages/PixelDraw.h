#pragma once

#include <QImage>
#include <QPoint>
#include <vector>

// Drawing into a plot buffer pixel by pixel, by the rules every plot here is
// laid out with: a line leaves out its end point, a filled rectangle its right
// and bottom edge. Tests read the same pixels back.
namespace pixel {

void Set(QImage& image, int x, int y, QRgb colour);
// From `from` towards `to`, `to` itself not drawn.
void Line(QImage& image, QPoint from, QPoint to, QRgb colour);
// Every other pixel of a horizontal or vertical line, starting with the first.
void DottedLine(QImage& image, QPoint from, QPoint to, QRgb colour);
// Consecutive lines through the points; the last point is not drawn.
void Polyline(QImage& image, const std::vector<QPoint>& points, QRgb colour);
// Fills [left, right) x [top, bottom).
void Fill(QImage& image, int left, int top, int right, int bottom, QRgb colour);
// The 1-pixel border on the outermost pixels of [left, right) x [top, bottom).
void Frame(QImage& image, int left, int top, int right, int bottom, QRgb colour);
// The same border, each pixel exclusive-or'ed with `colour` once.
void XorFrame(QImage& image, int left, int top, int right, int bottom, QRgb colour);

} // namespace pixel

/*
 * Paints the widget from the image it holds, or plain white while that image is still null.
 */
#include "PlotBuffer.h"

#include <QPainter>

CPlotBuffer::CPlotBuffer(QWidget* parent, bool passPointerThrough) : QWidget(parent) {
    // With this attribute Qt does not erase the background first, so paintEvent has to paint the
    // area itself on every repaint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (passPointerThrough)
        setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CPlotBuffer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (buffer.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(0, 0, buffer);
}

#pragma once

#include <QRect>
#include <QString>

class QGroupBox;
class QLabel;
class QWidget;

// A static text at its dialog place. The places were measured for another
// font: a label may run a little longer rather than cut its last letter.
QLabel* MakeLabel(QWidget* parent, const QString& text, QRect rect,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
QGroupBox* MakeGroup(QWidget* parent, const QString& title, QRect rect);

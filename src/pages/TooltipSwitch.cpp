/*
 * Filters the tooltip events of the widgets it watches. While active, it shows each widget's own
 * tip wrapped to a pixel width; while inactive, it swallows the event so no tip appears. Wrap
 * keeps the tip's own line breaks and breaks longer lines between space-separated words.
 */
#include "TooltipSwitch.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

CTooltipSwitch::CTooltipSwitch(QWidget* page, int maxWidth) : QObject(page), maxWidth(maxWidth) {}

void CTooltipSwitch::Watch(QWidget* widget) {
    widget->installEventFilter(this);
}

QString CTooltipSwitch::Wrap(const QString& tip, const QFontMetrics& metrics, int maxWidth) {
    QString text = tip;
    // Turning "\r\n" into "\n" first means the split on "\n" leaves no stray carriage returns at
    // line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // A line is broken only when it already holds something, so a single word wider than
            // maxWidth still goes out whole on a line of its own.
            if (!current.isEmpty() && metrics.horizontalAdvance(candidate) > maxWidth) {
                out << current;
                current = word;
            } else {
                current = candidate;
            }
        }
        out << current;
    }
    return out.join(QLatin1Char('\n'));
}

bool CTooltipSwitch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    // Returning true eats the event, so nothing shows while the switch is off.
    if (!active)
        return true;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A widget without a tip falls through to the default handling.
    if (!widget || widget->toolTip().isEmpty())
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(),
                       Wrap(widget->toolTip(), QFontMetrics(QToolTip::font()), maxWidth), widget);
    return true;
}

/*
 * Paints a one-line status strip that starts with the version line. Each UpdateStatus replaces the
 * text from the line callback and repaints at once. The accessible description mirrors the text,
 * so screen readers hear the same line.
 */
#include "CStatusbar.h"

#include "CVersion.h"
#include "DialogUnits.h"

#include <QFontDatabase>
#include <QPainter>

CStatusbar::CStatusbar(std::function<QString()> line, QWidget* parent)
    : QWidget(parent), statusText(CVersion().versionText), line(std::move(line)) {
    // Template size; the main window moves and narrows it.
    resize(du::X(490), du::Y(12));
    setAccessibleName("Status");
    setAccessibleDescription(statusText);
}

QString CStatusbar::StatusText(int state) {
    static const char* const words[] = {"Offline", "Online", "Connecting", "Error"};
    QString text = QStringLiteral("Status: ");
    // Only states 0 to 3 add a word; any other state, such as 4 or -1, returns just "Status: ".
    if (state >= 0 && state < 4)
        text += QLatin1String(words[state]);
    return text;
}

void CStatusbar::UpdateStatus() {
    statusText = line();
    setAccessibleDescription(statusText);
    repaint();
}

void CStatusbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Made for each paint and released with it.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    p.setPen(Qt::black);
    const QFontMetrics metrics(font);
    // The baseline sits at 2 plus the ascent, so the text starts two pixels below the top edge.
    // Opaque mode fills white only behind the glyphs.
    p.drawText(10, 2 + metrics.ascent(), statusText);
}

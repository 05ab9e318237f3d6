/*
 * Builds static labels and group boxes at fixed places on a parent widget, which owns each new
 * child through Qt's parent link.
 */
#include "Controls.h"

#include <QGroupBox>
#include <QLabel>

QLabel* MakeLabel(QWidget* parent, const QString& text, QRect rect, Qt::Alignment align) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(rect);
    label->setAlignment(align);
    // Only single-line, left-aligned text grows to its size hint, keeping the given height;
    // wrapped or centred labels keep their rect.
    if (!text.contains('\n') && label->sizeHint().width() > rect.width() && (align & Qt::AlignLeft))
        label->resize(label->sizeHint().width(), rect.height());
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const QString& title, QRect rect) {
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(rect);
    // A doubled ampersand shows as one in the title, so the accessible name is given the text as
    // displayed.
    group->setAccessibleName(QString(title).replace(QStringLiteral("&&"), QStringLiteral("&")));
    return group;
}

/*
 * A push button that paints its own panel, masked picture and caption. LayoutImageButton is a pure
 * function that turns the client size, picture size and style bits into edges for the picture,
 * caption and focus frame. CImageButton stores these edges in rects through Layout, after
 * SetBitmap and on each resize, and paintEvent only reads them. SetBitmap also prepares a second
 * image for the disabled look. SetStyle stores the bits only; the layout follows on the next
 * Layout call.
 */
#include "ImageButton.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

ImageButtonEdges LayoutImageButton(QSize client, QSize picture, unsigned bits) {
    const int W = picture.width(), H = picture.height();
    const int cRight = client.width(), cBottom = client.height();
    ImageButtonEdges r;
    Edges& img = r.image;
    // The default picture corner is 6 from the left and 8 from the top; a 16 x 16 picture gives
    // img {6, 8, 22, 24}.
    img = {6, 8, W + 6, H + 8};
    if (bits & CImageButton::kPictureRight) {
        img.left = cRight - W - 6;
        img.right = cRight - 6;
    }
    if (bits & CImageButton::kCentreVertically) {
        // Centring applies only when the client is taller than the picture: a 30-high client and a
        // 16-high picture give d 14, halved to 7, so the picture spans rows 7 to 23.
        int d = cBottom - H;
        if (d > 0) {
            d /= 2;
            if (d < 4)
                d = 2;
            img.top = d;
            img.bottom = H + d;
        }
    } else if (bits & CImageButton::kPictureBottom) {
        // The picture sits 6 above the bottom edge but never above row 6; a 40-high client with a
        // 16-high picture gives top 18.
        int t = cBottom - H - 6;
        if (t < 6)
            t = 6;
        img.top = t;
        img.bottom = t + H;
    }
    if (bits & CImageButton::kCentreHorizontally) {
        int d = cRight - W;
        if (d > 0) {
            d /= 2;
            if (d < 4)
                d = 4;
            img.left = d;
            img.right = W + d;
        }
    }
    if (!(bits & CImageButton::kShowCaption))
        return r;

    // Continuing with a 100 x 30 client and bits 0x25, the text spans rows 6 to 24 and, beside the
    // picture, columns 28 to 94; the focus edges lie 2 pixels further out on each side.
    if (bits & CImageButton::kCentreVertically) {
        r.text.top = 6, r.text.bottom = cBottom - 6;
        r.focus.top = 4, r.focus.bottom = cBottom - 4;
    } else if (bits & CImageButton::kPictureBottom) {
        r.text.top = 6, r.text.bottom = img.top - 6;
        r.focus.top = 4, r.focus.bottom = img.top - 4;
    } else {
        r.text.top = img.bottom + 4, r.text.bottom = cBottom - 8;
        r.focus.top = img.bottom + 4, r.focus.bottom = cBottom - 4;
    }
    if ((bits & CImageButton::kCentreVertically) && (bits & CImageButton::kPictureRight)) {
        r.text.left = 6, r.text.right = img.left - 6;
        r.focus.left = 4, r.focus.right = img.left - 4;
    } else if (bits & CImageButton::kCentreVertically) {
        r.text.left = img.right + 6, r.text.right = cRight - 6;
        r.focus.left = img.right + 4, r.focus.right = cRight - 4;
    } else {
        r.text.left = 6, r.text.right = cRight - 6;
        r.focus.left = 4, r.focus.right = cRight - 4;
    }
    return r;
}

CImageButton::CImageButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), textColour(palette().color(QPalette::ButtonText)) {
    // Not auto-default, so gaining focus in a dialog does not make it the default button.
    setAutoDefault(false);
    setAccessibleName(caption);
}

bool CImageButton::SetStyle(unsigned bits) {
    styleBits = bits;
    return true;
}

bool CImageButton::SetBitmap(int resourceId, QColor mask) {
    if (hasBitmap) {
        disabledImage = QImage();
        picture = QPixmap();
        hasBitmap = false;
        bitmapId = 0;
    }
    const QImage image(QStringLiteral(":/bitmaps/%1.xpm").arg(resourceId));
    if (image.isNull())
        return false;
    bitmapSize = image.size();
    picture = QPixmap::fromImage(image);
    picture.setMask(QBitmap::fromImage(image.createMaskFromColor(mask.rgb(), Qt::MaskInColor)));
    hasBitmap = true;
    bitmapId = resourceId;
    // Mask-coloured pixels become white so that paintEvent can rebuild the disabled picture's mask
    // from white alone; a pixel that was already white is treated the same way.
    disabledImage = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < disabledImage.height(); ++y)
        for (int x = 0; x < disabledImage.width(); ++x)
            if (disabledImage.pixelColor(x, y) == mask)
                disabledImage.setPixelColor(x, y, Qt::white);
    Layout();
    update();
    return true;
}

void CImageButton::Layout() {
    rects = LayoutImageButton(size(), hasBitmap ? bitmapSize : QSize(), styleBits);
}

void CImageButton::resizeEvent(QResizeEvent* event) {
    // The edges depend on the client size, so they are recomputed on every resize.
    QPushButton::resizeEvent(event);
    Layout();
    update();
}

void CImageButton::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    update();
}

void CImageButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

void CImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect B = rect();
    const bool focused = hasFocus();
    const bool pressed = isDown();
    const bool enabled = isEnabled();
    p.fillRect(B, palette().color(QPalette::Button));

    // When focused, the panel is inset by one pixel to leave room for the black outline drawn
    // around the whole button; I, one pixel further in, is the default focus frame.
    const QRect F = focused ? B.adjusted(1, 1, -1, -1) : B;
    const QRect I = F.adjusted(1, 1, -1, -1);
    // A pressed button draws no raised panel, gets a grey frame instead, and shifts picture and
    // caption one pixel right and down.
    const int shift = pressed ? 1 : 0;
    if (!pressed) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = F;
        option.state |= QStyle::State_Raised;
        option.state &= ~QStyle::State_HasFocus;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &p, this);
    }
    if (enabled) {
        if (focused) {
            p.setPen(Qt::black);
            p.setBrush(Qt::NoBrush);
            p.drawRect(B.adjusted(0, 0, -1, -1));
        }
        if (pressed) {
            p.setPen(QColor(128, 128, 128));
            p.setBrush(Qt::NoBrush);
            p.drawRect(F.adjusted(0, 0, -1, -1));
        }
    }
    if (focused) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = (styleBits & kFocusAroundCaption) ? rects.focus.ToRect() : I;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
    if (hasBitmap) {
        const QPoint at(rects.image.left + shift, rects.image.top + shift);
        if (!enabled) {
            QStyleOption option;
            option.initFrom(this);
            QPixmap shape = QPixmap::fromImage(disabledImage);
            shape.setMask(QBitmap::fromImage(
                disabledImage.createMaskFromColor(QColor(Qt::white).rgb(), Qt::MaskInColor)));
            // The style derives the greyed look from the white-masked copy made in SetBitmap.
            p.drawPixmap(at, style()->generatedIconPixmap(QIcon::Disabled, shape, &option));
        } else {
            p.drawPixmap(at, picture);
        }
    }
    if (styleBits & kShowCaption) {
        const QRect T = rects.text.ToRect().translated(shift, shift);
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        // Disabled text is drawn twice: first offset by one pixel in the Base colour, then in the
        // disabled text colour, which gives an etched look.
        if (!enabled) {
            p.setPen(palette().color(QPalette::Base));
            p.drawText(T.translated(1, 1), flags, text());
            p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        } else {
            p.setPen(textColour);
        }
        p.drawText(T, flags, text());
    }
}

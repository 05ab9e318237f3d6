#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRect>

// Rectangles as edges (left, top, right, bottom), right and bottom exclusive,
// like the layout arithmetic works with them.
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Edges&) const = default;
    QRect ToRect() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
    static Edges Of(const QRect& r) { return {r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }
};

// Where an image button puts its picture, caption and focus frame.
struct ImageButtonEdges {
    Edges image, text, focus;
};

// The layout rules, from the client size, the picture size and the style bits.
ImageButtonEdges LayoutImageButton(QSize client, QSize picture, unsigned styleBits);

// A push button that draws a masked picture beside or above its caption.
class CImageButton : public QPushButton {
    Q_OBJECT
  public:
    static constexpr unsigned kShowCaption = 0x01;
    static constexpr unsigned kPictureRight = 0x02;
    static constexpr unsigned kCentreVertically = 0x04;
    static constexpr unsigned kPictureBottom = 0x08;
    static constexpr unsigned kCentreHorizontally = 0x10;
    static constexpr unsigned kFocusAroundCaption = 0x20;

    explicit CImageButton(const QString& caption, QWidget* parent = nullptr);

    bool SetStyle(unsigned bits);
    // Loads picture `resourceId` (":/bitmaps/<id>.xpm"); pixels of
    // `maskColour` become transparent. false leaves the button without one.
    bool SetBitmap(int resourceId, QColor maskColour);
    void Layout();

    bool HasBitmap() const { return hasBitmap; }
    int BitmapId() const { return bitmapId; }
    unsigned StyleBits() const { return styleBits; }
    const ImageButtonEdges& Rects() const { return rects; }
    const QPixmap& Picture() const { return picture; }
    const QImage& DisabledImage() const { return disabledImage; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QPixmap picture;
    QImage disabledImage;
    QSize bitmapSize;
    bool hasBitmap = false;
    int bitmapId = 0;
    unsigned styleBits = 0x25;
    ImageButtonEdges rects;
    QColor textColour;
};

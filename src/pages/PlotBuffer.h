#pragma once

#include <QImage>
#include <QWidget>

// A plot control: shows the picture its page draws into, so a repaint shows
// the last drawn plot. Pointer input may pass through to the page.
class CPlotBuffer final : public QWidget {
    Q_OBJECT
  public:
    explicit CPlotBuffer(QWidget* parent, bool passPointerThrough = false);
    QImage& Buffer() { return buffer; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage buffer;
};

#pragma once

#include <QWidget>
#include <functional>

// The one-line strip under the pages: the version line until the first link
// event, then "Status: " and the link state's word, with what the window adds
// (waiting for the unit, the port's stable name).
class CStatusbar final : public QWidget {
    Q_OBJECT
  public:
    // `line` gives the text when the panel refreshes.
    CStatusbar(std::function<QString()> line, QWidget* parent);

    static QString StatusText(int linkState);

    void UpdateStatus();
    QString statusText;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<QString()> line;
};

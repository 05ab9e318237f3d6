#pragma once

#include <QWidget>
#include <functional>

// The one-line strip under the pages: the version line until the first link
// event, then "Status: " and the link state's word.
class CStatusbar final : public QWidget {
    Q_OBJECT
  public:
    // `linkState` reads the session's state when the panel refreshes.
    CStatusbar(std::function<int()> linkState, QWidget* parent);

    static QString StatusText(int linkState);

    void UpdateStatus();
    QString statusText;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<int()> linkState;
};

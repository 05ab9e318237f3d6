#pragma once

#include "LinkHost.h"

#include <QWidget>
#include <functional>

// The one-line strip under the pages: the version line until the first link
// event, then "Status: " and the link state's word.
class CStatusbar final : public QWidget, public CStatusPanelView {
    Q_OBJECT
  public:
    // `linkState` reads the controller's state when the panel refreshes.
    CStatusbar(std::function<int()> linkState, QWidget* parent);

    static QString StatusText(int linkState);

    void UpdateStatus() override;
    QString statusText;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<int()> linkState;
};

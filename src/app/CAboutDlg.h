#pragma once

#include <QDialog>

class QLabel;

// "About VKR-Tool": the icon, the version line and OK.
class CAboutDlg final : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QLabel* VersionLabel() const { return version; }

  private:
    QLabel* version;
};

#pragma once

#include <QWidget>

// A page of the page host: initialised once, when first shown, and told
// whenever it becomes the visible page and when it is left.
class CPropertyPage : public QWidget {
    Q_OBJECT
  public:
    explicit CPropertyPage(const QString& caption, QWidget* parent = nullptr);

    QString Caption() const { return caption; }
    bool Initialised() const { return initialised; }
    // Runs OnInitDialog the first time.
    void EnsureInitialised();

    virtual bool OnInitDialog() { return true; }
    virtual bool OnSetActive() { return true; }
    virtual bool OnKillActive() { return true; }

    // Whether the page host shows this page now; pages refresh only then.
    bool IsShown() const { return shown; }
    void SetShown(bool value) { shown = value; }

  private:
    QString caption;
    bool initialised = false;
    bool shown = false;
};

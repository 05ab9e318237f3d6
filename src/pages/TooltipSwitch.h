#pragma once

#include <QObject>
#include <QString>

class QFontMetrics;
class QWidget;

// Shows the tooltips of one page, wrapped at a maximum width, or none at all.
// The widgets keep their tip texts as written ("\r\n" marks a line break).
class CTooltipSwitch final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 300;

    explicit CTooltipSwitch(QWidget* page, int maxWidth = kMaxWidth);

    // Puts a widget with a tip under this switch.
    void Watch(QWidget* widget);
    void Activate(bool on) { active = on; }
    bool IsActive() const { return active; }

    // The tip as shown: its own line breaks kept, long lines wrapped at words.
    static QString Wrap(const QString& tip, const QFontMetrics& metrics, int maxWidth = kMaxWidth);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int maxWidth;
    bool active = true;
};

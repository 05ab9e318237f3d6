#pragma once

#include <QTabWidget>
#include <vector>

class CPropertyPage;

// The page host: one tab per page, each page told when it becomes visible
// and when it is left.
class CPropSheet final : public QTabWidget {
    Q_OBJECT
  public:
    CPropSheet(const std::vector<CPropertyPage*>& pages, QWidget* parent);

    // Shows page `index`; a page that is visible already is activated again.
    void SetActivePage(int index);
    CPropertyPage* Page(int index) const;

  private:
    void OnCurrentChanged(int index);

    std::vector<CPropertyPage*> pages;
    int current = -1;
};

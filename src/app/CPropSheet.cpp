/*
 * Hosts the pages as tabs and drives their activation. Each tab change runs OnCurrentChanged,
 * which leaves the old page and then initialises, shows and activates the new one. current holds
 * the index last activated.
 */
#include "CPropSheet.h"

#include "PropertyPage.h"

#include <QTabBar>

CPropSheet::CPropSheet(const std::vector<CPropertyPage*>& list, QWidget* parent)
    : QTabWidget(parent), pages(list) {
    setAccessibleName("Pages");
    {
        // Keeps the currentChanged signals raised while tabs are added from reaching any listener.
        const QSignalBlocker blocker(this);
        for (CPropertyPage* page : pages)
            addTab(page, page->Caption());
    }
    connect(this, &QTabWidget::currentChanged, this, &CPropSheet::OnCurrentChanged);
    setCurrentIndex(0);
    // Called directly because tab 0 is already current after the adds, so setCurrentIndex(0) emits
    // nothing. With current at -1 no page is left.
    OnCurrentChanged(0);
}

CPropertyPage* CPropSheet::Page(int index) const {
    // Indexes out of range, such as the initial -1, give nullptr, which callers treat as no page.
    return index >= 0 && index < static_cast<int>(pages.size()) ? pages[std::size_t(index)]
                                                                : nullptr;
}

void CPropSheet::SetActivePage(int index) {
    // Selecting the current tab again emits no signal, so the handler is run directly.
    if (index == currentIndex())
        OnCurrentChanged(index);
    else
        setCurrentIndex(index);
}

void CPropSheet::OnCurrentChanged(int index) {
    if (current != index) {
        if (CPropertyPage* old = Page(current)) {
            old->OnKillActive();
            old->SetShown(false);
        }
    }
    current = index;
    if (CPropertyPage* page = Page(index)) {
        page->EnsureInitialised();
        page->SetShown(true);
        page->OnSetActive();
    }
}

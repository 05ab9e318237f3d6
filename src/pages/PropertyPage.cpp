/*
 * Gives each page a fixed size in dialog units and its caption as the accessible name, and runs
 * the page's initialisation hook once.
 */
#include "PropertyPage.h"

#include "DialogUnits.h"

CPropertyPage::CPropertyPage(const QString& caption, QWidget* parent)
    : QWidget(parent), caption(caption) {
    // Every page template is 400 x 194 dialog units.
    setFixedSize(du::X(400), du::Y(194));
    setAccessibleName(caption);
}

void CPropertyPage::EnsureInitialised() {
    if (initialised)
        return;
    // The flag is set before the hook runs, so a nested EnsureInitialised call made from
    // OnInitDialog returns at once.
    initialised = true;
    OnInitDialog();
}

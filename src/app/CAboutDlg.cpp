/*
 * Builds the about box at a fixed size in dialog units: an icon, a label with the build's version
 * line, and a default OK button that accepts the dialog.
 */
#include "CAboutDlg.h"

#include "CVersion.h"
#include "DialogUnits.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About VKR-Tool");
    setFixedSize(du::X(252), du::Y(69));
    auto* icon = new QLabel(this);
    icon->setGeometry(du::Rect(11, 9, 20, 20));
    icon->setPixmap(QPixmap(":/icon.png"));
    icon->setAccessibleName("VKR-Tool");
    version = new QLabel("VKR-Tool", this);
    version->setGeometry(du::Rect(40, 9, 205, 8));
    // The placeholder text given at construction is replaced at once by the formatted version
    // line.
    version->setText(CVersion().versionText);
    version->setAccessibleName("Version");
    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(du::Rect(100, 35, 50, 14));
    ok->setAccessibleName("OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

/*
 * Builds the read-only diagnostic pages. A shared base lays out one labelled field per place and
 * listens to CCom::polled, calling the subclass's UpdatePage only while the page is shown.
 * OnInitDialog and OnSetActive fill every field with a placeholder. The DSL and Ethernet
 * subclasses write each record into fields by index, and those indices follow the order of their
 * place lists.
 */
#include "FieldPage.h"

#include "CCom.h"
#include "Controls.h"
#include "DiagLogic.h"
#include "DialogUnits.h"
#include "HomeLogic.h"
#include "UnitReading.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

CFieldPage::CFieldPage(const QString& caption, const QString& group,
                       const std::vector<FieldPlace>& places, CCom& com, QWidget* parent)
    : CPropertyPage(caption, parent), com(com) {
    MakeGroup(this, group, du::Rect(7, 7, 386, 180));
    // fields keeps the order of places; that position is the index Set and Field use.
    for (const FieldPlace& place : places) {
        MakeLabel(this, place.label, place.labelRect);
        auto* field = new QLineEdit(this);
        field->setGeometry(place.fieldRect);
        field->setReadOnly(true);
        field->setAccessibleName(place.label);
        fields.push_back(field);
    }
    // The page is the connection's context object, so Qt drops the connection when the page is
    // destroyed.
    connect(&com, &CCom::polled, this, [this](const UnitStatus& s) {
        if (IsShown())
            UpdatePage(s);
    });
}

bool CFieldPage::OnInitDialog() {
    SetAll("---");
    return true;
}

bool CFieldPage::OnSetActive() {
    // Re-entering the page while the link is not Online clears values left from an earlier record;
    // while Online the last values stay until the next poll.
    if (com.State() != LINK_STATE_ONLINE)
        SetAll("---");
    return true;
}

void CFieldPage::SetAll(const QString& text) {
    for (QLineEdit* field : fields)
        field->setText(text);
}

void CFieldPage::Set(int index, const std::string& text) {
    // index must be below FieldCount; the text's bytes map one-to-one to Latin-1 characters.
    fields[std::size_t(index)]->setText(QString::fromLatin1(text));
}

namespace {

std::vector<CFieldPage::FieldPlace> DslPlaces() {
    return {
        {"Operation mode", du::Rect(23, 23, 51, 8), du::Rect(87, 21, 288, 14)},
        {"Link status", du::Rect(23, 46, 35, 8), du::Rect(87, 44, 288, 14)},
        {"Data rate", du::Rect(23, 69, 30, 8), du::Rect(87, 67, 288, 14)},
        {"Noise margin", du::Rect(23, 92, 42, 8), du::Rect(87, 90, 288, 14)},
        {"Negotiations", du::Rect(23, 115, 40, 8), du::Rect(87, 113, 288, 14)},
        {"Link uptime", du::Rect(25, 138, 37, 8), du::Rect(87, 136, 288, 14)},
    };
}

std::vector<CFieldPage::FieldPlace> EthPlaces() {
    return {
        {"Ethernet link state", du::Rect(23, 23, 58, 8), du::Rect(87, 21, 288, 14)},
        {"Ethernet data rate", du::Rect(23, 46, 58, 8), du::Rect(87, 44, 288, 14)},
        {"Ethernet duplex", du::Rect(23, 69, 50, 8), du::Rect(87, 67, 288, 14)},
        {"LFF enabled", du::Rect(23, 92, 40, 8), du::Rect(87, 90, 288, 14)},
        {"LFF status", du::Rect(23, 115, 34, 8), du::Rect(87, 113, 288, 14)},
    };
}

} // namespace

CTabDSLDiagnostic::CTabDSLDiagnostic(CCom& com, QWidget* parent)
    : CFieldPage("DSL Diagnostic", "DSL status", DslPlaces(), com, parent) {}

void CTabDSLDiagnostic::UpdatePage(const UnitStatus& s) {
    Set(0, s.coCpe);
    Set(1, s.dslLinkState);
    Set(2, s.dslDataRate);
    Set(3, s.dslNoiseMargin);
    Set(4, s.dslNegotiations);
    Set(5, FormatUptime(s.dslLinkUptime));
}

CTabETHDiagnostic::CTabETHDiagnostic(CCom& com, QWidget* parent)
    : CFieldPage("Ethernet Diagnostic", "Ethernet status", EthPlaces(), com, parent) {}

void CTabETHDiagnostic::UpdatePage(const UnitStatus& s) {
    // The record passes through ReadUnit before TranslateEth; indices 0 to 4 follow EthPlaces.
    const EthWords w = TranslateEth(ReadUnit(s));
    Set(0, w.linkState);
    Set(1, w.dataRate);
    Set(2, w.duplex);
    Set(3, w.lffEnabled);
    Set(4, w.lffStatus);
}

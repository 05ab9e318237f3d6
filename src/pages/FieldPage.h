#pragma once

#include "PropertyPage.h"

#include <vector>

class CCom;
class QLineEdit;
struct UnitStatus;

// A page of read-only fields, each with its label, in a group box: the DSL
// and Ethernet diagnostic pages. Fields show "---" while the link is not Online.
class CFieldPage : public CPropertyPage {
    Q_OBJECT
  public:
    struct FieldPlace {
        const char* label;
        QRect labelRect;
        QRect fieldRect;
    };

    CFieldPage(const QString& caption, const QString& group, const std::vector<FieldPlace>& fields,
               CCom& com, QWidget* parent);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    // Shows a record the session announced.
    virtual void UpdatePage(const UnitStatus& s) = 0;

    QLineEdit* Field(int index) const { return fields[std::size_t(index)]; }
    int FieldCount() const { return static_cast<int>(fields.size()); }

  protected:
    void SetAll(const QString& text);
    void Set(int index, const std::string& text);

    CCom& com;

  private:
    std::vector<QLineEdit*> fields;
};

// Operation mode, link status, data rate, noise margin, negotiations, link uptime.
class CTabDSLDiagnostic final : public CFieldPage {
    Q_OBJECT
  public:
    explicit CTabDSLDiagnostic(CCom& com, QWidget* parent = nullptr);
    void UpdatePage(const UnitStatus& s) override;
};

// Link state, data rate, duplex, LFF enabled, LFF status: translated codes.
class CTabETHDiagnostic final : public CFieldPage {
    Q_OBJECT
  public:
    explicit CTabETHDiagnostic(CCom& com, QWidget* parent = nullptr);
    void UpdatePage(const UnitStatus& s) override;
};

#pragma once

#include "AppSettings.h"
#include "HomeLogic.h"
#include "ImageButton.h"
#include "PropertyPage.h"

#include <QPixmap>
#include <array>

class CCom;
struct ConnectResult;
struct UnitStatus;
class CPageHost;
class CTooltipSwitch;
class QComboBox;
class QLabel;
class QLineEdit;

// The Home page: port choice, Connect and Disconnect, the unit's identity and
// uptime, and the two DIP switch banks.
class CTabConnection final : public CPropertyPage {
    Q_OBJECT
  public:
    static constexpr int kPlayBitmap = 110;
    static constexpr int kStopBitmap = 109;
    // The pictures' background, shown transparent.
    static constexpr QRgb kMaskColour = 0xFFFF00FF;
    static constexpr const char* kConnectTip =
        "The Autoconnect feature searches selcected port for a Zelmoran modem. Useful if you "
        "don't know the current modem settings.";

    // What the Connection menu asks for.
    enum class Command { Connect, Disconnect };

    CTabConnection(CCom& com, CPageHost& host, const settings::Values& settings,
                   QWidget* parent = nullptr);

    bool OnInitDialog() override;
    bool OnSetActive() override;

    // Shows a record the session announced; `complete` as the poll tick said.
    void UpdatePage(const UnitStatus& s, bool complete);
    void ToggleConnection();
    void ConnectCommand(Command command);
    void ShowDipSettings(const UnitStatus& s, bool complete);
    void ShowSwitchesUnknown();
    void UpdateSpeedTooltip(bool replyComplete);
    // Selects the entry whose port is `device`; false, selection kept, when
    // no entry is.
    bool SelectDevice(const QString& device);
    // The text of the chosen port's entry, "USB:COM 2".
    QString CurrentPortEntry() const;

    // For the window's tests and accessibility checks.
    QComboBox* PortCombo() const { return portCombo; }
    CImageButton* ConnectButton() const { return connectButton; }
    QLineEdit* Field(int index) const { return fields[static_cast<std::size_t>(index)]; }
    QLabel* Switch(int index) const { return switches[static_cast<std::size_t>(index)]; }
    SwitchPosition Shown(int index) const { return shown[static_cast<std::size_t>(index)]; }
    CTooltipSwitch* Tooltips() const { return toolTip; }

    // The fields in the order type, serial number, firmware, article, uptime.
    enum FieldIndex { kType, kSerial, kFirmware, kArticle, kUptime };

  private:
    void Build();
    void SetFields(const QString& text);
    void ShowSwitch(int index, SwitchPosition position);
    void OnConnectFinished(const ConnectResult& result);
    // Connect or Disconnect on the button, the port list locked while the
    // link is up or waited for.
    void ShowConnectState();

    CCom& com;
    CPageHost& host;
    const settings::Values& settings;
    std::array<QPixmap, 3> switchImages;
    std::array<QLabel*, 16> switches{};
    SwitchBank shown{};
    std::array<QLineEdit*, 5> fields{};
    CImageButton* connectButton = nullptr;
    QComboBox* portCombo = nullptr;
    CTooltipSwitch* toolTip = nullptr;
};

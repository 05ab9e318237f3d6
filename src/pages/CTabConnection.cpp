/*
 * Builds and drives the connection page: a port chooser with a Connect/Disconnect button, five
 * read-only unit fields and sixteen DIP switch pictures. CCom drives it through three signals:
 * polled refreshes fields and switches while the page is shown, connectFinished re-enables the
 * controls and reports the outcome, and waitingChanged updates the button. OnInitDialog fills the
 * controls Build created and loads the pictures ShowSwitch indexes, so it must run before any
 * switch is shown. shown remembers each pictured position so only changed switches are redrawn.
 */
#include "CTabConnection.h"

#include "Controls.h"

#include "CCom.h"
#include "ConnectFailure.h"
#include "DialogUnits.h"
#include "PageHost.h"
#include "TooltipSwitch.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

namespace {

// Text for a switch's accessible description; any position other than off and on reads unknown.
const char* PositionName(SwitchPosition p) {
    switch (p) {
    case SwitchPosition::Off:
        return "off";
    case SwitchPosition::On:
        return "on";
    default:
        return "unknown";
    }
}

} // namespace

CTabConnection::CTabConnection(CCom& com, CPageHost& host, const settings::Values& settings,
                               QWidget* parent)
    : CPropertyPage(QStringLiteral("Home"), parent), com(com), host(host), settings(settings) {
    // Every switch starts unknown, so the first complete reply redraws each one that differs.
    shown.fill(SwitchPosition::Unknown);
    Build();
    // Polls reaching a hidden page are dropped; OnSetActive resets the page when it is shown while
    // offline.
    connect(&com, &CCom::polled, this, [this](const UnitStatus& s, bool complete) {
        if (IsShown())
            UpdatePage(s, complete);
    });
    connect(&com, &CCom::connectFinished, this, &CTabConnection::OnConnectFinished);
    connect(&com, &CCom::waitingChanged, this, &CTabConnection::ShowConnectState);
}

void CTabConnection::Build() {
    // Group boxes first, so the controls inside stack above them.
    MakeGroup(this, "Connection", du::Rect(7, 7, 386, 35));
    MakeGroup(this, "Unit", du::Rect(7, 46, 386, 94));
    MakeGroup(this, "Dipswitches", du::Rect(7, 145, 386, 42));

    MakeLabel(this, "Serial port", du::Rect(23, 23, 49, 8));
    portCombo = new QComboBox(this);
    portCombo->setGeometry(du::Rect(87, 21, 80, 13));
    portCombo->setAccessibleName("Serial port");

    connectButton = new CImageButton("Connect", this);
    connectButton->setGeometry(du::Rect(188, 19, 60, 16));
    connect(connectButton, &QPushButton::clicked, this, &CTabConnection::ToggleConnection);

    struct FieldPlace {
        const char* label;
        QRect labelRect;
        QRect fieldRect;
    };
    // fields is filled in this order, so the named indices UpdatePage uses must match it.
    const FieldPlace places[5] = {
        {"Type", du::Rect(23, 59, 17, 8), du::Rect(87, 59, 288, 12)},
        {"Serial number", du::Rect(23, 79, 44, 8), du::Rect(87, 79, 288, 12)},
        {"Firmware version", du::Rect(23, 99, 54, 8), du::Rect(87, 99, 105, 12)},
        {"Article number", du::Rect(203, 99, 46, 8), du::Rect(270, 99, 105, 12)},
        {"Uptime", du::Rect(23, 119, 23, 8), du::Rect(87, 119, 288, 12)},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        MakeLabel(this, places[i].label, places[i].labelRect);
        auto* field = new QLineEdit(this);
        field->setGeometry(places[i].fieldRect);
        field->setReadOnly(true);
        field->setAccessibleName(places[i].label);
        fields[i] = field;
    }

    // The DIP switch area.
    MakeLabel(this, "Levels", du::Rect(23, 164, 22, 8));
    MakeLabel(this, "S1", du::Rect(84, 163, 10, 8));
    MakeLabel(this, "S2", du::Rect(178, 163, 10, 8));
    MakeLabel(this, "On", du::Rect(98, 152, 10, 8));
    MakeLabel(this, "On", du::Rect(190, 152, 10, 8));
    // Indexes 0 to 7 are bank S1 and 8 to 15 bank S2; each number label sits slightly offset from
    // its picture.
    const int switchX[16] = {98,  107, 116, 125, 134, 143, 152, 161,
                             190, 199, 208, 217, 226, 235, 244, 253};
    const int numberX[16] = {98,  108, 117, 126, 135, 144, 153, 162,
                             192, 201, 210, 218, 227, 236, 245, 254};
    for (int i = 0; i < 16; ++i) {
        auto* picture = new QLabel(this);
        const QRect place = du::Rect(switchX[i], 162, 15, 13);
        // Only the position comes from the dialog-unit rectangle; the size is fixed to the
        // picture's.
        picture->setGeometry(place.x(), place.y(), 10, 18); // the picture's own size
        // Names read S1-1 to S2-8: index 10 gives 10/8+1 = 2 and 10%8+1 = 3, so "S2-3".
        picture->setAccessibleName(QStringLiteral("S%1-%2").arg(i / 8 + 1).arg(i % 8 + 1));
        switches[static_cast<std::size_t>(i)] = picture;
        MakeLabel(this, QString::number(i % 8 + 1), du::Rect(numberX[i], 175, 8, 8));
    }
    auto* note =
        MakeLabel(this, "Observe!\nDIP-switch alterations are only effective after a power on",
                  du::Rect(276, 155, 107, 26), Qt::AlignHCenter | Qt::AlignTop);
    note->setWordWrap(true);

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    help->setContext(Qt::WidgetWithChildrenShortcut);
    connect(help, &QShortcut::activated, this, [this] { host.OpenHelp(QString()); });
}

bool CTabConnection::OnInitDialog() {
    // The combo lists what BuildPortChoice returns; each item keeps its port number as user data
    // and its description as tooltip, which SelectDevice and ToggleConnection read back.
    PortList ports, usb;
    com.EnumeratePorts(settings.searchPorts, settings.numberOfPorts, ports);
    com.ListUsbPorts(usb);
    const PortChoice choice = BuildPortChoice(ports, usb);
    for (std::size_t i = 0; i < choice.entries.size(); ++i) {
        portCombo->addItem(QString::fromStdString(choice.entries[i]));
        portCombo->setItemData(static_cast<int>(i), host.PortDescription(choice.ports[i]),
                               Qt::ToolTipRole);
        portCombo->setItemData(static_cast<int>(i), choice.ports[i], Qt::UserRole);
    }
    // With no port at all the link is marked as having none and no item is selected.
    if (choice.entries.empty())
        com.MarkNoPort();
    else
        portCombo->setCurrentIndex(choice.selected);

    connectButton->SetStyle(CImageButton::kShowCaption | CImageButton::kPictureRight |
                            CImageButton::kCentreVertically);
    connectButton->SetBitmap(kPlayBitmap, kMaskColour);

    toolTip = new CTooltipSwitch(this);
    connectButton->setToolTip(kConnectTip);
    portCombo->setToolTip("Port number");
    toolTip->Watch(connectButton);
    toolTip->Watch(portCombo);
    for (int i = 0; i < 16; ++i) {
        switches[static_cast<std::size_t>(i)]->setToolTip(SwitchTooltip(i));
        toolTip->Watch(switches[static_cast<std::size_t>(i)]);
    }

    // ShowSwitch indexes these by the SwitchPosition value, so their order must follow that enum.
    switchImages[0] = QPixmap(":/bitmaps/143.xpm");
    switchImages[1] = QPixmap(":/bitmaps/144.xpm");
    switchImages[2] = QPixmap(":/bitmaps/146.xpm");
    for (int i = 0; i < 16; ++i)
        ShowSwitch(i, SwitchPosition::Unknown);
    SetFields("---");
    return true;
}

bool CTabConnection::OnSetActive() {
    toolTip->Activate(settings.tooltip == 1);
    // Offline, stale values are replaced by dashes and every switch by unknown before the page
    // shows.
    if (com.State() != LINK_STATE_ONLINE) {
        SetFields("---");
        ShowSwitchesUnknown();
    }
    ShowConnectState();
    return true;
}

void CTabConnection::ShowConnectState() {
    // While the session waits for its unit, Disconnect stops the waiting.
    if (com.Online() || com.Waiting()) {
        connectButton->SetBitmap(kStopBitmap, kMaskColour);
        connectButton->setText("Disconnect");
        portCombo->setEnabled(false);
    } else {
        connectButton->SetBitmap(kPlayBitmap, kMaskColour);
        connectButton->setText("Connect");
        portCombo->setEnabled(true);
    }
    connectButton->setAccessibleName(connectButton->text());
}

QString CTabConnection::CurrentPortEntry() const {
    return portCombo->currentText();
}

bool CTabConnection::SelectDevice(const QString& device) {
    if (device.isEmpty())
        return false;
    for (int i = 0; i < portCombo->count(); ++i) {
        // Matches the device path of each item's stored port number, not the item's text.
        if (host.PortDevicePath(portCombo->itemData(i, Qt::UserRole).toUInt()) == device) {
            portCombo->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void CTabConnection::SetFields(const QString& text) {
    for (QLineEdit* field : fields)
        field->setText(text);
}

void CTabConnection::UpdatePage(const UnitStatus& s, bool complete) {
    // Fields show the parsed bytes as Latin-1, exactly as parsed; only the uptime is formatted
    // first.
    fields[kFirmware]->setText(QString::fromLatin1(s.softwareVersion));
    fields[kArticle]->setText(QString::fromLatin1(s.articleNumber));
    fields[kSerial]->setText(QString::fromLatin1(s.serialNumber));
    fields[kType]->setText(QString::fromLatin1(s.unit));
    fields[kUptime]->setText(QString::fromStdString(FormatUptime(s.uptime)));
    ShowDipSettings(s, complete);
}

void CTabConnection::ShowSwitch(int index, SwitchPosition position) {
    shown[static_cast<std::size_t>(index)] = position;
    QLabel* label = switches[static_cast<std::size_t>(index)];
    label->setPixmap(switchImages[static_cast<std::size_t>(position)]);
    label->setAccessibleDescription(PositionName(position));
}

void CTabConnection::ShowDipSettings(const UnitStatus& s, bool complete) {
    // An incomplete reply is not used for the switches, so all show unknown.
    if (!complete) {
        ShowSwitchesUnknown();
        return;
    }
    // Positions are worked out on a copy; if the DIP text does not apply, the pictures stay as
    // they were and the tooltip is not touched.
    SwitchBank next = shown;
    if (!ApplyDipSettings(s.dipSettings, next))
        return;
    for (int i = 0; i < 16; ++i)
        if (next[static_cast<std::size_t>(i)] != shown[static_cast<std::size_t>(i)])
            ShowSwitch(i, next[static_cast<std::size_t>(i)]);
    // Comes after the redraw because SpeedTooltip reads the updated shown.
    UpdateSpeedTooltip(true);
}

void CTabConnection::ShowSwitchesUnknown() {
    for (int i = 0; i < 16; ++i)
        ShowSwitch(i, SwitchPosition::Unknown);
    // No switch known, so no speed setting either.
    UpdateSpeedTooltip(false);
}

void CTabConnection::UpdateSpeedTooltip(bool replyComplete) {
    const QString tip = QString::fromStdString(SpeedTooltip(replyComplete, shown));
    // Only indexes 11 to 15, which are S2-4 to S2-8, carry the speed tooltip.
    for (int i = 11; i < 16; ++i)
        switches[static_cast<std::size_t>(i)]->setToolTip(tip);
}

void CTabConnection::ToggleConnection() {
    // A connect still identifying is left alone unless it is waiting, which Disconnect can cancel.
    if (com.Identifying() && !com.Waiting())
        return;
    if (com.Online() || com.Waiting()) {
        com.Disconnect();
        host.ShowPage(CPageHost::kHomePage);
        return;
    }
    if (portCombo->currentIndex() < 0)
        return;
    // A console port needs the user's confirmation before it is opened.
    if (host.IsConsolePort(portCombo->currentData(Qt::UserRole).toUInt()) &&
        !host.ConfirmConsoleConnect(portCombo->currentText()))
        return;
    // Nothing to choose or press until the identification has ended.
    connectButton->setEnabled(false);
    portCombo->setEnabled(false);
    // PortTextOf reduces the entry's text before Connect gets it; OnConnectFinished enables the
    // controls again.
    com.Connect(PortTextOf(portCombo->currentText().toStdString()));
}

void CTabConnection::OnConnectFinished(const ConnectResult& result) {
    // Controls come back on every outcome, since ToggleConnection disabled them.
    connectButton->setEnabled(true);
    portCombo->setEnabled(true);
    switch (result.outcome) {
    case ConnectResult::Identified:
        host.ShowPage(CPageHost::kHomePage);
        // A unit just identified has sent no record yet.
        UpdatePage(UnitStatus{}, false);
        break;
    case ConnectResult::NoUnit:
    case ConnectResult::OpenFailed: {
        QStringList lines;
        for (const std::string& line : ConnectFailureLines(result))
            lines << QString::fromStdString(line);
        // The failure lines are joined into one message; the flag tells ShowMessage whether no
        // unit answered rather than the port failing to open.
        host.ShowMessage(lines.join('\n'), result.outcome == ConnectResult::NoUnit);
        break;
    }
    }
}

void CTabConnection::ConnectCommand(Command command) {
    // The link counts as up when online or waiting. Connect acts only when offline and not up,
    // Disconnect only when up, and any other pairing does nothing, so repeating a command changes
    // nothing.
    const bool up = (com.Flags() & LINK_ONLINE) || com.Waiting();
    if ((command == Command::Connect && (com.Flags() & LINK_OFFLINE) && !up) ||
        (command == Command::Disconnect && up))
        ToggleConnection();
}

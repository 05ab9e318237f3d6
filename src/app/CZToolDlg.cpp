#include "CZToolDlg.h"

#include "AlertCommand.h"
#include "AlertNotifier.h"
#include "AlertWatch.h"
#include "AppSettings.h"
#include "CAboutDlg.h"
#include "CCom.h"
#include "CPropSheet.h"
#include "CStatusbar.h"
#include "CTabCalculator.h"
#include "CTabConnection.h"
#include "CTrendPage.h"
#include "CalculatorModels.h"
#include "DeviceAccess.h"
#include "FieldPage.h"
#include "HelpWindow.h"
#include "HistoryWindow.h"
#include "LeadingInt.h"
#include "MenuToggles.h"
#include "Recorder.h"
#include "Report.h"
#include "StatusLogic.h"
#include "UnitProber.h"

#include "DialogUnits.h"
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTabBar>

#include <filesystem>

namespace {

// The one-pixel shadow line along the top of the client area, under the menu.
class CShadowLine final : public QWidget {
  public:
    explicit CShadowLine(QWidget* parent) : QWidget(parent) {
        setGeometry(0, 0, CZToolDlg::kClientWidth, 1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(0, 0, width(), 0);
    }
};

} // namespace

CZToolDlg::CZToolDlg(CZToolDeps d, QWidget* parent) : QMainWindow(parent), deps(std::move(d)) {
    setWindowTitle("VKR-Tool");
    // The dialog font: a sans-serif at 8 points. The layouts were made for a
    // narrow one; Arial's metrics (Liberation Sans here) keep every label whole.
    QFont dialogFont(QStringLiteral("Arial"), 8);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);
    setWindowIcon(QIcon(":/icon.png"));
    OnInitDialog();
}

CZToolDlg::~CZToolDlg() = default;

void CZToolDlg::OnInitDialog() {
    client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    auto* banner = new QLabel(client);
    banner->setPixmap(QPixmap(":/banner.png"));
    banner->setGeometry(0, 0, kClientWidth, kBannerHeight);
    banner->setAccessibleName("VKR-Tool");

    BuildMenu();

    // Before the pages: the Home page's list asks about the console.
    consoleDevices = ConsoleDevices(deps.devices ? *deps.devices : SystemDevices());
    com = std::make_unique<CCom>(*this, deps.clock ? *deps.clock : SystemClock());
    values = settings::Load(*deps.settings);
    statusPanel = new CStatusbar([this] { return StatusPanelLine(); }, client);
    statusPanel->move(6, 4 - statusPanel->height());
    connect(com.get(), &CCom::linkStateChanged, statusPanel, &CStatusbar::UpdateStatus);
    connect(com.get(), &CCom::waitingChanged, statusPanel, &CStatusbar::UpdateStatus);
    connect(com.get(), &CCom::echoingChanged, statusPanel, &CStatusbar::UpdateStatus);
    connect(com.get(), &CCom::unitChanged, this, [this](const QString& former, const QString& now) {
        formerSerial = former;
        otherSerial = now;
        statusPanel->UpdateStatus();
    });
    connect(com.get(), &CCom::connectFinished, this, [this](const ConnectResult& result) {
        if (result.outcome != ConnectResult::Identified)
            return;
        // Remembered at once, so that the next start offers this port first.
        values.lastPort = PortDevicePath(LeadingInt(com->Connection().port));
        deps.settings->setValue(settings::kLastPort, values.lastPort);
    });
    connect(com.get(), &CCom::linkStateChanged, this, [this](LinkState state) {
        if (state == LINK_STATE_OFFLINE && !com->Waiting())
            otherSerial.clear();
    });
    // Checking the item hands the stored choice to the session.
    MenuAction(menus::kReconnect)->setChecked(values.autoReconnect == 1);
    // A pulled cable ends on the Home page, as a Disconnect does.
    connect(com.get(), &CCom::linkDropped, this, [this] { ShowPage(CPageHost::kHomePage); });

    // The recorder listens from the start, so that it knows the session's
    // state when the user starts a recording. It learns the session's port
    // before it hears of the connect, which it records under that port.
    recorder = new record::Recorder(this);
    connect(com.get(), &CCom::connectFinished, this, [this](const ConnectResult&) {
        const unsigned port = LeadingInt(com->Connection().port);
        recorder->SetPort(PortDevicePath(port).toStdString(),
                          deps.portDescription ? deps.portDescription(port).toStdString() : "");
    });
    recorder->Attach(*com);
    connect(recorder, &record::Recorder::failed, this, [this](const QString& message) {
        ShowRecordingState();
        // Said once the recorder's own signal has returned.
        QMetaObject::invokeMethod(
            this, [this, message] { ShowMessage(message, false); }, Qt::QueuedConnection);
    });

    SetUpAlerts();

    std::vector<CPropertyPage*> pages = {
        new CTabConnection(*com, *this, values),
        new CTabDSLDiagnostic(*com),
        new CTabETHDiagnostic(*com),
        new CTabSNMGraph(*com, *this),
        new CTabEthGraph(*com, *this),
        new CTabCalculator(values.tooltip, *this,
                           deps.calculatorModels ? *deps.calculatorModels
                                                 : CalculatorModels::Process()),
    };
    sheet = new CPropSheet(pages, client);
    ShowMeasuredOnCalculator();
    // Tabs over one page template, inside the sheet's frame.
    const int frame = 2 * sheet->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QSize sheetSize(kClientWidth,
                          du::Y(194) + sheet->tabBar()->sizeHint().height() + frame + 2);
    sheet->setFixedSize(sheetSize);
    sheet->setGeometry(QRect(QPoint(0, kBannerHeight), sheetSize));
    statusPanel->setGeometry(6, kBannerHeight + sheetSize.height(), sheetSize.width() - 12,
                             statusPanel->height());
    statusPanel->raise();
    statusPanel->repaint();
    new CShadowLine(client);
    // A device named at start comes first, then the port a unit last answered on.
    if (deps.preselectDevice.isEmpty() || !Home()->SelectDevice(deps.preselectDevice))
        Home()->SelectDevice(values.lastPort);

    setFixedSize(sizeHint());

    // Only a recording the user asked to keep resumes.
    const QString kept = deps.settings->value(settings::kRecordFile).toString();
    if (!kept.isEmpty() && StartRecording(kept))
        MenuAction(menus::kRememberRecording)->setChecked(true);
}

void CZToolDlg::ShowMeasuredOnCalculator() {
    CTabCalculator* calculator = Calculator();
    // Every reply that completes brings the unit's DSL state and rate; the
    // page hides them itself while the DSL link is down.
    connect(com.get(), &CCom::replyCompleted, calculator,
            [calculator](const UnitStatus& status) { calculator->SetMeasured(ReadUnit(status)); });
    // A poll period without a reply leaves nothing current to show, and a
    // session that went offline (disconnected, cable pulled) has no unit.
    connect(com.get(), &CCom::polled, calculator, [calculator](const UnitStatus&, bool complete) {
        if (!complete)
            calculator->SetMeasured(std::nullopt);
    });
    connect(com.get(), &CCom::linkStateChanged, calculator, [calculator](LinkState state) {
        if (state == LINK_STATE_OFFLINE)
            calculator->SetMeasured(std::nullopt);
    });
}

void CZToolDlg::BuildMenu() {
    // Record session, Remember recording and Reconnect automatically are
    // heard as ticked or not, as their check marks show.
    ShowMenuTogglesAsCheckBoxes();
    const auto addMenu = [this](const QString& title, const char* name) {
        QMenu* menu = menuBar()->addMenu(title);
        menu->setObjectName(name);
        return menu;
    };
    const auto addAction = [](QMenu* menu, const QString& text, const char* name) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        return action;
    };
    QMenu* file = addMenu("&File", menus::kFile);
    connect(addAction(file, "&Exit", menus::kExit), &QAction::triggered, this, &QWidget::close);
    file->addSeparator();
    QAction* record = addAction(file, "&Record session\u2026", menus::kRecordSession);
    record->setCheckable(true);
    connect(record, &QAction::triggered, this, [this](bool on) {
        if (!on) {
            StopRecording();
            return;
        }
        QString path;
        if (deps.chooseRecordingFile) {
            path = deps.chooseRecordingFile(this);
        } else {
            const auto dialog = RecordingFileDialog(this);
            if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                path = dialog->selectedFiles().constFirst();
        }
        if (path.isEmpty() || !StartRecording(path))
            ShowRecordingState();
    });
    QAction* remember = addAction(file, "Re&member recording", menus::kRememberRecording);
    remember->setCheckable(true);
    remember->setEnabled(false);
    connect(remember, &QAction::triggered, this, [this](bool on) {
        if (on)
            deps.settings->setValue(settings::kRecordFile, recorder->Path());
        else
            deps.settings->remove(settings::kRecordFile);
    });
    file->addSeparator();
    // The recording in progress, or one the user picks.
    connect(addAction(file, "&History\u2026", menus::kHistory), &QAction::triggered, this, [this] {
        if (recorder->Active()) {
            OpenHistory(recorder->Path());
            return;
        }
        const QString path =
            deps.chooseRecording
                ? deps.chooseRecording(this)
                : QFileDialog::getOpenFileName(this, "History", QString(),
                                               "Recordings (*.vkr);;All files (*)");
        if (!path.isEmpty())
            OpenHistory(path);
    });
    QMenu* connection = addMenu("&Connection", menus::kConnection);
    connect(addAction(connection, "&Connect", menus::kConnect), &QAction::triggered, this,
            [this] { Home()->ConnectCommand(CTabConnection::Command::Connect); });
    connect(addAction(connection, "&Disconnect", menus::kDisconnect), &QAction::triggered, this,
            [this] { Home()->ConnectCommand(CTabConnection::Command::Disconnect); });
    connection->addSeparator();
    connect(addAction(connection, "&Find unit", menus::kFindUnit), &QAction::triggered, this,
            [this] { FindUnit(false); });
    connect(addAction(connection, "Find unit on &all ports", menus::kFindUnitOnAllPorts),
            &QAction::triggered, this, [this] { FindUnit(true); });
    connection->addSeparator();
    QAction* reconnect = addAction(connection, "&Reconnect automatically", menus::kReconnect);
    reconnect->setCheckable(true);
    connect(reconnect, &QAction::toggled, this, [this](bool on) {
        values.autoReconnect = on ? 1 : 0;
        com->SetAutoReconnect(on);
    });
    QMenu* help = addMenu("&Help", menus::kHelpMenu);
    connect(addAction(help, "&Help", menus::kHelp), &QAction::triggered, this,
            [this] { OpenHelp(QString()); });
    connect(addAction(help, "&About", menus::kAbout), &QAction::triggered, this, [this] {
        if (deps.showAbout) {
            deps.showAbout();
            return;
        }
        CAboutDlg about(this);
        about.exec();
    });
    // Each menu is heard by its title. Named only once filled: naming it
    // announces it, and its interface for a screen reader is made then,
    // which must see the toggles it holds.
    for (QAction* opener : menuBar()->actions())
        opener->menu()->setAccessibleName(QString(opener->text()).remove('&'));
}

history::HistoryDeps CZToolDlg::HistoryWindowDeps() {
    history::HistoryDeps deps = history::DefaultHistoryDeps();
    deps.renderReport = [](const record::Recording& recording) {
        report::Options options;
        options.generatedMs = QDateTime::currentMSecsSinceEpoch();
        return report::RenderHtml(recording, options);
    };
    return deps;
}

history::HistoryWindow* CZToolDlg::OpenHistory(const QString& path) {
    auto* window = new history::HistoryWindow(HistoryWindowDeps(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QString error;
    if (!window->OpenFile(path, &error)) {
        delete window;
        ShowMessage(error, false);
        return nullptr;
    }
    window->show();
    return window;
}

QAction* CZToolDlg::MenuAction(const char* objectName) const {
    return menuBar()->findChild<QAction*>(QString::fromLatin1(objectName));
}

QMenu* CZToolDlg::Menu(const char* objectName) const {
    return menuBar()->findChild<QMenu*>(QString::fromLatin1(objectName));
}

CTabConnection* CZToolDlg::Home() const {
    return static_cast<CTabConnection*>(sheet->Page(CPageHost::kHomePage));
}

CTabDSLDiagnostic* CZToolDlg::DslPage() const {
    return static_cast<CTabDSLDiagnostic*>(sheet->Page(CPageHost::kDslPage));
}

CTabETHDiagnostic* CZToolDlg::EthPage() const {
    return static_cast<CTabETHDiagnostic*>(sheet->Page(CPageHost::kEthPage));
}

CTabSNMGraph* CZToolDlg::SnmPage() const {
    return static_cast<CTabSNMGraph*>(sheet->Page(CPageHost::kSnmPage));
}

CTabEthGraph* CZToolDlg::EthGraphPage() const {
    return static_cast<CTabEthGraph*>(sheet->Page(CPageHost::kEthGraphPage));
}

CTabCalculator* CZToolDlg::Calculator() const {
    return static_cast<CTabCalculator*>(sheet->Page(CPageHost::kCalculatorPage));
}

void CZToolDlg::ShowPage(int index) {
    if (sheet)
        sheet->SetActivePage(index);
}

bool CZToolDlg::PollTimerActive() const {
    return com->PollTimerActive();
}

void CZToolDlg::ShowMessage(const QString& text, bool informationIcon) {
    if (deps.showMessage) {
        deps.showMessage(text, informationIcon);
        return;
    }
    QMessageBox box(informationIcon ? QMessageBox::Information : QMessageBox::NoIcon,
                    QStringLiteral("VKR-Tool"), text, QMessageBox::Ok, this);
    box.exec();
}

void CZToolDlg::OpenHelp(const QString& topic) {
    if (deps.openHelp)
        deps.openHelp(topic);
    else
        ShowHelp(topic);
}

QString CZToolDlg::PortDevicePath(unsigned port) {
    return deps.devicePath ? deps.devicePath(port) : QString();
}

QString CZToolDlg::PortDescription(unsigned port) {
    QString text = deps.portDescription ? deps.portDescription(port) : PortDevicePath(port);
    if (IsConsolePort(port))
        text += QStringLiteral("\nThe system console: kernel messages and a login may use it");
    return text;
}

bool CZToolDlg::IsConsolePort(unsigned port) {
    const std::string path = PortDevicePath(port).toStdString();
    if (path.empty() || consoleDevices.empty())
        return false;
    // A link (a by-id name, a user's own) counts by where it leads; only
    // names are resolved, nothing is opened.
    std::error_code ec;
    const std::string real = std::filesystem::canonical(path, ec).string();
    return consoleDevices.count(path) > 0 || (!ec && consoleDevices.count(real) > 0);
}

bool CZToolDlg::ConfirmConsoleConnect(const QString& entry) {
    if (deps.confirmConsole)
        return deps.confirmConsole(entry);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("VKR-Tool"),
                    QStringLiteral("%1 is the system console.").arg(entry), QMessageBox::NoButton,
                    this);
    box.setInformativeText(QStringLiteral(
        "The kernel writes its messages there and a login may run on it; a VKR unit is rarely "
        "connected to it. Connect anyway?"));
    QPushButton* go = box.addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter or Escape must not open it.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == go;
}

QString CZToolDlg::StatusPanelLine() const {
    StatusView view;
    view.linkState = com->State();
    view.waiting = com->Waiting();
    view.portEntry = Home() ? Home()->CurrentPortEntry().toStdString() : std::string();
    if (deps.stableName)
        view.stableName = deps.stableName(LeadingInt(com->Connection().port)).toStdString();
    view.otherSerial = otherSerial.toStdString();
    view.formerSerial = formerSerial.toStdString();
    if (com->Echoing())
        view.portNote = kEchoingPort;
    QString line = QString::fromStdString(StatusLine(view));
    if (recorder && recorder->Active())
        line += " \u2013 recording";
    const QString alerts = ActiveAlerts();
    if (!alerts.isEmpty())
        line += " \u2013 alert: " + alerts;
    return line;
}

void CZToolDlg::SetUpAlerts() {
    const QString path = deps.alertSettingsPath.isEmpty() ? record::DefaultAlertSettingsPath()
                                                          : deps.alertSettingsPath;
    const QString fault = record::ReadAlertSettings(path, false, alertSetup);
    if (!fault.isEmpty()) {
        alertSetup = {};
        ShowMessage("The alert limits were not read: " + fault +
                        "\nThe alerts use their defaults until the file is mended.",
                    false);
    }
    const QVariant stored = deps.settings->value(settings::kAlertCommand);
    // A line with a comma reads back as a list: the line as it was written.
    const QString line = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(',')
                                                                   : stored.toString();
    const QStringList command = QProcess::splitCommand(line);
    if (!command.isEmpty()) {
        alertCommand = std::make_unique<record::AlertCommand>(
            record::AlertCommand::Options{command, alertSetup.commandTimeoutMs, deps.clock});
        connect(alertCommand.get(), &record::AlertCommand::failed, this,
                [this](const QString& message) {
                    // Overnight nobody reads a box: the recording keeps it, the log says it.
                    recorder->AddEvent(record::kind::kAlertCommandFailed, message.toStdString());
                    qWarning("%s", qPrintable(message));
                });
    }
    if (deps.notifier) {
        notifier = deps.notifier;
    } else {
        ownNotifier = std::make_unique<CDBusNotifier>();
        notifier = ownNotifier.get();
    }
    connect(com.get(), &CCom::connectFinished, this, [this](const ConnectResult& result) {
        if (result.outcome == ConnectResult::Identified && !alertWatch)
            FollowSessionWithAlerts();
    });
    // A drop goes offline before the session starts waiting for the unit:
    // whether the session ended is known once the session's signals are out.
    const auto ended = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!alertWatch || com->State() != LINK_STATE_OFFLINE || com->Waiting())
                    return;
                alertWatch.reset();
                ShowAlertState();
            },
            Qt::QueuedConnection);
    };
    connect(com.get(), &CCom::linkStateChanged, this, ended);
    connect(com.get(), &CCom::waitingChanged, this, ended);
}

void CZToolDlg::FollowSessionWithAlerts() {
    alertWatch = std::make_unique<record::AlertWatch>(
        record::AlertWatch::Options{alertSetup.limits, deps.clock});
    // After the recorder, which was attached first: an alert's event follows
    // the tick that raised it.
    connect(alertWatch.get(), &record::AlertWatch::alert, this, &CZToolDlg::OnAlert);
    alertWatch->Attach(*com);
}

void CZToolDlg::OnAlert(const record::Alert& alert) {
    recorder->AddEvent(alert.firing ? record::kind::kAlertFiring : record::kind::kAlertResolved,
                       std::string(record::AlertWord(alert.name)) + ": " + alert.details);
    const QString port = PortDevicePath(LeadingInt(com->Connection().port));
    const QString serial = QString::fromStdString(alertWatch->Serial());
    if (alertCommand)
        alertCommand->Run(alert, port, serial);
    notifier->Notify(NoticeOf(alert, port, serial));
    ShowAlertState();
}

QString CZToolDlg::ActiveAlerts() const {
    if (!alertWatch)
        return {};
    QStringList words;
    for (int n = 0; n < record::kAlertNames; ++n) {
        const auto name = static_cast<record::AlertName>(n);
        if (alertWatch->Rules().Firing(name))
            words << QLatin1String(record::AlertWord(name));
    }
    return words.join(", ");
}

void CZToolDlg::ShowAlertState() {
    const QString alerts = ActiveAlerts();
    setWindowTitle(alerts.isEmpty() ? QStringLiteral("VKR-Tool")
                                    : QStringLiteral("VKR-Tool \u2013 alert: ") + alerts);
    statusPanel->UpdateStatus();
}

bool CZToolDlg::StartRecording(const QString& path) {
    record::Recorder::Options options;
    options.clock = deps.clock;
    // Without a session, the port the Home page connects to next; the
    // session's own port replaces it when it connects.
    const bool session = com->State() != LINK_STATE_OFFLINE || com->Waiting();
    const unsigned port = session ? LeadingInt(com->Connection().port)
                                  : Home()->PortCombo()->currentData(Qt::UserRole).toUInt();
    options.port = PortDevicePath(port).toStdString();
    if (deps.portDescription)
        options.adapter = deps.portDescription(port).toStdString();
    QString error;
    const bool started = recorder->Start(path, options, &error);
    ShowRecordingState();
    if (!started)
        ShowMessage("Cannot record: " + error, false);
    return started;
}

void CZToolDlg::StopRecording() {
    recorder->Stop();
    // A recording the user ended is not resumed at the next start.
    deps.settings->remove(settings::kRecordFile);
    ShowRecordingState();
}

void CZToolDlg::ShowRecordingState() {
    const bool on = recorder->Active();
    MenuAction(menus::kRecordSession)->setChecked(on);
    QAction* remember = MenuAction(menus::kRememberRecording);
    remember->setEnabled(on);
    if (!on)
        remember->setChecked(false);
    // The panel keeps the version text it starts with until something changed.
    if (on != recordingShown)
        statusPanel->UpdateStatus();
    recordingShown = on;
}

bool CZToolDlg::Finding() const {
    return prober && prober->Running();
}

void CZToolDlg::FindUnit(bool allPorts) {
    if (Finding() || !deps.findCandidates)
        return;
    prober = std::make_unique<CUnitProber>(deps.devices ? *deps.devices : SystemDevices());
    connect(prober.get(), &CUnitProber::finished, this, &CZToolDlg::OnFindFinished,
            Qt::QueuedConnection);
    prober->Start(deps.findCandidates(allPorts));
}

void CZToolDlg::OnFindFinished() {
    const std::vector<ProbeResult>& results = prober->Results();
    const std::vector<std::string> found = UnitPaths(results);
    QStringList lines;
    for (const ProbeResult& r : results)
        lines << QString::fromStdString(DescribeResult(r));
    if (found.empty()) {
        ShowMessage(
            "No VKR unit found!" + (lines.isEmpty() ? QString() : "\n\n" + lines.join('\n')), true);
        return;
    }
    std::size_t pick = 0;
    if (found.size() > 1) {
        QStringList choices;
        for (const ProbeResult& r : results)
            if (r.outcome == ProbeResult::Unit)
                choices << QString::fromStdString(DescribeResult(r));
        int chosen = -1;
        if (deps.chooseUnit) {
            chosen = deps.chooseUnit(choices);
        } else {
            bool ok = false;
            const QString item =
                QInputDialog::getItem(this, QStringLiteral("VKR-Tool"),
                                      QStringLiteral("Units found:"), choices, 0, false, &ok);
            chosen = ok ? static_cast<int>(choices.indexOf(item)) : -1;
        }
        if (chosen < 0 || chosen >= choices.size())
            return;
        pick = static_cast<std::size_t>(chosen);
    }
    // Selecting is not connecting: while a link is up the list stays as it is.
    if (!com->Online() && !com->Waiting())
        Home()->SelectDevice(QString::fromStdString(found[pick]));
}

std::unique_ptr<QFileDialog> CZToolDlg::RecordingFileDialog(QWidget* owner) {
    auto dialog =
        std::make_unique<QFileDialog>(owner, QStringLiteral("Record session"), QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("Recordings (*.vkr)"), QStringLiteral("All files (*)")});
    // A name typed without an ending gets .vkr: file managers and the
    // History file dialog know a recording by it.
    dialog->setDefaultSuffix(QStringLiteral("vkr"));
    // Recording into an existing file adds to it: nothing to confirm.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return dialog;
}

QString CZToolDlg::ChooseLogFile(QWidget* owner) {
    if (deps.chooseLogFile)
        return deps.chooseLogFile(owner);
    // An open dialog that takes a new name too; no overwrite question.
    QFileDialog dialog(owner, QStringLiteral("Log to file"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("Log files (*.txt)"), QStringLiteral("All files (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

ExistingLogAnswer CZToolDlg::AskAboutExistingLog(QWidget* owner, const QString& path) {
    if (deps.askAboutExistingLog)
        return deps.askAboutExistingLog(owner, path);
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("VKR-Tool"),
        QStringLiteral("The log file %1 already holds data.").arg(QDir::toNativeSeparators(path)),
        QMessageBox::NoButton, owner);
    box.setInformativeText(QStringLiteral("Replace empties it; Append writes the new samples "
                                          "after the ones it holds."));
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* append = box.addButton(QStringLiteral("Append"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter or Escape must not empty the file.
    box.setDefaultButton(append);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == replace)
        return ExistingLogAnswer::Replace;
    if (box.clickedButton() == append)
        return ExistingLogAnswer::Append;
    return ExistingLogAnswer::Cancel;
}

bool CZToolDlg::ConnectToDevice(const QString& device) {
    if (!Home()->SelectDevice(device))
        return false;
    Home()->ToggleConnection();
    return true;
}

void CZToolDlg::ConnectSelected() {
    Home()->ConnectCommand(CTabConnection::Command::Connect);
}

void CZToolDlg::closeEvent(QCloseEvent* event) {
    settings::Save(*deps.settings, values);
    recorder->Stop();
    com->CloseLogs();
    // The program ends with this window: no port left open, no poll running
    // and no help window keeping the process alive unseen.
    com->Disconnect();
    CloseHelp();
    QMainWindow::closeEvent(event);
}

#pragma once

#include "AlertSettings.h"
#include "AppSettings.h"
#include "Clock.h"
#include "HistoryWindow.h"
#include "LinkHost.h"
#include "LocalTime.h"
#include "PageHost.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CAlertNotifier;
class CCom;
class CDeviceSystem;
class CUnitProber;
class CMSComm;
class COsServices;
class CPropSheet;
class CStatusbar;
class CTabCalculator;
class CTabConnection;
class CTabDSLDiagnostic;
class CTabETHDiagnostic;
class CTabEthGraph;
class CTabSNMGraph;
struct CalculatorModels;
class QAction;
class QMenu;
class QSettings;
namespace history {
class HistoryWindow;
}
namespace record {
class AlertCommand;
class AlertWatch;
struct Alert;
class Recorder;
} // namespace record

// The menus and their commands by object name: the window and its tests find
// them by these, whatever their labels say.
namespace menus {
inline constexpr char kFile[] = "fileMenu";
inline constexpr char kConnection[] = "connectionMenu";
inline constexpr char kHelpMenu[] = "helpMenu";
inline constexpr char kExit[] = "exitAction";
inline constexpr char kRecordSession[] = "recordSessionAction";
inline constexpr char kRememberRecording[] = "rememberRecordingAction";
inline constexpr char kHistory[] = "historyAction";
inline constexpr char kConnect[] = "connectAction";
inline constexpr char kDisconnect[] = "disconnectAction";
inline constexpr char kFindUnit[] = "findUnitAction";
inline constexpr char kFindUnitOnAllPorts[] = "findUnitOnAllPortsAction";
inline constexpr char kReconnect[] = "reconnectAutomaticallyAction";
inline constexpr char kHelp[] = "helpAction";
inline constexpr char kAbout[] = "aboutAction";
} // namespace menus

// What the main window is built on; tests supply their own.
struct CZToolDeps {
    CMSComm* comm = nullptr;
    COsServices* os = nullptr;
    QSettings* settings = nullptr;
    std::function<QString(unsigned port)> devicePath;
    // Message boxes and help; empty means the real ones.
    std::function<void(const QString& text, bool informationIcon)> showMessage;
    std::function<void(const QString& topic)> openHelp;
    std::function<void()> showAbout;
    std::function<QString(QWidget* owner)> chooseLogFile;
    std::function<ExistingLogAnswer(QWidget* owner, const QString& path)> askAboutExistingLog;
    // The file "Record session..." records into; empty asks in a file dialog.
    std::function<QString(QWidget* owner)> chooseRecordingFile;
    // Time for the session and a recording; null means the system's.
    CClock* clock = nullptr;
    // The calculator's models; null means the program's own.
    CalculatorModels* calculatorModels = nullptr;
    // The device whose port the Home page selects at start, when it is listed;
    // empty keeps the page's own choice.
    QString preselectDevice;
    // The port list's tips and the stable name shown while connected; empty
    // gives the device path and no name.
    std::function<QString(unsigned port)> portDescription;
    std::function<QString(unsigned port)> stableName;
    // The devices "Find unit" asks: USB ones, or with `all` every listed one.
    std::function<std::vector<std::string>(bool all)> findCandidates;
    // What the search opens ports through; null is the system's devices.
    CDeviceSystem* devices = nullptr;
    // Several units answered: the one to select (an index into `choices`),
    // or -1. Empty asks in a list dialog.
    std::function<int(const QStringList& choices)> chooseUnit;
    // Connect on the system console: true goes ahead. Empty asks in a box.
    std::function<bool(const QString& entry)> confirmConsole;
    // The recording History… opens while nothing is recorded; "" when the
    // user cancels. Empty asks in a file dialog.
    std::function<QString(QWidget* owner)> chooseRecording;
    // Where alerts are shown on the desktop; null is the freedesktop
    // notification service on the session bus.
    CAlertNotifier* notifier = nullptr;
    // The file of the alert limits; empty is the one the command line reads.
    QString alertSettingsPath;
};

class QFileDialog;

// The main window: banner, menu, the six pages and the status panel around
// one link session, which it owns.
class CZToolDlg final : public QMainWindow, public CLinkHost, public CPageHost {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 620;
    static constexpr int kClientHeight = 544;
    static constexpr int kBannerHeight = 160;

    // The save dialog "Record session…" opens.
    static std::unique_ptr<QFileDialog> RecordingFileDialog(QWidget* owner);
    // What a History window opened from here asks of the world: dialogs,
    // and the support report.
    static history::HistoryDeps HistoryWindowDeps();

    explicit CZToolDlg(CZToolDeps deps, QWidget* parent = nullptr);
    ~CZToolDlg() override;

    // CLinkHost
    CMSComm& Comm() override { return *deps.comm; }
    COsServices& OsServices() override { return *deps.os; }

    // CPageHost
    void ShowPage(int index) override;
    void ShowMessage(const QString& text, bool informationIcon) override;
    void OpenHelp(const QString& topic) override;
    QString ChooseLogFile(QWidget* owner) override;
    ExistingLogAnswer AskAboutExistingLog(QWidget* owner, const QString& path) override;
    QString PortDevicePath(unsigned port) override;
    QString PortDescription(unsigned port) override;
    bool IsConsolePort(unsigned port) override;
    bool ConfirmConsoleConnect(const QString& entry) override;

    // Asks the candidate ports at once which hold a unit, then selects the
    // port found, offers the list when several answer, or says none did.
    void FindUnit(bool allPorts);
    bool Finding() const;

    // Selects the port of `device` and presses Connect; false, and nothing
    // pressed, when no listed port is that device.
    bool ConnectToDevice(const QString& device);
    // Presses Connect on the port the Home page has selected, if any.
    void ConnectSelected();

    CCom& Com() const { return *com; }
    CPropSheet* Sheet() const { return sheet; }
    // Opens a History window on a recording file, following it as it grows;
    // nullptr after saying why the file cannot be shown.
    history::HistoryWindow* OpenHistory(const QString& path);
    CTabConnection* Home() const;
    CTabCalculator* Calculator() const;
    CTabDSLDiagnostic* DslPage() const;
    CTabETHDiagnostic* EthPage() const;
    CTabSNMGraph* SnmPage() const;
    CTabEthGraph* EthGraphPage() const;
    CStatusbar* StatusPanel() const { return statusPanel; }
    bool PollTimerActive() const;
    // The menu command with this object name (one of menus::k...); nullptr
    // when there is none.
    QAction* MenuAction(const char* objectName) const;
    // The menu with this object name (menus::kFile ...); nullptr when there is none.
    QMenu* Menu(const char* objectName) const;
    const settings::Values& Settings() const { return values; }
    // The recording that follows the session; inactive unless the user started it.
    record::Recorder& Recorder() const { return *recorder; }
    // The alerts firing now, by their words ("unreachable, dsl_down"); "" when none.
    QString ActiveAlerts() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnInitDialog();
    void BuildMenu();
    // The unit's measured DSL rate on the calculator's graph, from the
    // session's announcements.
    void ShowMeasuredOnCalculator();
    void OnFindFinished();
    QString StatusPanelLine() const;
    // Recording follows the session into `path`; false after saying why not.
    bool StartRecording(const QString& path);
    void StopRecording();
    void ShowRecordingState();
    // Alerts follow a session from its first identified unit until it ends
    // (a disconnect, a drop with nobody waiting for the unit).
    void SetUpAlerts();
    void FollowSessionWithAlerts();
    void OnAlert(const record::Alert& alert);
    void ShowAlertState();

    CZToolDeps deps;
    settings::Values values;
    // The devices of the system console, read once as the port list is.
    std::set<std::string> consoleDevices;
    CPropSheet* sheet = nullptr;
    CStatusbar* statusPanel = nullptr;
    std::unique_ptr<CCom> com;
    std::unique_ptr<CUnitProber> prober;
    record::Recorder* recorder = nullptr;
    bool recordingShown = false;
    QWidget* client = nullptr;
    record::AlertSetup alertSetup;
    std::unique_ptr<record::AlertWatch> alertWatch;
    std::unique_ptr<record::AlertCommand> alertCommand;
    std::unique_ptr<CAlertNotifier> ownNotifier;
    CAlertNotifier* notifier = nullptr;
    // A different unit answered after a reconnect: its serial and the former.
    QString otherSerial, formerSerial;
};

// The main window and the Home page under the offscreen platform.
#include "AlertWatch.h"
#include "BuildConfig.h"
#include "CAboutDlg.h"
#include "CCom.h"
#include "CPropSheet.h"
#include "CStatusbar.h"
#include "CTabCalculator.h"
#include "CTabConnection.h"
#include "CTrendPage.h"
#include "CVersion.h"
#include "CZToolDlg.h"
#include "DslTexts.h"
#include "EventLoop.h"
#include "FakeDevices.h"
#include "FakeHost.h"
#include "FieldPage.h"
#include "LineCheck.h"
#include "MeasuredMarker.h"
#include "PageHost.h"
#include "PortTable.h"
#include "PosixOsServices.h"
#include "QtPrinters.h"
#include "QtSerialComm.h"
#include "Recorder.h"
#include "RecordingReader.h"
#include "Screenshots.h"
#include "SimBehindLink.h"
#include "SimUnit.h"
#include "TestFiles.h"
#include "TestWallClock.h"
#include "TooltipSwitch.h"
#include "WindowFixture.h"
#include "WorkedExample.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a fake serial control and fake OS services. SetUp lists COM1 and COM3 and maps a
// virtual device to COM3, which the page then shows as "USB:COM 3" and preselects. The fake unit
// answers only the identification command.
class FakeWindowTest : public ::testing::Test {
  protected:
    CFakeComm comm;
    CFakeOsServices os;
    // Declared after comm and os, so it is built after them and destroyed before them. The
    // window's dependencies point at both.
    WindowFixture fixture{comm, os};

    void SetUp() override {
        os.dosDevices = {"COM1", "COM3"};
        os.deviceMap = {{"\\Device\\VCP0", "COM3"}};
        // Only "ID\r" gets the identification string back; any other command gets an empty reply,
        // as from a silent unit.
        comm.device = [](const std::string& sent) {
            return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
        };
    }
};

// Reads the texts of the five identity fields of the Home page, in index order. kDashes is what
// they read while nothing is connected.
QStringList Fields(CTabConnection* home) {
    QStringList texts;
    for (int i = 0; i < 5; ++i)
        texts << home->Field(i)->text();
    return texts;
}

const QStringList kDashes{"---", "---", "---", "---", "---"};

// A connect runs on timers: lets the identification end.
void WaitIdentified(CZToolDlg& w) {
    // Fails the check, instead of hanging, when identification has not ended within WaitFor's
    // wait.
    EXPECT_TRUE(WaitFor([&] { return !w.Com().Identifying(); }));
}

// Polls by hand, one tick at a time with its reply waited for, until the link
// has dropped: however many ticks a unit answers before its cable is pulled,
// and however late a busy machine reports the pulled cable. False when the
// link is still up after a patient wait.
bool PollUntilOffline(CZToolDlg& w) {
    // The loop is bounded by kPatientMs, so a link that never drops still ends it. Each tick waits
    // up to one second for its reply, or for the drop, before the next tick is sent.
    QElapsedTimer since;
    since.start();
    while (w.Com().Online() && since.elapsed() < kPatientMs) {
        w.Com().PollTick();
        WaitFor([&] { return w.Com().ReplyComplete() || !w.Com().Online(); }, 1000);
    }
    return !w.Com().Online();
}

} // namespace

// Checks the window as first opened: six tabs in order with Home shown, and the version line in
// the status panel. It also checks dashes in every field, all sixteen switches unknown, and no
// poll timer running.
TEST_F(FakeWindowTest, StartState) {
    CZToolDlg& w = fixture.Open();
    CPropSheet* sheet = w.Sheet();
    const QStringList titles{"Home",      "DSL Diagnostic",        "Ethernet Diagnostic",
                             "SNM Graph", "Ethernet && LFF Graph", "Reach Calculator"};
    ASSERT_EQ(sheet->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        EXPECT_EQ(sheet->tabText(i), titles[i]);
    EXPECT_EQ(sheet->currentIndex(), 0);
    EXPECT_TRUE(w.Home()->IsShown());
    EXPECT_EQ(w.StatusPanel()->statusText, CVersion().versionText);

    CTabConnection* home = w.Home();
    EXPECT_EQ(Fields(home), kDashes);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(home->Shown(i), SwitchPosition::Unknown);
    EXPECT_EQ(home->Switch(15)->toolTip(), "DSL speed selection");
    EXPECT_EQ(home->ConnectButton()->text(), "Connect");
    EXPECT_EQ(home->ConnectButton()->BitmapId(), CTabConnection::kPlayBitmap);
    EXPECT_EQ(home->ConnectButton()->StyleBits(), 7u);
    EXPECT_EQ(home->PortCombo()->count(), 2);
    // Of the two listed ports, the one mapped to a virtual device is labelled USB and preselected.
    EXPECT_EQ(home->PortCombo()->currentText(), "USB:COM 3");
    EXPECT_FALSE(w.PollTimerActive());

    // Geometry: banner above, the tabs from y = 160, the panel under them inset 6.
    EXPECT_EQ(w.centralWidget()->size(), QSize(620, 544));
    EXPECT_EQ(sheet->geometry().top(), 160);
    EXPECT_EQ(w.StatusPanel()->geometry().left(), 6);
    // QRect's bottom() is the last row inside the sheet, hence the + 1 for the panel directly
    // under it. The panel is inset 6 pixels on each side, hence the width minus 12. It must end on
    // or before row 543, the last of the 544-pixel-high central widget.
    EXPECT_EQ(w.StatusPanel()->geometry().top(), sheet->geometry().bottom() + 1);
    EXPECT_EQ(w.StatusPanel()->width(), sheet->width() - 12);
    EXPECT_LE(w.StatusPanel()->geometry().bottom(), 543);
}

// Every input, button and textless label on the Home page must carry an accessible name. The
// expected names are only a subset, so adding controls does not break the test.
TEST_F(FakeWindowTest, EveryControlHasAnAccessibleName) {
    CZToolDlg& w = fixture.Open();
    const QStringList expected{
        "Serial port",    "Connect", "Type", "Serial number", "Firmware version",
        "Article number", "Uptime",  "S1-1", "S2-8"};
    QStringList names;
    for (QWidget* child : w.Home()->findChildren<QWidget*>()) {
        // Labels that have text are left out, since a screen reader reads that text. Labels
        // without text have nothing else to be heard by.
        if (qobject_cast<QLineEdit*>(child) || qobject_cast<QComboBox*>(child) ||
            qobject_cast<QAbstractButton*>(child) ||
            (qobject_cast<QLabel*>(child) && qobject_cast<QLabel*>(child)->text().isEmpty())) {
            EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
            names << child->accessibleName();
        }
    }
    for (const QString& name : expected)
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    EXPECT_EQ(w.Home()->Switch(0)->accessibleDescription(), "unknown");

    // Each menu is heard by its title; it and each command in it are found
    // by object name, whatever their labels say.
    for (QAction* opener : w.menuBar()->actions()) {
        QMenu* menu = opener->menu();
        ASSERT_NE(menu, nullptr);
        SCOPED_TRACE(menu->title().toStdString());
        // The accessible name is the title with its & mnemonic marker removed, so "&File" is heard
        // as "File".
        EXPECT_EQ(menu->accessibleName(), QString(menu->title()).remove('&'));
        EXPECT_FALSE(menu->objectName().isEmpty());
        // Menu and MenuAction look items up by object name. The round trip shows that each menu,
        // and each action that is not a separator, can be found by its name whatever its label.
        EXPECT_EQ(w.Menu(menu->objectName().toLatin1().constData()), menu);
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            SCOPED_TRACE(action->text().toStdString());
            EXPECT_FALSE(action->objectName().isEmpty());
            EXPECT_EQ(w.MenuAction(action->objectName().toLatin1().constData()), action);
        }
    }
}

// The devicePath callback supplies each port entry's tooltip. COM1 and COM3 give /dev/tty1 and
// /dev/tty3.
TEST_F(FakeWindowTest, PortListTipsShowTheDevice) {
    fixture.deps.devicePath = [](unsigned n) { return QStringLiteral("/dev/tty%1").arg(n); };
    CZToolDlg& w = fixture.Open();
    EXPECT_EQ(w.Home()->PortCombo()->itemData(0, Qt::ToolTipRole).toString(), "/dev/tty1");
    EXPECT_EQ(w.Home()->PortCombo()->itemData(1, Qt::ToolTipRole).toString(), "/dev/tty3");
}

// The console as the kernel names it, through the device seam: COM 1 is it.
// Nothing is opened on the way: the serial control is a fake and the
// console's name is no real device.
TEST_F(FakeWindowTest, TheConsoleEntryIsMarkedAndConnectAsksFirst) {
    // Port 1 resolves to the console path and every other port to a path of its own. The cases
    // name the console through either the kernel's active-console list or /proc/consoles.
    const QString console = QStringLiteral("/dev/vkr-test-console");
    fixture.deps.devicePath = [console](unsigned n) {
        return n == 1 ? console : QStringLiteral("/dev/vkr-test-port%1").arg(n);
    };
    struct Case {
        const char* name;
        std::map<std::string, std::string> texts;
        int pick;    // the entry Connect is pressed on
        bool answer; // the user's answer when asked
        bool asked, opened;
    };
    // Both texts name vkr-test-console, the last part of the console path that port 1 resolves to.
    const std::string active = "tty0 vkr-test-console\n";
    const std::string consoles = "vkr-test-console     -W- (EC p a)    4:64\n";
    const Case cases[] = {
        {"active list, cancelled: stays closed",
         {{"/sys/class/tty/console/active", active}},
         0,
         false,
         true,
         false},
        {"/proc/consoles, cancelled: stays closed",
         {{"/proc/consoles", consoles}},
         0,
         false,
         true,
         false},
        {"confirmed: connects", {{"/sys/class/tty/console/active", active}}, 0, true, true, true},
        {"another port: not asked", {{"/proc/consoles", consoles}}, 1, false, false, true},
        {"no console named: not asked", {}, 0, false, false, true},
    };
    // Each case opens a fresh window over its own scripted devices and its own confirmation
    // answer. Clearing comm.calls lets each case tell whether it opened the port.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedDevices devices;
        devices.texts = c.texts;
        fixture.deps.devices = &devices;
        QStringList asked;
        fixture.deps.confirmConsole = [&](const QString& entry) {
            asked << entry;
            return c.answer;
        };
        comm.calls.clear();
        CZToolDlg& w = fixture.Open();
        QComboBox* ports = w.Home()->PortCombo();
        ASSERT_EQ(ports->count(), 2);
        // The console mark appears in the tooltip only when one of the texts names the console.
        // The last case provides no texts, so it gets no mark.
        const bool named = !c.texts.empty();
        EXPECT_EQ(ports->itemText(0), "COM 1");
        EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString().contains("system console"), named);
        EXPECT_FALSE(ports->itemData(1, Qt::ToolTipRole).toString().contains("console"));

        ports->setCurrentIndex(c.pick);
        w.MenuAction(menus::kConnect)->trigger();
        WaitIdentified(w);
        EXPECT_EQ(asked, c.asked ? QStringList{"COM 1"} : QStringList{});
        // Any call on the fake control means the port was opened. A refused confirmation must
        // leave the control untouched.
        EXPECT_EQ(!comm.calls.empty(), c.opened);
        EXPECT_EQ(w.Com().Online(), c.opened);
        EXPECT_TRUE(w.Home()->ConnectButton()->isEnabled());
        // The port list is disabled only while connected, so it is usable again after a refused
        // connect.
        EXPECT_EQ(ports->isEnabled(), !c.opened);
        // Finding the console reads the text files only; no device is opened to do it.
        EXPECT_TRUE(devices.Opened().empty());
        w.Com().Disconnect();
        // devices lives only for this pass of the loop, so the window that points at it is
        // destroyed before the pass ends.
        fixture.window.reset();
    }
}

// With no ports listed, neither the button nor the menu makes a serial call or shows a message.
// Flags reports LINK_NO_PORT, and no identification is left running.
TEST_F(FakeWindowTest, NoPortMakesConnectDoNothing) {
    os.dosDevices.clear();
    CZToolDlg& w = fixture.Open();
    EXPECT_EQ(w.Home()->PortCombo()->count(), 0);
    EXPECT_EQ(w.Com().Flags(), LINK_NO_PORT);
    w.Home()->ConnectButton()->click();
    WaitIdentified(w);
    w.MenuAction(menus::kConnect)->trigger();
    WaitIdentified(w);
    EXPECT_TRUE(comm.calls.empty());
    EXPECT_TRUE(fixture.messages.empty());
    EXPECT_FALSE(w.Com().Identifying());
}

TEST_F(FakeWindowTest, ConnectAndDisconnect) {
    CZToolDlg& w = fixture.Open();
    CTabConnection* home = w.Home();
    home->ConnectButton()->click();
    WaitIdentified(w);
    // The preselected "USB:COM 3" entry opens port 3.
    EXPECT_EQ(comm.commPort, 3);
    EXPECT_TRUE(fixture.messages.empty());
    EXPECT_EQ(home->ConnectButton()->text(), "Disconnect");
    EXPECT_EQ(home->ConnectButton()->BitmapId(), CTabConnection::kStopBitmap);
    EXPECT_FALSE(home->PortCombo()->isEnabled());
    EXPECT_TRUE(w.PollTimerActive());
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Connecting");
    // Right after the connect no reply has been taken in yet. The type therefore reads "?" and the
    // uptime is all zeros, unlike the dashes shown while disconnected.
    EXPECT_EQ(home->Field(CTabConnection::kType)->text(), "?");
    EXPECT_EQ(home->Field(CTabConnection::kUptime)->text(),
              "0 days 00 hours 00 minutes 00 seconds");

    comm.sent.clear();
    home->ConnectButton()->click();
    WaitIdentified(w);
    EXPECT_FALSE(w.PollTimerActive());
    EXPECT_FALSE(comm.portOpen);
    EXPECT_EQ(home->ConnectButton()->text(), "Connect");
    EXPECT_EQ(home->ConnectButton()->BitmapId(), CTabConnection::kPlayBitmap);
    EXPECT_TRUE(home->PortCombo()->isEnabled());
    EXPECT_EQ(Fields(home), kDashes);
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Offline");
    w.Com().PollTick(); // a stray tick after the disconnect sends nothing
    EXPECT_TRUE(comm.sent.empty());
}

// Each failure shows exactly one message. No answer is an information message; an open failure is
// an error that puts the device and the system's reason after a fixed first line.
TEST_F(FakeWindowTest, FailureMessages) {
    struct Case {
        const char* name;
        bool openFails;
        QString text;
        bool information;
    };
    const Case cases[] = {
        {"no unit answers", false, "No VKR unit found!", true},
        // The familiar line, then the device and the system's reason.
        {"the port does not open", true,
         "Unable to open COM-port...\n/dev/ttyUSB0: Permission denied", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.messages.clear();
        comm.openFails = c.openFails;
        comm.openError = "/dev/ttyUSB0: Permission denied";
        // A device that never answers. In the first case the port opens and every identification
        // attempt goes unanswered; in the second the open fails before anything is sent.
        comm.device = [](const std::string&) { return std::string(); };
        CZToolDlg& w = fixture.Open();
        w.Home()->ConnectButton()->click();
        WaitIdentified(w);
        ASSERT_EQ(fixture.messages.size(), 1u);
        EXPECT_EQ(fixture.messages[0].text, c.text);
        EXPECT_EQ(fixture.messages[0].information, c.information);
        EXPECT_FALSE(w.PollTimerActive());
        EXPECT_FALSE(w.Com().Identifying());
        EXPECT_EQ(w.Home()->ConnectButton()->text(), "Connect");
    }
}

// Counts the paint events a widget gets while a condition holds.
class PaintCounter final : public QObject {
  public:
    PaintCounter(QWidget* widget, std::function<bool()> during)
        : widget(widget), during(std::move(during)) {
        // Watches the widget's events from outside, so the widget's own paint code is left as it
        // is.
        widget->installEventFilter(this);
    }
    ~PaintCounter() override { widget->removeEventFilter(this); }
    int paints = 0;

  protected:
    // Counts a paint only while during() holds, and returns false so the widget still gets and
    // handles every event.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && during())
            ++paints;
        return false;
    }

  private:
    QWidget* widget;
    std::function<bool()> during;
};

// Identification runs on timers, not in a blocking call. While a silent unit is tried three times,
// another timer keeps firing and the Home page keeps repainting.
TEST_F(FakeWindowTest, WindowStaysAliveWhileASilentUnitIsIdentified) {
    comm.device = [](const std::string&) { return std::string(); };
    CZToolDlg& w = fixture.Open();
    w.show();
    CTabConnection* home = w.Home();
    QElapsedTimer since;
    int ticksDuring = 0;
    // Fires every 10 ms and asks Home to repaint while identification runs. ticksDuring counts how
    // many of its timeouts ran meanwhile.
    QTimer other; // some other timer of the program
    other.setInterval(10);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (w.Com().Identifying()) {
            ++ticksDuring;
            home->update();
        }
    });
    PaintCounter painted(home, [&] { return w.Com().Identifying(); });
    other.start();

    since.start();
    home->ConnectButton()->click();
    // The click returns at once; nothing can be chosen or pressed meanwhile.
    // A click that waited for the answer would take all three attempts' waits;
    // a busy machine may take a while over one that does not.
    EXPECT_LT(since.elapsed(), CCom::kIdentifyAttempts * CCom::kIdentifyWaitMs * 2 / 3);
    ASSERT_TRUE(w.Com().Identifying());
    EXPECT_FALSE(home->ConnectButton()->isEnabled());
    EXPECT_FALSE(home->PortCombo()->isEnabled());
    // Further connect requests, from the menu or straight on the page, are ignored while
    // identification runs: only the first ID command was sent.
    w.MenuAction(menus::kConnect)->trigger();
    home->ToggleConnection();
    EXPECT_EQ(comm.sent.size(), 1u);

    ASSERT_TRUE(WaitFor([&] { return !w.Com().Identifying(); }));
    // At least 290 ms pass before identification gives up. At least five timeouts of the other
    // timer and at least one paint fall inside that time, so the event loop was running
    // throughout.
    EXPECT_GE(since.elapsed(), 290);
    EXPECT_GE(ticksDuring, 5);
    EXPECT_GE(painted.paints, 1);
    // One ID command per attempt, three in all, followed by the single no-unit message. Then the
    // controls are usable again.
    EXPECT_EQ(comm.sent, (std::vector<std::string>(3, "ID\r")));
    ASSERT_EQ(fixture.messages.size(), 1u);
    EXPECT_EQ(fixture.messages[0].text, "No VKR unit found!");
    EXPECT_TRUE(home->ConnectButton()->isEnabled());
    EXPECT_TRUE(home->PortCombo()->isEnabled());
}

// What hides the measured rate of a connected unit on the calculator: a
// reply that says the DSL link is down, or a poll period without a reply.
TEST_F(FakeWindowTest, MeasuredRateHidesWithoutACurrentRate) {
    // The same line twice, differing only in DSL state, so nothing but the link state changes
    // between the two replies.
    SimLine up;
    up.dip = "00011000 11000001";
    up.dataRate = 5760;
    SimLine down = up;
    down.dslUp = false;
    struct Case {
        const char* name;
        std::optional<SimLine> next; // nothing: the unit stops answering
    };
    const Case cases[] = {{"DSL link down", down}, {"no reply", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZToolDlg& w = fixture.Open();
        CTabCalculator* calculator = w.Calculator();
        w.Sheet()->SetActivePage(CPageHost::kCalculatorPage);
        // A length of 3000 puts the marker in kBaseViewColumn3000, and BaseViewRow maps the 5760
        // rate to its row. ExpectWithinOnePixel allows one pixel of drawing error.
        calculator->LengthField()->setText("3000");
        w.Home()->ConnectButton()->click();
        WaitIdentified(w);
        ASSERT_TRUE(w.Com().Online());
        w.Com().PollTick();
        // The reply to the poll just sent. Once it arrives the marker is drawn at the measured
        // rate.
        comm.Deliver(BuildDiagReply(up));
        ExpectWithinOnePixel(MeasuredAt(calculator->Plot()->Buffer()),
                             {kBaseViewColumn3000, BaseViewRow(5760)});

        if (c.next) {
            w.Com().PollTick();
            comm.Deliver(BuildDiagReply(*c.next));
        } else {
            w.Com().PollTick(); // samples the reply above
            w.Com().PollTick(); // a period without one
            EXPECT_EQ(w.StatusPanel()->statusText, "Status: Error");
        }
        // Either way the marker is gone from the plot and the line-check text is hidden.
        EXPECT_FALSE(MeasuredAt(calculator->Plot()->Buffer()).has_value());
        EXPECT_TRUE(calculator->LineCheckText()->isHidden());
        w.Home()->ConnectButton()->click();
    }
}

// The Connect and Disconnect menu items act only when the link state allows. Disconnect with
// nothing connected, or Connect while online, makes no serial call.
TEST_F(FakeWindowTest, MenuCommandsFollowTheLinkState) {
    CZToolDlg& w = fixture.Open();
    w.MenuAction(menus::kDisconnect)->trigger(); // not connected: nothing
    EXPECT_TRUE(comm.calls.empty());
    w.MenuAction(menus::kConnect)->trigger();
    WaitIdentified(w);
    EXPECT_EQ(w.Com().Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    const std::size_t calls = comm.calls.size();
    w.MenuAction(menus::kConnect)->trigger(); // connected: nothing
    WaitIdentified(w);
    EXPECT_EQ(comm.calls.size(), calls);
    w.MenuAction(menus::kDisconnect)->trigger();
    EXPECT_EQ(w.Com().Flags(), LINK_OFFLINE);

    // After a failed open only the button can try again.
    comm.openFails = true;
    w.Home()->ConnectButton()->click();
    WaitIdentified(w);
    // LINK_OPEN_FAILED is the state in which the menu's Connect is ignored, as the next trigger
    // shows.
    EXPECT_EQ(w.Com().Flags(), LINK_OPEN_FAILED);
    comm.calls.clear();
    w.MenuAction(menus::kConnect)->trigger();
    WaitIdentified(w);
    EXPECT_TRUE(comm.calls.empty());

    // Help opened from the menu passes an empty topic, and About is shown exactly once.
    w.MenuAction(menus::kHelp)->trigger();
    EXPECT_EQ(fixture.helpTopics, std::vector<QString>{QString()});
    w.MenuAction(menus::kAbout)->trigger();
    EXPECT_EQ(fixture.aboutShown, 1);
}

// Settings missing from the store read as defaults: tooltips on, port search on, 31 ports. They
// are written only when the window closes, whether by the close box or by Exit.
TEST_F(FakeWindowTest, SettingsAreReadWithDefaultsAndWrittenAtClose) {
    struct Case {
        const char* name;
        bool throughExit;
    };
    for (const Case& c : {Case{"close box", false}, Case{"&Exit", true}}) {
        SCOPED_TRACE(c.name);
        fixture.store.clear();
        CZToolDlg& w = fixture.Open();
        EXPECT_EQ(w.Settings().tooltip, 1);
        EXPECT_EQ(w.Settings().searchPorts, 1);
        EXPECT_EQ(w.Settings().numberOfPorts, 31);
        // Opening reads the defaults without storing them; they reach the store only when the
        // window closes.
        EXPECT_FALSE(fixture.store.contains("Settings/Tooltip"));
        w.show();
        if (c.throughExit)
            w.MenuAction(menus::kExit)->trigger();
        else
            w.close();
        EXPECT_EQ(fixture.store.value("Settings/Tooltip").toInt(), 1);
        EXPECT_EQ(fixture.store.value("Settings/SearchPorts").toInt(), 1);
        EXPECT_EQ(fixture.store.value("Settings/NumberOfPorts").toInt(), 31);
    }
}

// With openHelp unset, the window opens its own help window. Exit must close that too and
// disconnect, leaving no visible window that would keep the application running.
TEST_F(FakeWindowTest, ExitWithTheHelpWindowOpenEndsTheProgram) {
    fixture.deps.openHelp = nullptr; // the program's own help window
    fixture.store.clear();
    CZToolDlg& w = fixture.Open();
    w.show();
    w.Home()->ConnectButton()->click();
    WaitIdentified(w);
    ASSERT_TRUE(comm.portOpen);
    ASSERT_TRUE(w.PollTimerActive());
    w.MenuAction(menus::kHelp)->trigger();
    QPointer<QWidget> help;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &w && top->isVisible() && top->accessibleName() == "Help")
            help = top;
    ASSERT_TRUE(help);

    w.MenuAction(menus::kExit)->trigger();
    // The program runs on while a window that may end it is still shown.
    QStringList keepingItAlive;
    // Any visible top-level window that still has WA_QuitOnClose set would keep the application
    // from quitting when the last window closes.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->testAttribute(Qt::WA_QuitOnClose))
            keepingItAlive << top->metaObject()->className();
    EXPECT_EQ(keepingItAlive, QStringList());
    EXPECT_TRUE(!help || !help->isVisible());
    // The help window must be deleted, not just hidden; the QPointer becomes null once it is.
    EXPECT_TRUE(WaitFor([&] { return help.isNull(); }));
    EXPECT_FALSE(comm.portOpen);
    EXPECT_FALSE(w.PollTimerActive());
    EXPECT_EQ(w.Com().Flags(), LINK_OFFLINE);
    // The settings were still written on the way out, although Exit came while connected and with
    // help open.
    EXPECT_EQ(fixture.store.value("Settings/NumberOfPorts").toInt(), 31);
}

// A device path given at start selects the matching entry. A path that is not listed, or an empty
// one, leaves the usual choice, the USB entry.
TEST_F(FakeWindowTest, AGivenDeviceIsPreselected) {
    os.dosDevices = {"COM1", "COM2", "COM3"};
    fixture.deps.devicePath = [](unsigned n) { return QStringLiteral("/fake/tty%1").arg(n); };
    struct Case {
        const char* name;
        QString device;
        QString selected;
    };
    const Case cases[] = {
        {"a serial port after the first", "/fake/tty2", "COM 2"},
        {"a serial port before the USB port", "/fake/tty1", "COM 1"},
        {"a device that is not listed", "/fake/tty9", "USB:COM 3"},
        {"no device given", "", "USB:COM 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.deps.preselectDevice = c.device;
        CZToolDlg& w = fixture.Open();
        EXPECT_EQ(w.Home()->PortCombo()->currentText(), c.selected);
        comm.calls.clear();
        w.Home()->ConnectButton()->click();
        // The port number is the text after the first space, so "USB:COM 3" gives 3 and "COM 2"
        // gives 2. The check shows the click opened that port.
        EXPECT_EQ(comm.commPort, w.Home()->PortCombo()->currentText().section(' ', 1).toInt());
        w.Home()->ConnectButton()->click();
    }
}

// A log file that already holds data leads to one question, and the answer decides the outcome.
// Replace empties the file, Append keeps the old line, and Cancel leaves the box unticked and the
// file as it was. An empty or missing file is used without asking.
TEST_F(FakeWindowTest, ALogFileWithDataIsTouchedOnlyAsTheUserSays) {
    struct Case {
        const char* name;
        std::optional<QByteArray> before;        // none: the file does not exist
        std::optional<ExistingLogAnswer> answer; // none: no question expected
        bool logging;
        QByteArray after;
    };
    const QByteArray old("2024-03-05 14:07:01, UP, OK\r\n");
    const QByteArray line("2024-03-05 14:08:00, UP, OK\r\n");
    const Case cases[] = {
        {"Replace", old, ExistingLogAnswer::Replace, true, line},
        {"Append", old, ExistingLogAnswer::Append, true, old + line},
        {"Cancel", old, ExistingLogAnswer::Cancel, false, old},
        {"an empty file", QByteArray(), std::nullopt, true, line},
        {"a new file", std::nullopt, std::nullopt, true, line},
    };
    const QString path = fixture.dir.filePath("eth.txt");
    fixture.deps.chooseLogFile = [&](QWidget*) { return path; };
    // The wall clock is fixed at 14:08:00 local time, the stamp of the single line each logging
    // case writes.
    fixture.wall = [] { return LocalMs(2024, 3, 5, 14, 8, 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.before) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.before);
        }
        std::vector<QString> asked;
        fixture.deps.askAboutExistingLog = [&](QWidget*, const QString& named) {
            asked.push_back(named);
            // Cases that expect no question answer Cancel. An unexpected question would then also
            // stop the logging and fail the check on logging.
            return c.answer.value_or(ExistingLogAnswer::Cancel);
        };
        CZToolDlg& w = fixture.Open();
        // The page at index 4 is the Ethernet graph page, which owns this log box.
        w.Sheet()->SetActivePage(4);
        w.EthGraphPage()->LogBox()->click();
        EXPECT_EQ(asked, c.answer ? std::vector<QString>{path} : std::vector<QString>{});
        EXPECT_EQ(w.EthGraphPage()->LogBox()->isChecked(), c.logging);
        EXPECT_EQ(w.Com().Eth().Logging(), c.logging);
        if (w.Com().Eth().Logging()) {
            // One sample at 14:08:00 of a unit whose Ethernet is up.
            w.Home()->ConnectButton()->click();
            WaitIdentified(w);
            // Delivered ahead of the tick, which then samples this reply into the log as one line.
            comm.Deliver(WorkedExampleWithPrompt());
            w.Com().PollTick();
            w.Home()->ConnectButton()->click();
        }
        // Stopped before the file is read back. In the Cancel case logging never started.
        w.Com().StopLog(LogChannel::Eth);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromLatin1(file.readAll()), QString::fromLatin1(c.after));
        EXPECT_TRUE(fixture.messages.empty());
    }
}

// SaveScreenshots reports through its callback once it is done, listing each of the six page
// pictures as saved or failed. A folder under /proc takes no files, so all six fail there.
TEST_F(FakeWindowTest, ScreenshotsReportEveryPictureNotSaved) {
    QStringList pictures;
    for (int n = 1; n <= 6; ++n)
        pictures << QStringLiteral("page%1.png").arg(n);
    auto in = [&](const QString& folder) {
        QStringList paths;
        for (const QString& name : pictures)
            paths << QDir(folder).filePath(name);
        return paths;
    };
    struct Case {
        const char* name;
        QString folder;
        bool writable;
    };
    const Case cases[] = {
        {"a folder of our own", fixture.dir.filePath("shots"), true},
        {"a folder that takes no files", "/proc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        CZToolDlg& w = fixture.Open();
        w.show();
        std::optional<ScreenshotResult> result;
        SaveScreenshots(w, c.folder, 0, [&](const ScreenshotResult& r) { result = r; });
        ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
        EXPECT_EQ(result->saved, c.writable ? in(c.folder) : QStringList());
        EXPECT_EQ(result->failed, c.writable ? QStringList() : in(c.folder));
        // Every saved picture has the window's size.
        for (const QString& path : result->saved)
            EXPECT_EQ(QImage(path).size(), w.size()) << path.toStdString();
        w.close();
    }
}

namespace {

// vkr-tool on a simulated unit the test holds, connected at start, with its
// settings in a folder of its own.
class ToolRun {
  public:
    // Runs the built program offscreen, with HOME and XDG_CONFIG_HOME pointing at a temporary
    // folder. Its settings file therefore lands in config and the user's own settings are
    // untouched. Its error output goes to the test's.
    ToolRun() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("HOME", config.path());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    explicit ToolRun(const CSimUnit& sim) : ToolRun() { device = sim.DevicePath(); }

    void Start(QStringList extra = {}) {
        // --device names the simulated unit's terminal and --connect connects to it at start. Any
        // extra arguments follow.
        StartWith(QStringList{"--device", QString::fromStdString(device), "--connect"} + extra);
    }
    void StartWith(const QStringList& args) {
        tool.start(VKR_TOOL_PATH, args);
        ASSERT_TRUE(tool.waitForStarted(kPatientMs));
    }

    // Whether its handlers of SIGTERM, SIGINT and SIGHUP are in place (the
    // mask of caught signals in /proc): a signal sent before would find the
    // default action, whatever the program does with one later.
    bool CatchesStopSignals() const {
        // Reads the SigCgt line of the process status, the hexadecimal mask of caught signals.
        // Signal n is bit n - 1, so SIGINT, signal 2, is bit 1.
        QFile status(QStringLiteral("/proc/%1/status").arg(tool.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("SigCgt:"))
                continue;
            bool ok = false;
            const quint64 caught = line.mid(7).trimmed().toULongLong(&ok, 16);
            const auto bit = [](int s) { return quint64(1) << (s - 1); };
            const quint64 wanted = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);
            return ok && (caught & wanted) == wanted;
        }
        // No SigCgt line, or a status file that cannot be opened, counts as not caught.
        return false;
    }

    // The serial port's lock file for the device, as Qt names it.
    QString LockFile() const {
        // Drops the first five characters, "/dev/", and turns any further slashes into
        // underscores. For example, /dev/pts/3 gives /var/lock/LCK..pts_3.
        return "/var/lock/LCK.." + QString::fromStdString(device.substr(5)).replace('/', '_');
    }
    // The process the lock file names; 0 when there is none.
    qint64 LockOwner() const {
        QFile file(LockFile());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // The first line holds the owner's process id. A missing file, or text that is not a
        // number, gives 0.
        return file.readLine().trimmed().toLongLong();
    }
    bool HoldsThePort() {
        // Waits because the lock is taken only once the started program opens the port.
        return WaitFor([&] { return LockOwner() == tool.processId(); });
    }
    QByteArray Settings() const {
        // The settings file under the run's own config folder. A missing file gives an empty
        // array, which the History rows expect.
        QFile file(config.filePath("Zelmoran/vkr-tool.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::string device;
    QTemporaryDir config;
    QProcess tool;
};

// The serial port's lock files go in /var/lock. Without write access no lock is taken, so the
// tests that check locks skip.
bool LockDirectoryUsable() {
    const QFileInfo dir("/var/lock");
    return dir.isDir() && dir.isWritable();
}

} // namespace

// Every kind of run ends on a stop signal as closing its window does.
TEST(WindowProgram, StopSignalsEndItAsClosingTheWindowDoes) {
    if (!LockDirectoryUsable())
        GTEST_SKIP() << "no writable /var/lock: the serial port takes no lock file";
    QTemporaryDir files;
    const QString recording = files.filePath("night.vkr");
    // Each run reads a copy in the temporary folder, not the shared test file.
    ASSERT_TRUE(QFile::copy(VKR_HISTORY_NIGHT, recording)) << VKR_HISTORY_NIGHT;
    enum class Shows {
        ConnectedWindow, // on a simulated unit of its own, by --device and --connect
        Window,
        History, // the History window alone
    };
    const struct Row {
        const char* name;
        int signal;
        QStringList args;
        Shows shows;
    } rows[] = {
        {"connected, SIGTERM", SIGTERM, {}, Shows::ConnectedWindow},
        {"connected, SIGINT", SIGINT, {}, Shows::ConnectedWindow},
        {"connected, SIGHUP", SIGHUP, {}, Shows::ConnectedWindow},
        {"no options, SIGTERM", SIGTERM, {}, Shows::Window},
        {"--demo, SIGINT", SIGINT, {"--demo"}, Shows::Window},
        {"--screenshots, SIGHUP",
         SIGHUP,
         {"--screenshots", files.filePath("shots")},
         Shows::Window},
        {"--history, SIGTERM", SIGTERM, {"--history", recording}, Shows::History},
        {"--history, SIGINT", SIGINT, {"--history", recording}, Shows::History},
        {"a recording named alone, SIGHUP", SIGHUP, {recording}, Shows::History},
    };
    // The runs go side by side, each on its own unit and settings: the time
    // each spends starting and waiting for its first poll is spent once.
    std::vector<std::unique_ptr<CSimUnit>> sims;
    // All runs start before any is checked. sims holds a null for rows without a unit, so its
    // indexes stay aligned with rows and runs.
    std::vector<std::unique_ptr<ToolRun>> runs;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.shows == Shows::ConnectedWindow) {
            sims.push_back(std::make_unique<CSimUnit>());
            ASSERT_TRUE(sims.back()->Start());
            runs.push_back(std::make_unique<ToolRun>(*sims.back()));
            runs.back()->Start(row.args);
        } else {
            sims.push_back(nullptr);
            runs.push_back(std::make_unique<ToolRun>());
            runs.back()->StartWith(row.args);
        }
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        ToolRun& run = *runs[i];
        // Checked before the signal is sent: one that came before the handlers were installed
        // would end the process by the default action. Then the exit status checks below would
        // fail.
        EXPECT_TRUE(WaitFor([&] { return run.CatchesStopSignals(); }))
            << "its stop signals keep their default action";
        if (row.shows == Shows::ConnectedWindow) {
            ASSERT_TRUE(run.HoldsThePort());
            // A poll reaching the unit shows the connect had finished before the signal.
            EXPECT_TRUE(WaitFor([&] { return sims[i]->DiagCount() > 0; })) << "no poll reached it";
        }

        ::kill(static_cast<pid_t>(run.tool.processId()), row.signal);
        ASSERT_TRUE(run.tool.waitForFinished(kPatientMs));
        // A normal exit with code 0, the same as closing the window.
        EXPECT_EQ(run.tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.tool.exitCode(), 0);
        const QByteArray settings = run.Settings();
        if (row.shows == Shows::History) {
            // The History window keeps no settings: none written means no
            // main window was opened either.
            EXPECT_EQ(settings, "");
            // The History window writes no settings, so the main window's checks do not apply.
            continue;
        }
        // Saved at the end: the values the window keeps, and the port that answered.
        EXPECT_TRUE(settings.contains("Tooltip=1")) << settings.toStdString();
        EXPECT_TRUE(settings.contains("AutoReconnect=0")) << settings.toStdString();
        if (row.shows == Shows::ConnectedWindow) {
            // On the way out the lock file is removed and the device that answered is saved as
            // LastPort.
            EXPECT_FALSE(QFile::exists(run.LockFile())) << "stale " << run.LockFile().toStdString();
            EXPECT_TRUE(
                settings.contains("LastPort=" + QByteArray::fromStdString(sims[i]->DevicePath())))
                << settings.toStdString();
        }
    }
}

// A silent unit: the port closes again and "No VKR unit found!" waits in its
// own event loop, which the signal ends too.
TEST(WindowProgram, AStopSignalEndsItWithAMessageBoxOpen) {
    if (!LockDirectoryUsable())
        GTEST_SKIP() << "no writable /var/lock: the serial port takes no lock file";
    SimOptions silent;
    silent.scenario = SimScenario::Silent;
    CSimUnit sim(silent);
    ASSERT_TRUE(sim.Start());
    ToolRun run(sim);
    run.Start();
    ASSERT_TRUE(run.HoldsThePort());
    // Once identification fails the port closes and its lock goes; the message box is then up in
    // its own event loop.
    ASSERT_TRUE(WaitFor([&] { return run.LockOwner() == 0; })) << "the port stayed open";

    ::kill(static_cast<pid_t>(run.tool.processId()), SIGTERM);
    ASSERT_TRUE(run.tool.waitForFinished(kPatientMs));
    EXPECT_EQ(run.tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.tool.exitCode(), 0);
    EXPECT_TRUE(run.Settings().contains("Tooltip=1")) << run.Settings().toStdString();
}

// A run killed by SIGKILL leaves its lock naming a process that no longer exists. The next run
// must take over that lock, poll the unit, and remove the lock when SIGTERM ends it.
TEST(WindowProgram, TheNextStartTakesOverTheLockOfAKilledOne) {
    if (!LockDirectoryUsable())
        GTEST_SKIP() << "no writable /var/lock: the serial port takes no lock file";
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    ToolRun killed(sim);
    killed.Start();
    ASSERT_TRUE(killed.HoldsThePort());
    const qint64 former = killed.tool.processId();
    killed.tool.kill();
    ASSERT_TRUE(killed.tool.waitForFinished(kPatientMs));
    // What a SIGKILL leaves: the lock file naming a process that is gone.
    ASSERT_EQ(killed.LockOwner(), former);

    ToolRun next(sim);
    next.Start();
    EXPECT_TRUE(next.HoldsThePort()) << "the lock still names " << next.LockOwner();
    const int polled = sim.DiagCount();
    EXPECT_TRUE(WaitFor([&] { return sim.DiagCount() > polled; }));
    ::kill(static_cast<pid_t>(next.tool.processId()), SIGTERM);
    ASSERT_TRUE(next.tool.waitForFinished(kPatientMs));
    EXPECT_EQ(next.tool.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(next.LockFile()));
}

// A screenshot folder that cannot be made ends the run with a non-zero code. It names the folder
// on standard error and prints nothing to standard output.
TEST(WindowProgram, ScreenshotsIntoAFolderThatCannotBeMadeFail) {
    QProcess tool;
    tool.start(VKR_TOOL_PATH, {"--screenshots", "/proc/nope"});
    ASSERT_TRUE(tool.waitForFinished(kPatientMs));
    EXPECT_NE(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardError().contains("/proc/nope"));
    EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
}

// Qt finds no display to connect to and aborts, advising a reinstall; the
// tool looks first and says what is missing and how to run it.
TEST(WindowProgram, WithoutADisplayItSaysHowToRunIt) {
    QTemporaryDir home;
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // With every display variable removed, Qt has no platform to connect to.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        bare.remove(name);
    bare.insert("HOME", home.path());
    bare.insert("XDG_CONFIG_HOME", home.path());
    const struct Row {
        const char* name;
        QStringList args;
        const char* platform; // QT_QPA_PLATFORM; nullptr leaves it unset
    } rows[] = {
        {"no options", {}, nullptr},
        {"--demo", {"--demo"}, nullptr},
        {"--history", {"--history", VKR_HISTORY_NIGHT}, nullptr},
        {"X11 named", {}, "xcb"},
        {"Wayland, else X11", {}, "wayland;xcb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env = bare;
        if (row.platform)
            env.insert("QT_QPA_PLATFORM", row.platform);
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(VKR_TOOL_PATH, row.args);
        ASSERT_TRUE(tool.waitForFinished(kPatientMs));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        // Exit code 2 for each way of starting without a display, including an explicitly named
        // X11 or Wayland platform.
        EXPECT_EQ(tool.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
        for (const char* said : {"vkr-tool: no display found", "xvfb-run", "--screenshots"})
            EXPECT_TRUE(err.contains(said)) << said << " missing from: " << err.toStdString();
        // "einstall" catches both "Reinstall" and "reinstall", so neither spelling of that advice
        // may appear.
        EXPECT_FALSE(err.contains("einstall")) << err.toStdString();
        EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
    }

    // What the advice offers works: pictures need no display.
    QTemporaryDir shots;
    // --screenshots runs without a display. The first picture must appear within 30 s; SIGTERM
    // then ends the run cleanly.
    QProcess pictures;
    pictures.setProcessEnvironment(bare);
    pictures.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pictures.start(VKR_TOOL_PATH, {"--screenshots", shots.path()});
    ASSERT_TRUE(pictures.waitForStarted(kPatientMs));
    EXPECT_TRUE(WaitFor([&] { return QImage(shots.filePath("page1.png")).width() > 0; }, 30000))
        << "no first picture";
    ::kill(static_cast<pid_t>(pictures.processId()), SIGTERM);
    ASSERT_TRUE(pictures.waitForFinished(kPatientMs));
    EXPECT_EQ(pictures.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pictures.exitCode(), 0);
}

// Typed without its ending, the name gets .vkr: file managers know a
// recording by it. A name that has it keeps it as it is.
TEST_F(FakeWindowTest, RecordSessionAddsTheEndingToATypedName) {
    const struct Row {
        const char* typed;
        const char* file;
    } rows[] = {{"night", "night.vkr"}, {"day.vkr", "day.vkr"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // The menu's own dialog with the name typed into it, answered
        // without running it modally.
        fixture.deps.chooseRecordingFile = [&](QWidget* owner) {
            // The menu's own dialog is built but never executed. selectFile followed by
            // selectedFiles gives the path the dialog would return for the typed name.
            const auto dialog = CZToolDlg::RecordingFileDialog(owner);
            dialog->selectFile(fixture.dir.filePath(row.typed));
            const QStringList chosen = dialog->selectedFiles();
            return chosen.isEmpty() ? QString() : chosen.constFirst();
        };
        CZToolDlg& w = fixture.Open();
        w.MenuAction(menus::kRecordSession)->trigger();
        EXPECT_TRUE(w.Recorder().Active());
        EXPECT_EQ(QFileInfo(w.Recorder().Path()).fileName(), row.file);
        EXPECT_TRUE(QFileInfo::exists(fixture.dir.filePath(row.file)));
        // A name that already ends in .vkr does not get the ending twice.
        EXPECT_FALSE(QFileInfo::exists(fixture.dir.filePath(row.file) + ".vkr"));
        w.close();
        EXPECT_TRUE(fixture.messages.empty());
    }
}

// Stored values take the place of the defaults. Eight ports with port search off give nine
// entries, the last "COM 9", and the stored 2 leaves tooltips off.
TEST_F(FakeWindowTest, StoredSettingsAreInForce) {
    fixture.store.setValue("Settings/NumberOfPorts", 8);
    fixture.store.setValue("Settings/SearchPorts", 0);
    fixture.store.setValue("Settings/Tooltip", 2);
    CZToolDlg& w = fixture.Open();
    EXPECT_EQ(w.Home()->PortCombo()->count(), 9);
    EXPECT_EQ(w.Home()->PortCombo()->itemText(8), "COM 9");
    EXPECT_FALSE(w.Home()->Tooltips()->IsActive());

    // A tooltip request sent straight to the button shows nothing while tooltips are off.
    QHelpEvent event(QEvent::ToolTip, QPoint(5, 5),
                     w.Home()->ConnectButton()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.Home()->ConnectButton(), &event);
    EXPECT_FALSE(QToolTip::isVisible());
}

// Wrap breaks long tips into lines no wider than kMaxWidth in the tooltip font. It turns the CRLF
// of switch tips into a single newline; the switch's own text keeps its CRLF and trailing spaces.
TEST_F(FakeWindowTest, TooltipsWrapAndKeepTheirLineBreaks) {
    CZToolDlg& w = fixture.Open();
    EXPECT_TRUE(w.Home()->Tooltips()->IsActive());
    EXPECT_EQ(w.Home()->ConnectButton()->toolTip(), CTabConnection::kConnectTip);
    EXPECT_EQ(w.Home()->PortCombo()->toolTip(), "Port number");
    EXPECT_EQ(w.Home()->Switch(4)->toolTip(), "ON: LFF enabled\r\nOFF: LFF disabled  ");
    const QFontMetrics metrics(QToolTip::font());
    const QString wrapped = CTooltipSwitch::Wrap(CTabConnection::kConnectTip, metrics);
    EXPECT_GT(wrapped.count('\n'), 0);
    for (const QString& line : wrapped.split('\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), CTooltipSwitch::kMaxWidth);
    EXPECT_EQ(CTooltipSwitch::Wrap("ON: CO\r\nOFF: CPE", metrics), "ON: CO\nOFF: CPE");
}

// States 0 to 3 have words; any other value, negative ones included, leaves only "Status: ".
TEST(StatusPanel, Words) {
    const std::pair<int, const char*> cases[] = {{0, "Status: Offline"},    {1, "Status: Online"},
                                                 {2, "Status: Connecting"}, {3, "Status: Error"},
                                                 {4, "Status: "},           {-1, "Status: "}};
    for (const auto& [state, text] : cases)
        EXPECT_EQ(CStatusbar::StatusText(state), text);
}

TEST(Version, LineHasTheBuildMoment) {
    // The number comes from the build; the rest of the line is fixed.
    const QString version = buildconfig::kVersion;
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+$").match(version).hasMatch())
        << version.toStdString();
    // Format joins the fixed product line, the build's version number, and the given date and time
    // strings in parentheses.
    EXPECT_EQ(CVersion::Format("Jun 29 2012", "10:28:48"),
              "Zelmoran VKR-Tool 6180-2247 " + version + " (Jun 29 2012 10:28:48)");
    // The date follows the __DATE__ form "Mmm dd yyyy", whose day is padded with a space, hence [
    // 0-9] for its first digit.
    const QRegularExpression form("^Zelmoran VKR-Tool 6180-2247 " +
                                  QRegularExpression::escape(version) +
                                  " \\([A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\)$");
    EXPECT_TRUE(form.match(CVersion().versionText).hasMatch());
    CAboutDlg about;
    EXPECT_EQ(about.VersionLabel()->text(), CVersion().versionText);
    EXPECT_EQ(about.windowTitle(), "About VKR-Tool");
}

// A simulated unit on a pseudo-terminal behind the real serial control, and
// a window fixture over them. `before` lists devices ahead of the unit.
struct SimRig {
    // The unit starts first and the "before" devices are listed ahead of it, so the unit's port
    // number is one past theirs.
    explicit SimRig(SimOptions options = {}, std::vector<CPortTable::Device> before = {})
        : sim(options) {
        started = sim.Start();
        for (const CPortTable::Device& device : before)
            table.Add(device.path, device.usb);
        simPort = table.Add(sim.DevicePath(), true);
    }
    CSimUnit sim;
    bool started = false;
    CPortTable table;
    int simPort = 0;
    CPosixOsServices os{table};
    // Members are built in declaration order, so table exists before the OS services and the
    // serial control that read through it.
    CQtSerialComm comm{[this](int n) { return QString::fromStdString(table.PathOf(n)); }};
    WindowFixture fixture{
        comm, os, [this](unsigned n) { return QString::fromStdString(table.PathOf(int(n))); }};
};

// The whole path: the window, the Qt serial control, a pseudo-terminal and
// the simulated unit.
TEST(WindowOverPty, ConnectPollAndDisconnect) {
    // Listed, never opened; a path where no device can be, should it ever be picked.
    SimRig rig({}, {{"/nonexistent/vkr-test/ttyS0", false}});
    ASSERT_TRUE(rig.started);
    WindowFixture& fixture = rig.fixture;
    CZToolDlg& w = fixture.Open();
    CTabConnection* home = w.Home();
    // The nonexistent serial port is listed first, but the unit's USB entry is the one
    // preselected.
    ASSERT_EQ(home->PortCombo()->currentText(), QStringLiteral("USB:COM %1").arg(rig.simPort));

    home->ConnectButton()->click();

    WaitIdentified(w);
    ASSERT_TRUE(fixture.messages.empty());
    EXPECT_EQ(home->ConnectButton()->text(), "Disconnect");
    EXPECT_FALSE(home->PortCombo()->isEnabled());
    EXPECT_TRUE(w.PollTimerActive());

    // Drive the ticks by hand: the first sends, the second shows the reply.
    w.Com().PollTick();
    // Right after the first tick no reply has been taken in, so the type still reads "?".
    EXPECT_EQ(Fields(home)[CTabConnection::kType], "?");
    ASSERT_TRUE(WaitFor([&] { return w.Com().ReplyComplete(); }));
    w.Com().PollTick();
    // Field texts keep the carriage return of the unit's reply.
    EXPECT_EQ(home->Field(CTabConnection::kType)->text(), "VKR-SIM\r");
    EXPECT_EQ(home->Field(CTabConnection::kSerial)->text(), "SIM-000001");
    // The simulated unit's uptime starts past three days and four hours.
    EXPECT_TRUE(home->Field(CTabConnection::kUptime)->text().startsWith("3 days 04 hours"));
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Online");
    EXPECT_EQ(home->Shown(3), SwitchPosition::On);
    EXPECT_EQ(home->Shown(0), SwitchPosition::Off);
    // Once a reply is in, the speed switch's tip adds the rate the unit reports.
    EXPECT_EQ(home->Switch(15)->toolTip(), "DSL speed selection\r\nCurrently set to 5760kbit/s");

    home->ConnectButton()->click();

    WaitIdentified(w);
    EXPECT_EQ(Fields(home), kDashes);
    EXPECT_FALSE(w.PollTimerActive());
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Offline");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(home->Shown(i), SwitchPosition::Unknown);
}

// The demo connects to its simulated unit even when an adapter is listed
// first, the entry the Home page would otherwise offer.
TEST(WindowOverPty, DemoConnectsToTheSimulatedUnitByItsDevice) {
    SimRig rig({},
               {{"/nonexistent/vkr-test/ttyS0", false}, {"/nonexistent/vkr-test/ttyUSB0", true}});
    ASSERT_TRUE(rig.started);
    CZToolDlg& w = rig.fixture.Open();
    // Two listed devices put the unit on port 3, while the page prefers the first USB entry, port
    // 2.
    ASSERT_EQ(w.Home()->PortCombo()->currentText(), "USB:COM 2");
    ASSERT_EQ(rig.simPort, 3);

    // ConnectToDevice selects the entry whose device is the given path, then connects. For a path
    // that is not listed it returns false and nothing happens.
    EXPECT_TRUE(w.ConnectToDevice(QString::fromStdString(rig.sim.DevicePath())));
    WaitIdentified(w);
    EXPECT_EQ(w.Home()->PortCombo()->currentText(), "USB:COM 3");
    EXPECT_TRUE(rig.fixture.messages.empty());
    EXPECT_EQ(w.Com().Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    w.Home()->ConnectButton()->click();

    // A device that is not listed: nothing is pressed.
    EXPECT_FALSE(w.ConnectToDevice("/nonexistent/vkr-test/other"));
    EXPECT_EQ(w.Com().Flags(), LINK_OFFLINE);
    EXPECT_TRUE(rig.fixture.messages.empty());
}

// Both trend pages log to files picked through chooseLogFile. nextLog is set before each box is
// clicked, so the SNM page gets snm.txt and the Ethernet page gets eth.txt.
TEST(WindowOverPty, TrendPagesLogEverySample) {
    SimRig rig;
    ASSERT_TRUE(rig.started);
    WindowFixture& fixture = rig.fixture;
    QString nextLog;
    fixture.deps.chooseLogFile = [&](QWidget*) { return nextLog; };
    int tick = 0;
    // The stamp's seconds follow the loop counter, so the log lines are stamped 14:07:01 to
    // 14:07:03.
    fixture.wall = [&] { return LocalMs(2024, 3, 5, 14, 7, tick); };
    CZToolDlg& w = fixture.Open();

    w.Sheet()->SetActivePage(3);
    nextLog = fixture.dir.filePath("snm.txt");
    w.SnmPage()->LogBox()->click();
    w.Sheet()->SetActivePage(4);
    nextLog = fixture.dir.filePath("eth.txt");
    w.EthGraphPage()->LogBox()->click();
    ASSERT_TRUE(w.Com().Snm().Logging() && w.Com().Eth().Logging());
    w.Sheet()->SetActivePage(1);

    w.Home()->ConnectButton()->click();

    WaitIdentified(w);
    ASSERT_TRUE(fixture.messages.empty());
    EXPECT_EQ(w.Sheet()->currentIndex(), 0); // a connect shows the Home page
    w.Sheet()->SetActivePage(1);
    // Four ticks write three lines each. The first tick only sends a poll; each later tick samples
    // the reply to the one before, with the counter then at 1, 2 and 3.
    for (tick = 0; tick < 4; ++tick) {
        w.Com().PollTick();
        ASSERT_TRUE(WaitFor([&] { return w.Com().ReplyComplete(); }));
    }
    EXPECT_EQ(w.DslPage()->Field(0)->text(), "CO");
    EXPECT_EQ(w.DslPage()->Field(2)->text(), "5760\r");
    w.Home()->ConnectButton()->click();
    WaitIdentified(w);

    QFile snm(fixture.dir.filePath("snm.txt"));
    ASSERT_TRUE(snm.open(QIODevice::ReadOnly));
    const QString snmText = QString::fromLatin1(snm.readAll());
    // The margin value varies, so it is matched by pattern. The data rate keeps the carriage
    // return from the reply.
    const QRegularExpression snmLines("^2024-03-05 14:07:01, Up\\r, 5760\\r , \\d+\\.\\d\\r\\n"
                                      "2024-03-05 14:07:02, Up\\r, 5760\\r , \\d+\\.\\d\\r\\n"
                                      "2024-03-05 14:07:03, Up\\r, 5760\\r , \\d+\\.\\d\\r\\n$");
    EXPECT_TRUE(snmLines.match(snmText).hasMatch()) << snmText.toStdString();
    QFile eth(fixture.dir.filePath("eth.txt"));
    ASSERT_TRUE(eth.open(QIODevice::ReadOnly));
    EXPECT_EQ(eth.readAll(), QByteArray("2024-03-05 14:07:01, UP, OK\r\n"
                                        "2024-03-05 14:07:02, UP, OK\r\n"
                                        "2024-03-05 14:07:03, UP, OK\r\n"));
}

TEST(WindowOverPty, PulledCableDropsTheLink) {
    SimOptions options;
    // The unit vanishes after its second reply. How many ticks that takes is left to
    // PollUntilOffline.
    options.unplugAfter = 2;
    SimRig rig(options);
    ASSERT_TRUE(rig.started);
    CSimUnit& sim = rig.sim;
    CZToolDlg& w = rig.fixture.Open();
    w.Home()->ConnectButton()->click();
    WaitIdentified(w);
    ASSERT_EQ(w.Com().Flags(), LINK_PORT_OPEN | LINK_ONLINE);
    w.Sheet()->SetActivePage(1);

    ASSERT_TRUE(PollUntilOffline(w));
    EXPECT_TRUE(sim.Unplugged());
    EXPECT_EQ(w.Com().Flags(), LINK_OFFLINE);
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Offline");
    // The link drop shows the Home page, ready to connect again.
    EXPECT_EQ(w.Sheet()->currentIndex(), 0);
    EXPECT_EQ(w.Home()->ConnectButton()->text(), "Connect");
    EXPECT_TRUE(w.Home()->PortCombo()->isEnabled());
    EXPECT_EQ(Fields(w.Home()), kDashes);
    // Polling stopped with the drop; a stray tick does nothing.
    EXPECT_FALSE(w.PollTimerActive());
    w.Com().PollTick();
    EXPECT_EQ(w.Com().Flags(), LINK_OFFLINE);
}

// The calculator shows what the connected unit measures: the diamond at the
// unit's rate and the entered length, following the rate as the line
// retrains, gone while the unit is offline and once the cable is pulled.
TEST(WindowOverPty, CalculatorShowsTheUnitsMeasuredRate) {
    SimRig rig;
    ASSERT_TRUE(rig.started);
    CZToolDlg& w = rig.fixture.Open();
    CTabCalculator* calculator = w.Calculator();
    w.Sheet()->SetActivePage(CPageHost::kCalculatorPage);
    calculator->LengthField()->setText("3000");
    // A copy of the plot before any marker. It is compared pixel for pixel whenever the marker
    // must be gone.
    const QImage unmarked = calculator->Plot()->Buffer().copy();
    auto marker = [&] { return MeasuredAt(calculator->Plot()->Buffer()); };
    auto expectHidden = [&] {
        EXPECT_FALSE(marker().has_value());
        EXPECT_TRUE(calculator->LineCheckText()->isHidden());
        EXPECT_TRUE(calculator->Plot()->Buffer() == unmarked);
    };
    auto expectShown = [&](int rate) {
        ExpectWithinOnePixel(marker(), {kBaseViewColumn3000, BaseViewRow(float(rate))});
        EXPECT_FALSE(calculator->LineCheckText()->isHidden());
        // The line-check text must equal CheckLine's text for a reading of DSL up at this rate,
        // with a length of 3000.
        const std::string text = std::to_string(rate) + "\r";
        EXPECT_EQ(calculator->LineCheckText()->text().toStdString(),
                  CheckLine(0, 0, 3000, ReadingOf({"Up\r", text})).text);
    };
    // One tick by hand: it sends a poll, whose reply is the next record.
    auto poll = [&] {
        w.Com().PollTick();
        return WaitFor([&] { return w.Com().ReplyComplete(); });
    };
    auto connectUnit = [&] {
        w.Home()->ConnectButton()->click();
        WaitIdentified(w);
        ASSERT_EQ(w.Com().Flags(), LINK_PORT_OPEN | LINK_ONLINE);
        w.Sheet()->SetActivePage(CPageHost::kCalculatorPage);
    };
    expectHidden();

    connectUnit();
    {
        SCOPED_TRACE("online, nothing measured yet");
        expectHidden();
    }
    ASSERT_TRUE(poll());
    {
        SCOPED_TRACE("the unit's first record");
        expectShown(5760);
    }
    // The unit reports the new rate in its next reply, and one poll moves the marker there.
    rig.sim.SetDataRate(3072);
    ASSERT_TRUE(poll());
    {
        SCOPED_TRACE("the line retrained");
        expectShown(3072);
    }

    w.Home()->ConnectButton()->click();
    {
        SCOPED_TRACE("disconnected");
        expectHidden();
    }
    connectUnit();
    ASSERT_TRUE(poll());
    {
        SCOPED_TRACE("connected again");
        expectShown(3072);
    }

    rig.sim.Unplug();
    ASSERT_TRUE(PollUntilOffline(w));
    ASSERT_EQ(w.Com().Flags(), LINK_OFFLINE);
    {
        SCOPED_TRACE("cable pulled");
        expectHidden();
    }
}

// Only a stored 1 ticks the item; absent, 0 and 7 leave it off. Triggering the item flips the
// session's setting, and closing writes the new state as 0 or 1.
TEST_F(FakeWindowTest, ReconnectItemIsStoredAndHandedToTheSession) {
    struct Case {
        const char* stored; // nullptr: no value
        bool checked;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        fixture.store.remove("Settings/AutoReconnect");
        if (c.stored)
            fixture.store.setValue("Settings/AutoReconnect", c.stored);
        CZToolDlg& w = fixture.Open();
        QAction* item = w.MenuAction(menus::kReconnect);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->isChecked(), c.checked);
        EXPECT_EQ(w.Com().AutoReconnect(), c.checked);

        item->trigger();
        EXPECT_EQ(w.Com().AutoReconnect(), !c.checked);
        w.close();
        EXPECT_EQ(fixture.store.value("Settings/AutoReconnect").toInt(), c.checked ? 0 : 1);
    }
}

// A screen reader hears the menu's toggles as ticked or not ticked in both
// states, and finds each in its place in the menu.
TEST_F(FakeWindowTest, MenuTogglesAreCheckBoxesToAScreenReader) {
    CZToolDlg& w = fixture.Open();
    struct Toggle {
        const char* action;
        const char* menu;
        const char* heard;
    };
    const Toggle toggles[] = {
        {menus::kReconnect, menus::kConnection, "Reconnect automatically"},
        {menus::kRecordSession, menus::kFile, "Record session\u2026"},
    };
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.action);
        QAction* action = w.MenuAction(toggle.action);
        ASSERT_NE(action, nullptr);
        QMenu* menu = w.Menu(toggle.menu);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->actions().contains(action));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu);
        ASSERT_NE(list, nullptr);
        // The menu's accessible children follow its actions in order, separators included, so an
        // action's index is its child index.
        const int index = int(menu->actions().indexOf(action));
        QAccessibleInterface* item = list->child(index);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->object(), action);
        EXPECT_EQ(list->indexOfChild(item), index);
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(toggle.heard));
        for (const bool on : {false, true}) {
            SCOPED_TRACE(on ? "ticked" : "not ticked");
            action->setChecked(on);
            // The role and the toggle action stay the same in both states; only the checked flag
            // follows the action.
            EXPECT_EQ(item->role(), QAccessible::CheckBox);
            EXPECT_TRUE(item->state().checkable);
            EXPECT_EQ(bool(item->state().checked), on);
            ASSERT_NE(item->actionInterface(), nullptr);
            EXPECT_EQ(item->actionInterface()->actionNames(),
                      QStringList{QAccessibleActionInterface::toggleAction()});
        }
    }
    // Toggled by the screen reader, as by a click.
    QAction* reconnect = w.MenuAction(menus::kReconnect);
    reconnect->setChecked(false);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(reconnect);
    ASSERT_NE(item, nullptr);
    // The screen reader's toggle ticks the item as a click would, and turns on reconnecting for
    // the session.
    item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(reconnect->isChecked());
    EXPECT_TRUE(w.Com().AutoReconnect());
    // The other items stay menu items.
    QAccessibleInterface* connect =
        QAccessible::queryAccessibleInterface(w.MenuAction(menus::kConnect));
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->role(), QAccessible::MenuItem);
    EXPECT_FALSE(connect->state().checkable);
}

TEST_F(FakeWindowTest, PortTipsDescribeThePort) {
    // Each line of the description reaches the tooltip as it is, newlines included.
    fixture.deps.portDescription = [](unsigned n) {
        return QStringLiteral("/dev/ttyUSB%1\n/dev/serial/by-id/usb-X-if0%1\nX Cable, serial %1")
            .arg(n);
    };
    CZToolDlg& w = fixture.Open();
    QComboBox* ports = w.Home()->PortCombo();
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemData(1, Qt::ToolTipRole).toString(),
              "/dev/ttyUSB3\n/dev/serial/by-id/usb-X-if03\nX Cable, serial 3");
}

TEST(WindowOverPty, WaitsForTheUnitAndNamesAnotherOne) {
    ReplugRig rig;
    // Each unit is pulled right after its third reply: the transport reports
    // that at once, so the second reply is the one a tick samples as Online.
    auto first = rig.Plug("SN-1", 3);
    CZToolDlg& w = rig.fixture.Open();
    // Reconnect is turned on and the poll period set to 100 ms, so a drop leads to waiting and not
    // to a disconnect.
    w.MenuAction(menus::kReconnect)->trigger();
    w.Com().SetPollPeriod(100);
    CTabConnection* home = w.Home();
    home->ConnectButton()->click();
    WaitIdentified(w);
    ASSERT_TRUE(w.Com().Online());
    ASSERT_TRUE(WaitFor([&] { return w.Com().Online() && w.Com().State() == LINK_STATE_ONLINE; }));
    EXPECT_EQ(w.StatusPanel()->statusText,
              "Status: Online \u2013 " + QString::fromStdString(rig.link));

    // Pulled: the session waits, and the page offers Disconnect to stop it.
    ASSERT_TRUE(WaitFor([&] { return w.Com().Waiting(); }));
    // While waiting, the status names the port entry and the button stays Disconnect, because the
    // session is still running.
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Waiting for unit on USB:COM 1 \u2026");
    EXPECT_EQ(home->ConnectButton()->text(), "Disconnect");
    EXPECT_FALSE(home->PortCombo()->isEnabled());
    EXPECT_TRUE(rig.fixture.messages.empty());

    // Another unit behind the same name: taken up, and named.
    auto second = rig.Plug("SN-2", 3);
    // A unit with another serial number behind the same link is taken up. The status names both
    // the new serial and the old one.
    ASSERT_TRUE(WaitFor([&] { return w.Com().State() == LINK_STATE_ONLINE; }));
    EXPECT_EQ(home->Field(CTabConnection::kSerial)->text(), "SN-2");
    EXPECT_EQ(w.StatusPanel()->statusText,
              "Status: Online \u2013 " + QString::fromStdString(rig.link) +
                  " \u2013 another unit answers: serial SN-2 (was SN-1)");
    EXPECT_EQ(home->ConnectButton()->text(), "Disconnect");

    // Pulled again; Disconnect stops the waiting.
    ASSERT_TRUE(WaitFor([&] { return w.Com().Waiting(); }));
    home->ConnectButton()->click();
    // Disconnect during the wait ends it at once: the page returns to Connect, and no message is
    // shown.
    EXPECT_FALSE(w.Com().Waiting());
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Offline");
    EXPECT_EQ(home->ConnectButton()->text(), "Connect");
    EXPECT_TRUE(home->PortCombo()->isEnabled());
    EXPECT_TRUE(rig.fixture.messages.empty());
}

// A pulled cable with the session waiting for the unit: the unreachable
// alert fires once, is shown on the desktop, in the title and the status
// panel, recorded and handed to the alert command of the settings; the
// unit back, it resolves once and the marks go.
TEST(WindowOverPty, APulledCableAlertsOnceAndTheReplugResolvesIt) {
    ReplugRig rig;
    WindowFixture& fixture = rig.fixture;
    const QString file = fixture.dir.filePath("night.vkr");
    fixture.deps.chooseRecordingFile = [&](QWidget*) { return file; };
    const QString script = fixture.dir.filePath("alert.sh");
    const QString told = fixture.dir.filePath("told.txt");
    // The alert command appends the alert's name, its state and the serial, taken from its
    // environment, to the file given as its argument.
    WriteFile(script, "#!/bin/sh\necho \"$VKR_ALERT $VKR_ALERT_STATE $VKR_SERIAL\" >> \"$1\"\n");
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    // The script and file paths are quoted so the command line still splits into those two words.
    fixture.store.setValue("Alerts/Command", "\"" + script + "\" \"" + told + "\"");
    auto first = rig.Plug("SN-1", 3);
    CZToolDlg* window = nullptr;
    // Unreachable after 0.5 s, reconnect on, and 100 ms polls, all set by OpenWatchedSession.
    ASSERT_TRUE(OpenWatchedSession(rig, window));
    CZToolDlg& w = *window;
    w.MenuAction(menus::kRecordSession)->trigger();
    ASSERT_TRUE(w.Recorder().Active());
    const std::vector<AlertNotice>& notices = fixture.notifier.notices;
    const QString link = QString::fromStdString(rig.link);

    ASSERT_TRUE(WaitFor([&] { return w.Com().Waiting(); }));
    ASSERT_TRUE(WaitFor([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].summary, "VKR-Tool: unreachable firing");
    EXPECT_TRUE(notices[0].firing);
    // The body gives how long the unit was silent, the port and serial, and that value against the
    // 0.5 s threshold. The seconds vary, so the body is matched by pattern.
    const QRegularExpression firingBody("^no complete reply from the unit for \\d+\\.\\d s\n"
                                        "Port " +
                                        QRegularExpression::escape(link) +
                                        ", serial SN-1\n"
                                        "Value \\d+\\.\\d s, threshold 0\\.5 s$");
    EXPECT_TRUE(firingBody.match(notices[0].body).hasMatch()) << notices[0].body.toStdString();
    EXPECT_EQ(w.windowTitle(), "VKR-Tool \u2013 alert: unreachable");
    EXPECT_EQ(w.StatusPanel()->statusText,
              "Status: Waiting for unit on USB:COM 1 \u2026 \u2013 recording \u2013 alert: "
              "unreachable");
    // The panel's accessible description follows its text, so a screen reader hears the alert as
    // well.
    EXPECT_EQ(w.StatusPanel()->accessibleDescription(), w.StatusPanel()->statusText);

    auto second = rig.Plug("SN-1");
    ASSERT_TRUE(WaitFor([&] { return notices.size() >= 2; }));
    EXPECT_EQ(notices[1].summary, "VKR-Tool: unreachable resolved");
    EXPECT_FALSE(notices[1].firing);
    EXPECT_TRUE(notices[1].body.startsWith("the unit answered again after "))
        << notices[1].body.toStdString();
    EXPECT_TRUE(notices[1].body.contains("Port " + link + ", serial SN-1\n"))
        << notices[1].body.toStdString();
    EXPECT_EQ(w.windowTitle(), "VKR-Tool");
    // Further answered ticks tell nothing more.
    const std::int64_t ticks = w.Recorder().TickCount();
    ASSERT_TRUE(WaitFor([&] { return w.Recorder().TickCount() >= ticks + 3; }));
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_FALSE(w.StatusPanel()->statusText.contains("alert"))
        << w.StatusPanel()->statusText.toStdString();
    EXPECT_TRUE(fixture.messages.empty());
    // The command runs as a separate process, so the test waits until both its lines are in the
    // file.
    ASSERT_TRUE(WaitFor([&] { return Contents(told).count('\n') == 2; }))
        << Contents(told).toStdString();
    EXPECT_EQ(Contents(told), "unreachable firing SN-1\nunreachable resolved SN-1\n");
    w.close();

    QString error;
    const auto r = record::LoadRecording(file, &error);
    ASSERT_TRUE(r) << error.toStdString();
    std::vector<std::string> alerts;
    // Alert events have kinds that begin with "alert_"; the details up to the first colon name the
    // alert.
    for (const record::Event& e : r->events)
        if (e.kind.rfind("alert_", 0) == 0)
            alerts.push_back(e.kind + " " + e.details.substr(0, e.details.find(':')));
    EXPECT_EQ(alerts,
              (std::vector<std::string>{"alert_firing unreachable", "alert_resolved unreachable"}));
}

// Alerts belong to a session: one the user ends takes its alert along
// without calling it resolved.
TEST(WindowOverPty, ADisconnectEndsTheAlertsWithTheSession) {
    ReplugRig rig;
    auto first = rig.Plug("SN-1", 3);
    CZToolDlg* window = nullptr;
    ASSERT_TRUE(OpenWatchedSession(rig, window));
    CZToolDlg& w = *window;
    const std::vector<AlertNotice>& notices = rig.fixture.notifier.notices;
    ASSERT_TRUE(WaitFor([&] { return !notices.empty(); }));
    ASSERT_EQ(w.ActiveAlerts(), "unreachable");

    w.MenuAction(menus::kDisconnect)->trigger();
    ASSERT_TRUE(WaitFor([&] { return w.ActiveAlerts().isEmpty(); }));
    EXPECT_EQ(w.windowTitle(), "VKR-Tool");
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Offline");
    // A session the user ends takes its alert along with no resolved notice, so only the firing
    // notice was sent.
    EXPECT_EQ(notices.size(), 1u); // nothing resolved: nobody is watching now
    EXPECT_TRUE(w.ActiveAlerts().isEmpty());
    EXPECT_TRUE(rig.fixture.messages.empty());
}

// The limits come from the file the command line reads; a bad value is
// said once, with the key and the reason.
TEST_F(FakeWindowTest, ABadAlertLimitIsSaidWithItsKey) {
    // "soon" is not a number of seconds. The single message names the file, group, key, accepted
    // range and the value read.
    WriteAlertLimits(fixture, {{"unreachable-after", "soon"}});
    fixture.Open();
    ASSERT_EQ(fixture.messages.size(), 1u);
    EXPECT_EQ(fixture.messages[0].text,
              "The alert limits were not read: " + fixture.deps.alertSettingsPath +
                  ": [alerts] unreachable-after: takes seconds, 0 to 31536000, not 'soon'\n"
                  "The alerts use their defaults until the file is mended.");
}

TEST(WindowOverPty, AHeldPortIsNamedBusy) {
    SimRig rig;
    ASSERT_TRUE(rig.started);
    // An exclusive flock held on the terminal makes the window's open fail as held by another
    // program. The message then adds the busy hint, and no ID command is ever sent.
    const int held = ::open(rig.sim.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    CZToolDlg& w = rig.fixture.Open();
    w.Home()->ConnectButton()->click();
    WaitIdentified(w);
    ::close(held);
    ASSERT_EQ(rig.fixture.messages.size(), 1u);
    EXPECT_EQ(rig.fixture.messages[0].text,
              "Unable to open COM-port...\n" + QString::fromStdString(rig.sim.DevicePath()) +
                  ": held by another program\nThe port is busy: another program holds it. Close "
                  "that program first.");
    EXPECT_EQ(rig.sim.IdCount(), 0);
}

TEST(WindowOverPty, TheLastPortAUnitAnsweredOnIsOfferedFirst) {
    // The page's own choice is the second entry here (the first USB port after
    // the first entry); the unit is on the third.
    SimRig rig({},
               {{"/nonexistent/vkr-test/ttyUSB0", true}, {"/nonexistent/vkr-test/ttyUSB1", true}});
    ASSERT_TRUE(rig.started);
    const QString simPath = QString::fromStdString(rig.sim.DevicePath());
    {
        CZToolDlg& w = rig.fixture.Open();
        EXPECT_EQ(w.Home()->PortCombo()->currentText(), "USB:COM 2");
        ASSERT_TRUE(w.ConnectToDevice(simPath));
        WaitIdentified(w);
        ASSERT_TRUE(w.Com().Online());
        // A successful connect stores the device's path as LastPort.
        EXPECT_EQ(rig.fixture.store.value("Settings/LastPort").toString(), simPath);
        w.close();
    }
    struct Case {
        QString lastPort;
        QString selected;
    };
    const Case cases[] = {
        {simPath, "USB:COM 3"},
        {"/nonexistent/vkr-test/gone", "USB:COM 2"}, // not present: the usual choice
    };
    // The stored path is offered first when it is listed; a path no longer present leaves the
    // usual choice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastPort.toStdString());
        rig.fixture.store.setValue("Settings/LastPort", c.lastPort);
        CZToolDlg& w = rig.fixture.Open();
        EXPECT_EQ(w.Home()->PortCombo()->currentText(), c.selected);
    }
}

TEST_F(FakeWindowTest, FindUnitSelectsOffersOrSaysNone) {
    os.dosDevices = {"COM1", "COM2", "COM3"};
    std::vector<std::unique_ptr<CSimUnit>> sims;
    struct Case {
        const char* name;
        std::vector<bool> answers; // per port 1..3: a unit, or a silent device
        int choose;                // the list entry the user picks
        QString selected;
        int offered; // entries in the list; 0: not asked
        bool noneMessage;
    };
    const Case cases[] = {
        {"one unit: its port is selected", {false, true, false}, -1, "COM 2", 0, false},
        {"two units: the list, then the pick", {true, false, true}, 1, "USB:COM 3", 2, false},
        {"two units, list cancelled: unchanged", {true, false, true}, -1, "USB:COM 3", 2, false},
        {"none: said so", {false, false, false}, -1, "USB:COM 3", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sims.clear();
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            SimOptions options;
            // A silent unit's port opens but never answers; its path is still among the
            // candidates.
            options.scenario = c.answers[i] ? SimScenario::Healthy : SimScenario::Silent;
            options.serialNumber = "SN-" + std::to_string(i + 1);
            sims.push_back(std::make_unique<CSimUnit>(options));
            ASSERT_TRUE(sims.back()->Start());
            paths.push_back(sims.back()->DevicePath());
        }
        // Port n resolves to the n-th simulated device; any other number gives an empty path.
        fixture.deps.devicePath = [paths](unsigned n) {
            return n >= 1 && n <= paths.size() ? QString::fromStdString(paths[n - 1]) : QString();
        };
        bool askedAll = false;
        // The menu item searches all ports, so the callback must be asked with all set.
        fixture.deps.findCandidates = [&](bool all) {
            askedAll = all;
            return paths;
        };
        QStringList offered;
        fixture.deps.chooseUnit = [&](const QStringList& choices) {
            offered = choices;
            // Returning -1 stands for a cancelled list, which leaves the selection unchanged.
            return c.choose;
        };
        fixture.messages.clear();
        CZToolDlg& w = fixture.Open();
        w.MenuAction(menus::kFindUnitOnAllPorts)->trigger();
        ASSERT_TRUE(WaitFor([&] { return !w.Finding(); }));
        QCoreApplication::processEvents(); // the result is handled after the search
        EXPECT_TRUE(askedAll);
        EXPECT_EQ(w.Home()->PortCombo()->currentText(), c.selected);
        EXPECT_EQ(offered.size(), c.offered);
        // The offered entry gives the path, type and serial. With units on ports 1 and 3, the
        // second entry is SN-3's.
        if (c.offered == 2) {
            EXPECT_EQ(offered[1], QString::fromStdString(paths[2]) + ": VKR-SIM, serial SN-3");
        }
        ASSERT_EQ(fixture.messages.size(), c.noneMessage ? 1u : 0u);
        if (c.noneMessage) {
            // The no-unit message lists each tried path with its reason, starting with the first.
            EXPECT_TRUE(fixture.messages[0].text.startsWith(
                "No VKR unit found!\n\n" + QString::fromStdString(paths[0]) + ": no answer"))
                << fixture.messages[0].text.toStdString();
        }
    }
}

// "Record session..." follows the window's session into a file the user
// picked; it is off at start and remembered only when the user asks.
TEST(WindowOverPty, RecordsTheSessionIntoTheChosenFile) {
    SimRig rig;
    ASSERT_TRUE(rig.started);
    WindowFixture& fixture = rig.fixture;
    const QString file = fixture.dir.filePath("night.vkr");
    int asked = 0;
    fixture.deps.chooseRecordingFile = [&](QWidget*) {
        ++asked;
        return file;
    };
    CZToolDlg& w = fixture.Open();
    QAction* record = w.MenuAction(menus::kRecordSession);
    QAction* remember = w.MenuAction(menus::kRememberRecording);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(remember, nullptr);
    // After a separator, behind the File menu's own item.
    const QList<QAction*> items = w.Menu(menus::kFile)->actions();
    const qsizetype at = items.indexOf(record);
    ASSERT_GE(at, 1);
    EXPECT_TRUE(items[at - 1]->isSeparator());
    EXPECT_FALSE(record->isChecked());
    // Remember is unavailable until a recording runs.
    EXPECT_FALSE(remember->isEnabled());

    record->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(record->isChecked());
    EXPECT_TRUE(w.Recorder().Active());
    EXPECT_TRUE(w.StatusPanel()->statusText.endsWith("\u2013 recording"))
        << w.StatusPanel()->statusText.toStdString();

    w.Home()->ConnectButton()->click();
    WaitIdentified(w);
    w.Com().PollTick(); // sends the first poll
    ASSERT_TRUE(WaitFor([&] { return w.Com().ReplyComplete(); }));
    w.Com().PollTick();
    EXPECT_EQ(w.StatusPanel()->statusText, "Status: Online \u2013 recording");
    // Only the second tick, which took in a reply, was recorded.
    EXPECT_EQ(w.Recorder().TickCount(), 1);
    EXPECT_FALSE(fixture.store.contains("Settings/RecordFile")); // not asked to keep it

    remember->trigger();
    // Remember stores the file in the settings.
    EXPECT_EQ(fixture.store.value("Settings/RecordFile").toString(), file);
    w.close();
    ASSERT_TRUE(fixture.messages.empty());

    QString error;
    const auto r = record::LoadRecording(file, &error);
    ASSERT_TRUE(r) << error.toStdString();
    ASSERT_EQ(r->ticks.size(), 1u);
    const std::string port = rig.table.PathOf(rig.simPort);
    EXPECT_EQ(r->names.Port(r->ticks[0].portId), port);
    // Started before the connect: the port is the one the Home page then
    // connected to, in every event that names it.
    ASSERT_TRUE(r->latest);
    // Reads the unit and firmware fields of the last recorded reply, giving "?" when one is empty.
    const auto field = [&](const char* name) { return r->latest->Clean(name)->value_or("?"); };
    std::vector<std::pair<std::string, std::string>> events;
    for (const record::Event& e : r->events)
        events.emplace_back(e.kind, e.details);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{
                          {"started", "recording " + port},
                          {"connected", "connected on " + port},
                          {"identified", field("unit") + ", serial number SIM-000001, firmware " +
                                             field("softwareVersion")},
                          {"stopped", "recording stopped"}}));

    // Kept: the next window resumes it at start; stopping it forgets it.
    CZToolDlg& again = fixture.Open();
    // With RecordFile stored, the next window resumes recording at start without asking for a
    // file.
    EXPECT_TRUE(again.Recorder().Active());
    EXPECT_TRUE(again.MenuAction(menus::kRecordSession)->isChecked());
    EXPECT_TRUE(again.MenuAction(menus::kRememberRecording)->isChecked());
    again.MenuAction(menus::kRecordSession)->trigger();
    EXPECT_FALSE(again.Recorder().Active());
    EXPECT_FALSE(fixture.store.contains("Settings/RecordFile"));
    // Still only one question in all, because the resumed recording used the stored path.
    EXPECT_EQ(asked, 1);

    // A file that is not a recording: one message, nothing recorded.
    WriteFile(file + ".txt", "notes\n");
    fixture.deps.chooseRecordingFile = [&](QWidget*) { return file + ".txt"; };
    CZToolDlg& third = fixture.Open();
    third.MenuAction(menus::kRecordSession)->trigger();
    // The chosen file is not a recording, so nothing is recorded and the item stays unticked.
    EXPECT_FALSE(third.Recorder().Active());
    EXPECT_FALSE(third.MenuAction(menus::kRecordSession)->isChecked());
    ASSERT_EQ(fixture.messages.size(), 1u);
    EXPECT_TRUE(fixture.messages[0].text.contains("not a VKR-Tool recording"))
        << fixture.messages[0].text.toStdString();
}

#pragma once

#include "AlertNotifier.h"
#include "CCom.h"
#include "CZToolDlg.h"
#include "Clock.h"
#include "EventLoop.h"
#include "PortTable.h"
#include "PosixOsServices.h"
#include "QtSerialComm.h"
#include "SimBehindLink.h"
#include "TestWallClock.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The main window over a given serial control, for the window's tests.

// The notices the window would have shown on the desktop.
struct FakeNotifier final : CAlertNotifier {
    void Notify(const AlertNotice& notice) override { notices.push_back(notice); }
    std::vector<AlertNotice> notices;
};

struct Message {
    QString text;
    bool information;
};

// A window over a given serial control and discovery, with a settings store
// in a temporary folder and message boxes and help captured.
class WindowFixture {
  public:
    WindowFixture(CMSComm& comm, COsServices& os, std::function<QString(unsigned)> paths = {})
        : store(dir.filePath("settings.ini"), QSettings::IniFormat) {
        deps.comm = &comm;
        deps.os = &os;
        deps.settings = &store;
        deps.devicePath = std::move(paths);
        deps.showMessage = [this](const QString& text, bool info) {
            messages.push_back({text, info});
        };
        deps.openHelp = [this](const QString& topic) { helpTopics.push_back(topic); };
        deps.showAbout = [this] { ++aboutShown; };
        deps.clock = &clock;
        // Never the user's own limits, nor the desktop's notices.
        deps.alertSettingsPath = dir.filePath("vkr-alerts.conf");
        deps.notifier = &notifier;
    }

    CZToolDlg& Open() {
        window = std::make_unique<CZToolDlg>(deps);
        return *window;
    }

    QTemporaryDir dir;
    QSettings store;
    CZToolDeps deps;
    // The wall time log lines and recordings are stamped with; now when empty.
    std::function<qint64()> wall;
    CTestWallClock clock{SystemClock(),
                         [this] { return wall ? wall() : QDateTime::currentMSecsSinceEpoch(); }};
    FakeNotifier notifier;
    std::unique_ptr<CZToolDlg> window;
    std::vector<Message> messages;
    std::vector<QString> helpTopics;
    int aboutShown = 0;
};

// A symlink standing for a port's stable name: it leads to whichever
// simulated unit is plugged in now.
struct ReplugRig {
    ReplugRig() {
        link = dir.filePath("unit").toStdString();
        port = table.Add(link, true);
        fixture.deps.stableName = [this](unsigned) { return QString::fromStdString(link); };
    }
    std::unique_ptr<CSimUnit> Plug(const std::string& serial, int unplugAfter = 0) {
        return PlugBehind(link, serial, unplugAfter);
    }
    QTemporaryDir dir;
    std::string link;
    CPortTable table;
    int port = 0;
    CPosixOsServices os{table};
    CQtSerialComm comm{[this](int n) { return QString::fromStdString(table.PathOf(n)); }};
    WindowFixture fixture{
        comm, os, [this](unsigned n) { return QString::fromStdString(table.PathOf(int(n))); }};
};

// Alert limits in the file the fixture's window reads: `limits` are
// key/value pairs of the [alerts] group.
inline void WriteAlertLimits(WindowFixture& fixture,
                             const std::vector<std::pair<QString, QString>>& limits) {
    QSettings file(fixture.deps.alertSettingsPath, QSettings::IniFormat);
    for (const auto& [key, value] : limits)
        file.setValue("alerts/" + key, value);
    file.sync();
}

// A window whose session waits for the unit after a drop and polls every
// 100 ms, calling the unit unreachable after half a second; connected to
// `unit`, plugged in by the caller. False when it did not come online.
inline bool OpenWatchedSession(ReplugRig& rig, CZToolDlg*& window) {
    WriteAlertLimits(rig.fixture, {{"unreachable-after", "0.5"}});
    CZToolDlg& w = rig.fixture.Open();
    window = &w;
    w.MenuAction(menus::kReconnect)->trigger();
    w.Com().SetPollPeriod(100);
    w.ConnectSelected();
    return WaitFor([&] { return w.Com().State() == LINK_STATE_ONLINE; });
}

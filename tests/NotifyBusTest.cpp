// The desktop notifications over a real D-Bus: a notification service of
// the test's own owns the freedesktop name on a private session bus, which
// ctest starts with dbus-run-session.
#include "AlertNotifier.h"
#include "CZToolDlg.h"
#include "EventLoop.h"
#include "WindowFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Received {
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
};

// The service a desktop would run, reduced to what it was told.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<Received> received;

  public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        received.push_back({app, summary, body, hints});
        return static_cast<uint>(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// The service on a connection of its own, as another program's would be.
class ServiceOnBus {
  public:
    ServiceOnBus() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "service")) {}
    ~ServiceOnBus() {
        bus.unregisterObject(CDBusNotifier::kPath);
        bus.unregisterService(CDBusNotifier::kService);
        QDBusConnection::disconnectFromBus("service");
    }
    bool Start() {
        return bus.isConnected() &&
               bus.registerObject(CDBusNotifier::kPath, &service,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(CDBusNotifier::kService);
    }
    NotificationService service;

  private:
    QDBusConnection bus;
};

// Log lines of the notifier's category.
std::vector<std::string> notifyLog;
void KeepNotifyLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "vkr.notify")
        notifyLog.push_back(text.toStdString());
}

class NotifyBus : public ::testing::Test {
  protected:
    void SetUp() override {
        // Never the desktop's own bus: only the private one ctest starts.
        if (qEnvironmentVariableIsEmpty("VKR_PRIVATE_BUS"))
            GTEST_SKIP() << "run under dbus-run-session with VKR_PRIVATE_BUS=1 (ctest does)";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        notifyLog.clear();
        previousHandler = qInstallMessageHandler(KeepNotifyLog);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    QtMessageHandler previousHandler = nullptr;
};

bool NameOwned() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(CDBusNotifier::kService);
}

} // namespace

// The window, its session's cable pulled and the unit plugged back: the
// service hears one notice for the firing and one for the resolving, in
// the alert's words.
TEST_F(NotifyBus, TheServiceHearsEachFiringAndResolving) {
    ServiceOnBus owner;
    ASSERT_TRUE(owner.Start());
    const std::vector<Received>& received = owner.service.received;
    CDBusNotifier notifier;
    ReplugRig rig;
    rig.fixture.deps.notifier = &notifier;
    auto first = rig.Plug("SN-7", 3);
    CZToolDlg* window = nullptr;
    ASSERT_TRUE(OpenWatchedSession(rig, window));
    const QString where = "Port " + QString::fromStdString(rig.link) + ", serial SN-7";

    ASSERT_TRUE(WaitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].app, "VKR-Tool");
    EXPECT_EQ(received[0].summary, "VKR-Tool: unreachable firing");
    EXPECT_TRUE(received[0].body.startsWith("no complete reply from the unit for "))
        << received[0].body.toStdString();
    EXPECT_TRUE(received[0].body.contains(where + "\nValue "));
    EXPECT_TRUE(received[0].body.endsWith(", threshold 0.5 s"));
    EXPECT_EQ(received[0].hints.value("urgency").toInt(), 2);

    auto second = rig.Plug("SN-7");
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 2; }));
    EXPECT_EQ(received[1].summary, "VKR-Tool: unreachable resolved");
    EXPECT_TRUE(received[1].body.startsWith("the unit answered again after "))
        << received[1].body.toStdString();
    EXPECT_TRUE(received[1].body.contains(where));
    EXPECT_EQ(received[1].hints.value("urgency").toInt(), 1);
    ASSERT_TRUE(WaitFor([&] { return notifier.Pending() == 0; }));
    EXPECT_EQ(received.size(), 2u);
    EXPECT_TRUE(rig.fixture.messages.empty());
    EXPECT_TRUE(notifyLog.empty());
}

// Nobody owns the service's name: the window goes on as before, says
// nothing, and the log has one line for all the notices that went nowhere.
TEST_F(NotifyBus, WithoutAServiceTheWindowGoesOnSilently) {
    ASSERT_TRUE(WaitFor([] { return !NameOwned(); }));
    CDBusNotifier notifier;
    ReplugRig rig;
    rig.fixture.deps.notifier = &notifier;
    auto first = rig.Plug("SN-7", 3);
    CZToolDlg* window = nullptr;
    ASSERT_TRUE(OpenWatchedSession(rig, window));
    CZToolDlg& w = *window;
    ASSERT_TRUE(WaitFor([&] { return w.ActiveAlerts() == "unreachable"; }));
    EXPECT_EQ(w.windowTitle(), "VKR-Tool \u2013 alert: unreachable");

    auto second = rig.Plug("SN-7");
    ASSERT_TRUE(WaitFor([&] { return w.ActiveAlerts().isEmpty(); }));
    ASSERT_TRUE(WaitFor([&] { return notifier.Pending() == 0; }));
    EXPECT_EQ(w.Com().State(), LINK_STATE_ONLINE);
    EXPECT_TRUE(rig.fixture.messages.empty());
    ASSERT_EQ(notifyLog.size(), 1u);
    EXPECT_EQ(notifyLog[0].rfind("no desktop notifications: ", 0), 0u) << notifyLog[0];
}

// No bus at all: each notice returns at once, with one log line for all.
TEST_F(NotifyBus, WithoutABusNoticesGoNowhereAtOnce) {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/vkr-test/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    CDBusNotifier notifier(none);
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 3; ++i)
        notifier.Notify({"VKR-Tool: unreachable firing", "no complete reply", true});
    EXPECT_LT(took.elapsed(), 5000); // a call that waited would take the bus's 25 s
    EXPECT_EQ(notifier.Pending(), 0);
    EXPECT_EQ(notifyLog, (std::vector<std::string>{"no desktop notifications: no session bus"}));
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

#include "NotifyBusTest.moc"

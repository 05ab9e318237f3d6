#pragma once

#include "AlertRules.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

// What the desktop is told of an alert that fired or resolved.
struct AlertNotice {
    QString summary; // "VKR-Tool: unreachable firing"
    QString body;    // the details, the port and serial, the value and its limit
    bool firing = true;
};

AlertNotice NoticeOf(const record::Alert& alert, const QString& port, const QString& serial);

// Shows a notice on the desktop. The window's tests hand it a fake.
class CAlertNotifier {
  public:
    virtual ~CAlertNotifier() = default;
    // Returns at once; what comes of it is the desktop's affair.
    virtual void Notify(const AlertNotice& notice) = 0;
};

// The freedesktop notification service over the session bus. Nothing
// waits for its answer. Without a session bus, or with nobody owning the
// service's name, notices go nowhere: one log line says so, once.
class CDBusNotifier final : public QObject, public CAlertNotifier {
    Q_OBJECT
  public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // The session bus when none is given, connected at the first notice.
    explicit CDBusNotifier(std::optional<QDBusConnection> bus = std::nullopt,
                           QObject* parent = nullptr);

    void Notify(const AlertNotice& notice) override;

    // Calls sent whose answer has not come yet.
    int Pending() const { return pending; }

  private:
    void Unheard(const QString& why);

    std::optional<QDBusConnection> bus;
    int pending = 0;
    bool told = false;
};
